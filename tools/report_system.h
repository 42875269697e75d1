// What the diagnostics report asks of the system beyond files, the registry and the
// accounts: the environment, outside commands, whether systemd runs, and the clock.
//
// The report calls these through ReportSystem, so tests can answer in the system's
// place. ReportSystem owns the ProcessRunner it hands out.
#pragma once

#include <ctime>

#include "tools/command_runner.h"
#include "tools/report_writer.h"

namespace kvttools {

// The system as the report sees it.
class ReportSystem {
 public:
  virtual ~ReportSystem() = default;
  virtual const char* env(const char* name) const;  // the process environment
  virtual CommandRunner& commands();
  virtual bool systemdRunning() const;               // the services come from systemd
  virtual std::time_t now() const;

 private:
  ProcessRunner runner_;
};

// HTML when SERVER_PROTOCOL (or another CGI variable) is set, or the first argument
// is "-html" in any case.
ReportMode selectMode(int argc, const char* const* argv, const ReportSystem& system);

// True when the web server started the program: a CGI variable is set.
bool isCgiRequest(const ReportSystem& system);

}  // namespace kvttools
