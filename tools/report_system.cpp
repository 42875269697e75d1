/*
 * Picks the report's output mode from the environment first and the arguments second, beside the
 * default answers ReportSystem gives from the live process.
 */
#include "tools/report_system.h"
#include "ntshim/bypath/system_files.h"

#include <strings.h>
#include <sys/stat.h>

#include <cstdlib>

namespace kvttools {
namespace {

// Any of these set means the web server started the program.
constexpr const char* kCgiMarkers[] = {"SERVER_PROTOCOL", "GATEWAY_INTERFACE", "REQUEST_METHOD"};

}  // namespace

const char* ReportSystem::env(const char* name) const { return std::getenv(name); }
CommandRunner& ReportSystem::commands() { return runner_; }
bool ReportSystem::systemdRunning() const {
  return bypath::systemdRuns();
}
std::time_t ReportSystem::now() const { return std::time(nullptr); }

bool isCgiRequest(const ReportSystem& system) {
  for (const char* name : kCgiMarkers) {
    // A marker set to an empty string counts too: only a null pointer means unset.
    if (system.env(name) != nullptr) return true;
  }
  return false;
}

ReportMode selectMode(int argc, const char* const* argv, const ReportSystem& system) {
  if (isCgiRequest(system)) return ReportMode::kHtml;
  // Without the argc check, a run with no arguments would hand strcasecmp a null argv[1].
  if (argc > 1 && ::strcasecmp(argv[1], "-html") == 0) return ReportMode::kHtml;
  return ReportMode::kText;
}

}  // namespace kvttools
