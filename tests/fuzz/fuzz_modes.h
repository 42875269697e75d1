// The modes a fuzz input is checked in, for targets that can check one input in
// several (a scope, a statement type): checking each input in every mode costs a
// multiple of one check and finds nothing more over a run.
//
// In a fuzzing run an input is checked in the one mode its bytes pick (a hash of the
// whole input): the same input always picks the same mode, so a finding replays
// alone, and a mutation anywhere may move it to another, so every mode gets its share
// of the run. The replay of a seed corpus in the normal test run (built with
// KVT_FUZZ_REPLAY) checks every input in every mode, so a seed stays checked in each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace kvt_fuzz {

template <typename Mode, std::size_t N>
std::span<const Mode> modesOf(const std::uint8_t* data, std::size_t size, const Mode (&modes)[N]) {
#ifdef KVT_FUZZ_REPLAY
  (void)data;
  (void)size;
  return std::span<const Mode>(modes, N);
#else
  std::uint32_t hash = 2166136261u;  // FNV-1a
  for (std::size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 16777619u;
  return std::span<const Mode>(&modes[hash % N], 1);
#endif
}

}  // namespace kvt_fuzz
