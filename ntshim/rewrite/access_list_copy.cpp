// Copying an access list from one open file to another (access_list_copy.h).
#include "ntshim/rewrite/access_list_copy.h"

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <vector>

namespace ntshim {
namespace {

// Where Linux keeps a file's access ACL.
constexpr char kAccessListAttribute[] = "system.posix_acl_access";

}  // namespace

int copyAccessList(int fromFd, int toFd) {
  struct stat from {};
  struct stat to {};
  if (fstat(fromFd, &from) != 0 || fstat(toFd, &to) != 0) return errno;
  if (from.st_uid != to.st_uid || from.st_gid != to.st_gid) {
    // Only a privileged process may give a file away; the list below still carries
    // every named entry, so an unprivileged writer loses no one's access.
    if (fchown(toFd, from.st_uid, from.st_gid) != 0 && errno != EPERM) return errno;
  }
  // The list is copied as the kernel keeps it, an extended attribute, without libacl:
  // every save copies one, and loading the library would cost it more than the copy.
  // Both files are on one file system (a file written anew beside the one it replaces),
  // so the stored ids mean the same for both.
  std::vector<char> list(512);
  ssize_t n;
  while ((n = fgetxattr(fromFd, kAccessListAttribute, list.data(), list.size())) < 0 &&
         errno == ERANGE) {
    const ssize_t needed = fgetxattr(fromFd, kAccessListAttribute, nullptr, 0);
    if (needed < 0) return errno;
    list.resize(static_cast<std::size_t>(needed) + 64);
  }
  if (n >= 0) {
    const auto size = static_cast<std::size_t>(n);
    return fsetxattr(toFd, kAccessListAttribute, list.data(), size, 0) == 0 ? 0 : errno;
  }
  if (errno != ENODATA && errno != ENOTSUP && errno != EOPNOTSUPP) return errno;
  // No list beyond the mode bits (or none on this file system): the copy has none
  // either, not even one inherited from its folder, and has the same mode.
  if (fremovexattr(toFd, kAccessListAttribute) != 0 && errno != ENODATA && errno != ENOTSUP &&
      errno != EOPNOTSUPP)
    return errno;
  return fchmod(toFd, from.st_mode & 07777) == 0 ? 0 : errno;
}

}  // namespace ntshim
