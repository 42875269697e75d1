// Where the record files are kept (eventlog.h): the sources' folders, and how large a
// record file may grow.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "kvt_config.h"
#include "ntshim/eventlog/event_internal.h"
#include "ntshim/eventlog/eventlog.h"
#include "ntshim/door/tree_access.h"
#include "ntshim/registry/registry.h"

namespace ntshim {

using namespace event_detail;

// Works out from the registry which folder a source's records belong in and how large a file may
// grow, opens such a folder, and lists the sources. A source's own folder setting comes before the
// common one, which comes before the installed default. The name check guards both the registry
// key and the path built from a source, and settings are read afresh on each call.
tree_access::Fd event_detail::openRecordFolder(const std::string& dir, bool make, int& error,
                                               std::string* refusedAt) {
  tree_access::Refusal refusal;
  tree_access::Fd folder = tree_access::openFolder(
      dir, refusal, false,
      make ? tree_access::MadeFolder([](int fd, const std::string&) { ::fchmod(fd, 0755); })
           : tree_access::MadeFolder());
  if (!folder.valid()) {
    // Falls back to ENOENT so that a caller without a folder never sees an error of 0.
    error = refusal.error != 0 ? refusal.error : ENOENT;
    if (refusedAt != nullptr) *refusedAt = refusal.at;
  }
  return folder;
}

std::uint32_t event_detail::maxSizeSetting() {
  std::uint32_t v = 0;
  if (regQueryDword(kEventLogKey, kEventLogMaxSizeValue, v) != kRegOk || v == 0)
    return kEventLogDefaultMaxSize;
  // A setting of 1000 bytes gives 65536, while 0 has already given the default above.
  return v < kEventLogMinimumMaxSize ? kEventLogMinimumMaxSize : v;
}

bool isValidEventSource(const std::string& source) {
  if (source.empty() || source.size() > 64 || source == "." || source == "..") return false;
  // Read as unsigned, so bytes from 0x80 up pass instead of comparing as negative and counting as
  // blanks.
  for (unsigned char c : source) {
    if (c <= 0x20 || c == 0x7F || c == '/' || c == '\\') return false;
  }
  return true;
}

std::string eventLogDir() {
  std::string dir;
  if (regQueryString(kProductKey, "EventLogDir", dir) == kRegOk && !dir.empty()) return dir;
  return KVT_INSTALL_PREFIX "/var/log";
}

std::string eventSourceDir(const std::string& source) {
  std::string dir;
  // An invalid name never becomes part of a registry key; it gets the common folder.
  if (isValidEventSource(source) &&
      regQueryString(std::string(kEventLogKey) + "\\" + source, "EventLogDir", dir) == kRegOk && !dir.empty())
    return dir;
  return eventLogDir();
}

std::string eventLogPath(const std::string& source) {
  if (!isValidEventSource(source)) return "";
  return eventSourceDir(source) + "/" + source + ".evt";
}

std::vector<std::string> eventSources() {
  constexpr std::string_view kSuffix = ".evt";
  std::vector<std::string> sources;
  int error = 0;
  const tree_access::Fd folder = openRecordFolder(eventLogDir(), false, error);
  std::vector<std::string> names;
  if (folder.valid() && tree_access::listNames(folder.get(), names)) {
    // The name must be longer than the suffix: "tlld.evt" gives "tlld", a bare ".evt" gives
    // nothing.
    for (const std::string& n : names)
      if (n.size() > kSuffix.size() && n.compare(n.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0)
        sources.push_back(n.substr(0, n.size() - kSuffix.size()));
  }
  std::vector<std::string> registered;
  // A registry that cannot be read names no more sources; those with a log in the folder
  // are listed all the same.
  (void)regListSubkeys(kEventLogKey, registered);
  // The folder listing misses sources that keep their file in a folder of their own, so each
  // registered one is looked up at its own path.
  for (const std::string& source : registered) {
    struct stat st {};
    tree_access::Refusal refusal;
    const std::string path = eventLogPath(source);
    // Something at the name, a refused one included: the reader then names it.
    const int found = path.empty() ? ENOENT : tree_access::statEntry(path, st, refusal);
    if (found == 0 || tree_access::isRefused(found)) sources.push_back(source);
  }
  // A source can come from both the listing and the registry; sorting puts the two side by side,
  // which std::unique needs to drop one.
  std::sort(sources.begin(), sources.end());
  sources.erase(std::unique(sources.begin(), sources.end()), sources.end());
  return sources;
}

std::uint32_t eventLogMaxSize() { return maxSizeSetting(); }

}  // namespace ntshim
