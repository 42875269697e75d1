// kvtsvctool [-html]: the diagnostics report of the server, also run as a CGI program.
#include <iostream>

#include "kvt_config.h"
#include "tools/service_report.h"

[[gnu::used]] static const char kIdent[] = "@(#)kvtsvctool " KVT_VERSION_STRING;

int main(int argc, char** argv) {
  kvttools::ReportSystem system;
  return kvttools::runServiceReport(argc, argv, std::cout, system);
}
