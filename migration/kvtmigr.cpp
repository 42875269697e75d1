// The entry points of the migration library kvtmigr and of its command (kvtmigr.h).
#include "migration/kvtmigr.h"

#include <exception>
#include <string>
#include <vector>

#include "migration/caller_state.h"
#include "migration/migration_run.h"

using namespace migration_run;

namespace {

// Runs the migration for an entry point: nothing thrown crosses into the installer.
int guardedRun(int argc, char** argv) {
  try {
    return runMigration(argc, argv);
  } catch (const std::exception& e) {
    reportStopped(e.what());
  } catch (...) {
    reportStopped("an unexpected error");
  }
  return 0;
}

}  // namespace

extern "C" int MainDLLEntry(const char* oldPath) {
  CallerState caller;
  try {
    char name[] = "kvtmigr.exe";
    std::string path = oldPath != nullptr ? oldPath : "";
    std::vector<char> buffer(path.begin(), path.end());
    buffer.push_back('\0');
    char* argv[] = {name, buffer.data(), nullptr};
    return guardedRun(path.empty() ? 1 : 2, argv);
  } catch (const std::exception& e) {
    reportStopped(e.what());
  }
  return 0;
}

extern "C" int MainEXEEntry(int argc, char** argv) {
  CallerState caller;
  return guardedRun(argc, argv);
}

int migrationCommand(int argc, char** argv) {
  gOutcome = Outcome::kFailed;
  if (MainEXEEntry(argc, argv) != 1) return 1;
  return gOutcome == Outcome::kDone ? 0 : gOutcome == Outcome::kUsage ? 2 : 1;
}
