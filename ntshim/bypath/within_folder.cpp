// Calls on one name within an open folder (within_folder.h).
#include "ntshim/bypath/within_folder.h"

#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "ntshim/fdpath/descriptor_path.h"

namespace bypath {
namespace {

// A folder's descriptor and one name: false, with errno set, for anything else.
bool oneNameIn(int folder, const char* name) {
  if (folder < 0) {
    errno = EBADF;
    return false;
  }
  if (name == nullptr || std::strchr(name, '/') != nullptr) {
    errno = EINVAL;
    return false;
  }
  return true;
}

}  // namespace

int statIn(int folder, const char* name, struct ::stat* st) {
  if (!oneNameIn(folder, name)) return -1;
  return ::fstatat(folder, name, st, AT_SYMLINK_NOFOLLOW);
}

int openIn(int folder, const char* name, int flags, mode_t mode) {
  if (!oneNameIn(folder, name)) return -1;
  return ::openat(folder, name, flags | O_NOFOLLOW | O_CLOEXEC, mode);
}

int makeFolderIn(int folder, const char* name, mode_t mode) {
  if (!oneNameIn(folder, name)) return -1;
  return ::mkdirat(folder, name, mode);
}

int removeIn(int folder, const char* name, int flags) {
  if (!oneNameIn(folder, name)) return -1;
  return ::unlinkat(folder, name, flags);
}

int renameIn(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags) {
  if (!oneNameIn(fromFolder, from) || !oneNameIn(toFolder, to)) return -1;
  return flags == 0 ? ::renameat(fromFolder, from, toFolder, to) : ::renameat2(fromFolder, from, toFolder, to, flags);
}

int linkOpenFileIn(int fd, int folder, const char* name) {
  if (!oneNameIn(folder, name)) return -1;
  if (fd < 0) {
    errno = EBADF;
    return -1;
  }
  return ::linkat(AT_FDCWD, ntshim::DescriptorPath(fd).c_str(), folder, name, AT_SYMLINK_FOLLOW);
}

int statxOf(int fd, unsigned mask, struct ::statx* out) {
  if (fd < 0) {
    errno = EBADF;
    return -1;
  }
  return ::statx(fd, "", AT_EMPTY_PATH, mask, out);
}

}  // namespace bypath
