// Names of the old trees looked up without regard to case (kvtmigr.h).
#include <fcntl.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/kvt_message.h"
#include "migration/kvtmigr.h"
#include "migration/migration_plan.h"
#include "migration/migration_run.h"
#include "migration/migration_trace.h"
#include "ntshim/door/tree_access.h"

using migration_run::slashes;
using migration_run::stripSeparator;

bool foldedLess(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const int x = std::tolower(static_cast<unsigned char>(a[i])), y = std::tolower(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

namespace {

// The index's order: by folded name, and names that fold to one as spelled (the order
// they are named in when they clash).
bool indexLess(std::string_view a, std::string_view b) {
  if (foldedLess(a, b)) return true;
  if (foldedLess(b, a)) return false;
  return a < b;
}

}  // namespace

CaselessIndex::CaselessIndex(const std::string& folder) : folder_(stripSeparator(folder)) {
  tree_access::Refusal refusal;
  tree_access::Fd at = tree_access::openFolder(folder_, refusal);
  // A folder that cannot be listed, or only in part (a share that fails half way),
  // would drop the folders it did not list without a word: it is named (KVT7043, with
  // the cause), and the run ends as failed. What was read is still indexed, and a name
  // not found is taken as written.
  if (at.valid() && !tree_access::eachName(at.get(), [this](std::string_view name) {
        names_.emplace_back(name);
        return true;
      })) {
    listed_ = false;
    reportErrorNumber(errno != 0 ? errno : EIO);
    KvtMessage failed("KVT7043");
    KVTString shown = shownName(folder_).c_str();
    failed.addParm(shown, 255);
    reportMessage(failed, "KVT7043");
  }
  std::sort(names_.begin(), names_.end(), indexLess);
}

std::string CaselessIndex::find(const std::string& name, bool* clash) const {
  std::vector<std::string> matches;
  for (auto at = std::lower_bound(names_.begin(), names_.end(), name, foldedLess);
       at != names_.end() && !foldedLess(name, *at); ++at)
    matches.push_back(*at);
  if (matches.empty()) return folder_ + "/" + name;
  if (matches.size() > 1) {
    for (const std::string& twin : matches) reportLeftAlone(folder_ + "/" + twin, EEXIST);
    if (clash != nullptr) *clash = true;
    return folder_ + "/" + name;
  }
  return folder_ + "/" + matches.front();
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
