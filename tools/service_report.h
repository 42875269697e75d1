// The diagnostics report of kvtsvctool: the product's build level, the time, the web
// server's CGI variables, the disk, the registry values named in "svc.ini", the
// services, the network state, the accounts with their membership in KVTAdmin and
// KVTUser, the groups, and the identification strings of the installed programs.
//
// It writes text, or an HTML page when run as a CGI program or with "-html". As a CGI
// program it answers only members of KVTAdmin. The caller owns the stream and the
// ReportSystem.
#pragma once

#include <ostream>

#include "tools/report_system.h"

namespace kvttools {

// Writes the report. The exit code is always 0.
int runServiceReport(int argc, const char* const* argv, std::ostream& out, ReportSystem& system);

}  // namespace kvttools
