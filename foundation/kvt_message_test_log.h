// Test support: a private installation for message and first-failure tests. It makes
// a temporary folder (a kvt::test::TempDir owned by the KvtTestLog), points KVT_REGISTRY at a registry file in it whose
// "EventLogDir" is the folder itself, makes "tessel/davirizu/cgi-bin/" there and
// changes into it (dump files land there). The first call in a process also opens the
// log over the generated message table and the EN_US catalogue of the build folder,
// with the levels of the CGI programs, and stores it in pMessageTable; the log lives
// until the process ends, as in the programs.
#ifndef KVT_FOUNDATION_KVT_MESSAGE_TEST_LOG_H_
#define KVT_FOUNDATION_KVT_MESSAGE_TEST_LOG_H_

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>

#include "foundation/kvt_exports.h"
#include "foundation/kvt_message_table.h"
#include "ntshim/registry/registry.h"
#include "platform/vor_kvt.h"
#include "tests/support/kvt_temp_dir.h"

struct KvtTestLog {
  std::optional<kvt::test::TempDir> dir;  // removed by kvtCloseTestLog or with the struct
  std::string folder;
  std::string previousDir;
};

// Opens the log over the message table and the build's EN_US catalogue, with the
// levels of the CGI programs, when pMessageTable has none yet; false when it cannot.
inline bool kvtOpenTestCatalogue() {
  if (pMessageTable != nullptr) return true;
  const char* binary = std::getenv("KVT_BINARY_DIR");
  if (binary == nullptr) return false;
  static const std::string catalogue = std::string(binary) + "/data/messages/kvtEN_US.dll";
  static VorLogTarget target = {catalogue.c_str(), 0, 1, "kvtcgi", 0, 0, nullptr, 0};
  static VorLevelEntry levels[] = {
      {1, 5, nullptr, VOR_TO_EVENTLOG, 1},
      {2, 5, nullptr, VOR_NO_TIMESTAMP | VOR_TRACE_WITH_DATA, 1},
      {3, 0, nullptr, VOR_TO_EVENTLOG, 1},
      {4, 4, nullptr, VOR_TO_EVENTLOG, 1},
      {6, 5, nullptr, 0, 0},
  };
  if (vorSystemInitialize() != 0) return false;
  return vorLogInitialize(&pMessageTable, kvtMessageTable, kKvtMessageCount, &target, nullptr,
                          levels, 5) == 0;
}

inline bool kvtOpenTestLog(KvtTestLog& log) {
  try {
    log.dir.emplace("kvtlog");
  } catch (const std::runtime_error&) {
    return false;
  }
  log.folder = log.dir->path();
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd) != nullptr) log.previousDir = cwd;
  setenv("KVT_REGISTRY", (log.folder + "/registry").c_str(), 1);
  if (ntshim::regSetString(ntshim::kProductKey, "EventLogDir", log.folder) != ntshim::kRegOk)
    return false;
  for (const char* dir : {"/tessel", "/tessel/davirizu", "/tessel/davirizu/cgi-bin"})
    mkdir((log.folder + dir).c_str(), 0700);
  if (chdir(log.folder.c_str()) != 0) return false;

  return kvtOpenTestCatalogue();
}

inline void kvtCloseTestLog(KvtTestLog& log) {
  if (!log.previousDir.empty() && chdir(log.previousDir.c_str()) != 0) return;
  log.dir.reset();
}

#endif  // KVT_FOUNDATION_KVT_MESSAGE_TEST_LOG_H_
