// CallerState: what the program start-up changes in the calling process, given back
// when the run ends (kvtmigr.h: the installer loads the library and calls it).
#pragma once

#include <signal.h>

#include <cstdio>

// What the program start-up changes in the calling process and must give back when
// the installer loaded the library: standard output (the start-up gives it a buffer of
// the library's own, which goes when the installer unloads the library), the working
// folder and the signal handlers (code of the library too). Standard output's buffer
// can only be chosen before the stream's first output, so the caller's stream is never
// touched: the run writes through a stream of its own on the same descriptor, which
// stands in for standard output while the run lasts.
class CallerState {
 public:
  CallerState();
  ~CallerState();
  CallerState(const CallerState&) = delete;
  CallerState& operator=(const CallerState&) = delete;

 private:
  FILE* caller_ = nullptr;
  FILE* own_ = nullptr;
  int folder_ = -1;
  struct sigaction handlers_[NSIG] = {};
};
