// The diagnostics report of kvtsvctool: the product's build level, the time, the web
// server's CGI variables, the disk, the registry values named in "svc.ini", the
// services, the network state, the accounts with their membership in KVTAdmin and
// KVTUser, the groups, and the identification strings of the installed programs.
//
// It writes text, or an HTML page when run as a CGI program or with "-html". As a CGI
// program it answers only members of KVTAdmin. Everything it asks of the system beyond
// files, the registry and the accounts goes through ReportSystem, so tests can answer
// in its place. The caller owns the stream and the ReportSystem.
#pragma once

#include <cstdint>
#include <ctime>
#include <ostream>
#include <string>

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

// "5000.00": bytes in megabytes with two decimals.
std::string formatMegabytes(std::uint64_t bytes);

// Writes the report. The exit code is always 0.
int runServiceReport(int argc, const char* const* argv, std::ostream& out, ReportSystem& system);

}  // namespace kvttools
