// The small helpers of a migration run (migration_run.h).
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "foundation/kvt_exports.h"
#include "foundation/kvt_message.h"
#include "migration/migration_run.h"
#include "migration/migration_trace.h"
#include "ntshim/door/tree_access.h"
#include "ntshim/bypath/within_folder.h"
#include "ntshim/bypath/given_paths.h"

namespace migration_run {

// Starts as failed, so a run that ends before setting it counts as a failure.
Outcome gOutcome = Outcome::kFailed;

// Drops at most one separator and keeps a path that is nothing else: "a/" gives "a", "a//" gives
// "a/", "/" stays.
std::string stripSeparator(std::string path) {
  if (!path.empty() && (path.back() == '\\' || path.back() == '/') && path.size() > 1) path.pop_back();
  return path;
}

std::string slashes(std::string path) {
  for (char& c : path)
    if (c == '\\') c = '/';
  return path;
}

void report(const char* id) {
  KvtMessage message{KvtMessageId(id)};
  reportMessage(message, id);
}

// Looks the last name up in its opened parent. False also means the parent could not be opened,
// not only that the name is missing.
bool exists(const std::string& path) {
  if (path.empty()) return false;
  const auto [folderPath, name] = tree_access::splitLast(path);
  tree_access::Refusal refusal;
  const tree_access::Fd folder = tree_access::openFolder(folderPath, refusal);
  struct stat st {};
  return folder.valid() && bypath::statIn(folder.get(), name.c_str(), &st) == 0;
}

bool isFolder(const std::string& path) {
  if (path.empty()) return false;
  tree_access::Refusal refusal;
  return tree_access::openFolder(path, refusal).valid();
}

// Falls back to the path as given when it cannot be resolved, so callers get no error.
std::string resolved(const std::string& path) {
  if (path.empty()) return path;
  char* full = bypath::resolveGivenPath(path.c_str(), nullptr);
  if (full == nullptr) return path;
  std::string out = full;
  std::free(full);
  return out;
}

// The flush stands outside the quiet test, so output still buffered goes out in either mode.
void reportStopped(const char* why) {
  if (!quietMode) std::printf("KVTMIGR: The migration stopped: %s.\n", why);
  std::fflush(stdout);
}
}  // namespace migration_run
