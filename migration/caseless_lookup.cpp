// Names of the old trees looked up without regard to case (kvtmigr.h).
#include <fcntl.h>
#include <strings.h>

#include <cerrno>
#include <string>
#include <vector>

#include "foundation/kvt_message.h"
#include "migration/kvtmigr.h"
#include "migration/migration_plan.h"
#include "migration/migration_run.h"
#include "migration/migration_trace.h"
#include "ntshim/door/tree_access.h"

using migration_run::slashes;
using migration_run::stripSeparator;

CaselessIndex::CaselessIndex(const std::string& folder) : folder_(stripSeparator(folder)) {
  tree_access::Refusal refusal;
  tree_access::Fd at = tree_access::openFolder(folder_, refusal);
  std::vector<std::string> names;
  // A folder that cannot be listed, or only in part (a share that fails half way),
  // would drop the folders it did not list without a word: it is named (KVT7043, with
  // the cause), and the run ends as failed. What was read is still indexed, and a name
  // not found is taken as written.
  if (at.valid() && !tree_access::listNames(at.get(), names)) {
    listed_ = false;
    reportErrorNumber(errno != 0 ? errno : EIO);
    KvtMessage failed("KVT7043");
    KVTString shown = shownName(folder_).c_str();
    failed.addParm(shown, 255);
    reportMessage(failed, "KVT7043");
  }
  for (std::string& name : names) byFolded_[foldedName(name)].push_back(std::move(name));
}

std::string CaselessIndex::find(const std::string& name, bool* clash) const {
  const auto found = byFolded_.find(foldedName(name));
  if (found == byFolded_.end()) return folder_ + "/" + name;
  if (found->second.size() > 1) {
    for (const std::string& twin : found->second) reportLeftAlone(folder_ + "/" + twin, EEXIST);
    if (clash != nullptr) *clash = true;
    return folder_ + "/" + name;
  }
  return folder_ + "/" + found->second.front();
}

std::string findCaseless(const std::string& base, const std::string& relative, bool* clash) {
  tree_access::Refusal refusal;
  tree_access::Fd at = tree_access::openFolder(base, refusal);
  std::string path = stripSeparator(base);
  bool matching = at.valid();
  const std::string parts = slashes(relative);
  for (std::size_t begin = 0; begin <= parts.size();) {
    std::size_t end = parts.find('/', begin);
    if (end == std::string::npos) end = parts.size();
    std::string name = parts.substr(begin, end - begin);
    begin = end + 1;
    if (name.empty()) continue;
    if (matching) {
      const std::string found = tree_access::caselessName(at.get(), name, refusal);
      if (refusal.error == EEXIST) {
        std::vector<std::string> names;
        // Only names the twins in the report; the clash is reported whatever it reads.
        (void)tree_access::listNames(at.get(), names);
        for (const std::string& twin : names)
          if (::strcasecmp(twin.c_str(), name.c_str()) == 0) reportLeftAlone(path + "/" + twin, EEXIST);
        if (clash != nullptr) *clash = true;
      }
      if (found.empty()) {
        matching = false;
      } else {
        name = found;
        tree_access::Fd next = tree_access::openEntry(at.get(), name, O_RDONLY | O_DIRECTORY, refusal);
        matching = next.valid();
        if (matching) at = std::move(next);
      }
    }
    path += (path.empty() || path.back() != '/' ? "/" : "") + name;
  }
  return path;
}
