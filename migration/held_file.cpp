#include "migration/held_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "migration/migration_plan.h"
#include "ntshim/file_acl.h"

namespace {

bool reportRefused(const tree_access::Refusal& refusal, const std::string& at) {
  if (refusal.error != ELOOP && refusal.error != EINVAL && refusal.error != EEXIST) return false;
  reportLeftAlone(refusal.at.empty() ? at : refusal.at, refusal.error);
  return true;
}

}  // namespace

bool HeldFile::remove() const {
  return folder.valid() && ::unlinkat(folder.get(), name.c_str(), 0) == 0;
}

int HeldFile::giveNewFileList(const KVTString& owner, int ownerKind, unsigned ownerAccess,
                              unsigned otherAccess) const {
  tree_access::Refusal refusal;
  tree_access::Fd fd = tree_access::openEntry(folder.get(), name, O_RDONLY | O_NONBLOCK, refusal);
  struct stat st {};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return refusal.error;
  return ntshim::setSystemAccessList(fd.get(), std::string(static_cast<const char*>(owner)), ownerKind,
                                     ownerAccess, otherAccess);
}

HeldFile holdSource(const KVTString& path) {
  HeldFile held;
  const std::string full = static_cast<const char*>(path);
  const auto [folderPath, name] = tree_access::splitLast(full);
  tree_access::Refusal refusal;
  held.folder = tree_access::openFolder(folderPath, refusal);
  if (!held.folder.valid()) {
    held.refused = reportRefused(refusal, folderPath);
    return held;
  }
  held.name = name;
  held.file = tree_access::openEntry(held.folder.get(), name, O_RDONLY | O_NONBLOCK, refusal);
  if (!held.file.valid()) {
    refusal.at = full;
    held.refused = reportRefused(refusal, full);
    return held;
  }
  struct stat st {};
  if (::fstat(held.file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return held;
  held.layerPath = tree_access::procPath(held.file.get()).c_str();
  return held;
}

HeldFile holdDestination(const KVTString& path, const TreeAccess& access) {
  HeldFile held;
  const std::string full = static_cast<const char*>(path);
  const auto [folderPath, name] = tree_access::splitLast(full);
  tree_access::Refusal refusal;
  held.folder = openOrMakeFolder(folderPath, access, "", &refusal);
  if (!held.folder.valid()) {
    held.refused = refusal.error == ELOOP || refusal.error == EINVAL || refusal.error == EEXIST;
    errno = refusal.error;
    return held;  // a refusal is reported
  }
  held.refused = true;
  if (!tree_access::isSingleName(name)) {
    reportLeftAlone(full, EINVAL);
    return held;
  }
  struct stat st {};
  if (::fstatat(held.folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
    reportLeftAlone(full, ELOOP);
    return held;
  }
  held.refused = false;
  held.name = name;
  held.layerPath = tree_access::procPath(held.folder.get(), name).c_str();
  return held;
}
