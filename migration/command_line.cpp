// The run of a command line: its options, the program's start-up and clean-up around
// the migration, and what stops it (kvtmigr.h).
#include <strings.h>

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "foundation/kvt_message.h"
#include "foundation/kvt_string.h"
#include "foundation/kvt_trace.h"
#include "migration/held_file.h"
#include "migration/kvtmigr.h"
#include "migration/migration_run.h"
#include "migration/migration_trace.h"
#include "pages/framework/cgi_entry.h"

using namespace migration_run;

namespace {

constexpr const char* kProgramId = "ZRBKMIMP";

constexpr const char* kUsage =
    "Usage: kvtmigr [--take-old] [OLD-ROOT] [install]\n"
    "Converts the settings and user trees of the previous release into this installation.\n"
    "  OLD-ROOT    the previous release's folder (default: the installation itself)\n"
    "  install     quiet: only the event log tells what happened\n"
    "  --take-old  replace with the previous release's version also the files changed\n"
    "              since a migration wrote them, or saved on the pages before the first\n"
    "              (without it they are kept and named)\n"
    "  --help      this text\n"
    "Exit status: 0 when the migration completed or there was nothing to migrate, 1 when\n"
    "it failed, 2 for a command line it does not take.\n";


}  // namespace

int runMigration(int argc, char** argv) {
  KVT_TRACE_FUNCTION(kvtFunctionId(kTraceUnitMigrationDriver, 0x00));
  gOutcome = Outcome::kFailed;
  bool takeOld = false;
  // Options first (--help answers at once); then the old root and "install" as ever.
  std::vector<char*> args{argv[0]};
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      std::fflush(stdout);
      gOutcome = Outcome::kDone;
      return 1;
    }
    if (arg == "--take-old") {
      takeOld = true;
    } else if (arg.compare(0, 1, "-") == 0 || args.size() == 3) {
      std::fprintf(stderr, "kvtmigr: %s is not an option or argument it takes.\n%s",
                   shownName(arg).c_str(), kUsage);
      gOutcome = Outcome::kUsage;
      return 1;
    } else {
      args.push_back(argv[i]);
    }
  }
  argc = static_cast<int>(args.size());
  args.push_back(nullptr);
  argv = args.data();
  std::string oldRoot;
  if (argc == 2) {
    if (strcasecmp(argv[1], "install") == 0) quietMode = 1;
    else oldRoot = argv[1];
  } else if (argc == 3) {
    // A second word is "install" or a mistake: a run taken for another (a typo of
    // "install" would run loud, and one word too many might name another tree) is none.
    if (strcasecmp(argv[2], "install") != 0) {
      std::fprintf(stderr, "kvtmigr: %s is not an option or argument it takes.\n%s",
                   shownName(argv[2]).c_str(), kUsage);
      gOutcome = Outcome::kUsage;
      return 1;
    }
    oldRoot = argv[1];
    quietMode = 1;
  }
  const std::string typedRoot = slashes(stripSeparator(oldRoot));
  // Resolved before the start-up moves to the install's folder.
  oldRoot = stripSeparator(resolved(typedRoot));

  prepareNameFolding();
  int result = startProgram(kProgramId, argc, argv);
  if (result != 0) {
    cleanup(kProgramId, result);
    return 1;
  }
  const char* stopped = nullptr;
  try {
    migrate(oldRoot, typedRoot, takeOld, result);
  } catch (const std::exception& e) {
    stopped = e.what();
  } catch (...) {
    stopped = "an unexpected error";
  }
  if (stopped != nullptr) {
    (void)closeWorkFolder();  // what is left of it the next run removes first
    result = -1;
    reportStopped(stopped);
    try {
      KvtMessage message("KVT7504");
      KVTString detail = stopped;
      message.addParm(detail, 255);
      reportMessage(message, "KVT7504");
      report("KVT7049");
    } catch (...) {
      // Not even the message could be made: the text above is all that is said.
    }
  }
  cleanup(kProgramId, result);
  return stopped == nullptr ? 1 : 0;
}
