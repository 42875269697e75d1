// Directory listing with the one-star pattern rule (see dir_interface.h).
#include "foundation/dir_interface.h"

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "foundation/kvt_converter.h"
#include "foundation/kvt_file_impl.h"
#include "ntshim/door/tree_access.h"
#include "foundation/kvt_trace.h"

DirObject::DirObject(const KVTString& entryName) : name(entryName) {}

DirObject::~DirObject() = default;

int DirObject::keyMatched(const KVTString& key) const { return key == name ? 1 : 0; }

const KVTString& DirObject::getKey() const { return name; }

DirInterfaceBase::DirInterfaceBase(KVTString& path, Converter* pathConverter) : dirName(path) {
  KVT_TRACE_FUNCTION(0x3400);
  if (pathConverter != nullptr) {
    int rc = 0;
    pathConverter->Convert(path, dirName, rc);
  }
}

DirInterfaceBase::~DirInterfaceBase() {
  KVT_TRACE_FUNCTION(0x3401);
  int rc = 0;
  closeDir(rc);
}

int DirInterfaceBase::openDir(int& rc) {
  KVT_TRACE_FUNCTION(0x3402);
  rc = 0;
  // The folder is reached through the door (ntshim/door/tree_access.h): a link on the way,
  // or at the folder's own name, is refused and never listed. The listing then reads
  // that very folder, through the descriptor the door opened.
  const KVTString osName = KvtFileImpl::osPath(dirName);
  tree_access::Refusal refusal;
  const tree_access::Fd folder =
      tree_access::openFolder(std::string(static_cast<const char*>(osName), osName.length()), refusal);
  if (!folder.valid()) {
    rc = tree_access::isRefused(refusal.error) ? KvtFileImpl::walkFailure(refusal, KvtFileImpl::Op::kOpen)
                                               : (refusal.error != 0 ? refusal.error : ENOENT);
    return 0;
  }
  errno = 0;
  dirHandle = vorFdopendir(folder.get());
  if (dirHandle == nullptr) {
    // The listing reports failure by a null handle alone; any non-zero number serves.
    rc = errno != 0 ? errno : ENOENT;
    return 0;
  }
  return 1;
}

int DirInterfaceBase::closeDir(int& rc) {
  KVT_TRACE_FUNCTION(0x3403);
  rc = 0;
  vorClosedir(dirHandle);
  dirHandle = nullptr;
  return 1;
}

namespace {

bool startsWith(const std::string& s, const std::string& prefix) {
  return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

bool endsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string bytes(const KVTString& s) {
  return std::string(static_cast<const char*>(s), s.length());
}

}  // namespace

bool DirInterfaceBase::nameMatches(const KVTString& nameText, const KVTString& patternText) {
  const std::string name = bytes(nameText);
  const std::string pattern = bytes(patternText);
  const bool dots = name == "." || name == "..";
  const std::string::size_type star = pattern.find('*');
  if (star == std::string::npos) {
    if (!pattern.empty() && name != pattern) return false;
    return !dots;
  }
  // A later star in the suffix is an ordinary byte; prefix and suffix are tested on
  // their own, so they may share bytes of a short name.
  const std::string prefix = pattern.substr(0, star);
  const std::string suffix = pattern.substr(star + 1);
  if (!prefix.empty()) return startsWith(name, prefix) && endsWith(name, suffix);
  if (suffix.empty()) return !dots;
  return endsWith(name, suffix);
}

int DirInterfaceBase::readDir(KVTElementList* list, int& rc, KVTString pattern) {
  KVT_TRACE_FUNCTION(0x3404);
  rc = 0;
  if (dirHandle == nullptr) return 1;
  std::vector<std::string> names;
  int err = 0;
  for (;;) {
    errno = 0;
    VorDirEntry* entry = vorReaddir(dirHandle);
    if (entry == nullptr) {
      err = errno;
      break;
    }
    KVTString name(entry->d_name);
    if (nameMatches(name, pattern)) names.emplace_back(entry->d_name);
  }
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) {
    if (list == nullptr) break;
    list->add(new DirObject(KVTString(n.data(), static_cast<unsigned>(n.size()))));
  }
  vorRewinddir(dirHandle);
  if (err != 0) {
    rc = err;
    return 0;
  }
  return 1;
}

KVTString DirInterfaceBase::getDirName() const {
  KVT_TRACE_FUNCTION(0x3406);
  return dirName;
}

DirInterface::DirInterface(KVTString& path, Converter* pathConverter)
    : DirInterfaceBase(path, pathConverter) {
  KVT_TRACE_FUNCTION(0x3407);
}

DirInterface::~DirInterface() = default;
