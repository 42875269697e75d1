// The directory listing: the first entry is read at open, so a listing that yields
// nothing is never handed out.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "platform/vor_dir.h"

// Wraps a readdir stream so that a folder yielding no entry gives no listing at all. listingOf
// reads one entry ahead into current and sets firstPending; the first vorReaddir hands that entry
// out, and later calls read anew. The single entry points into current, so each read replaces the
// name given before.
struct VorDir {
  DIR* handle = nullptr;
  std::string current;
  VorDirEntry entry{nullptr};
  bool firstPending = false;
};

namespace {

bool readNext(VorDir* dir) {
  // readdir returns null both at the end and on failure; with errno cleared first, a nonzero value
  // afterwards means failure.
  errno = 0;
  dirent* e = ::readdir(dir->handle);
  if (!e) return false;
  dir->current = e->d_name;
  return true;
}

VorDir* listingOf(DIR* handle) {
  if (handle == nullptr) return nullptr;
  VorDir* dir = new (std::nothrow) VorDir();
  if (!dir) {
    ::closedir(handle);
    return nullptr;
  }
  dir->handle = handle;
  if (!readNext(dir)) {
    if (dir->handle) ::closedir(dir->handle);
    delete dir;
    return nullptr;
  }
  dir->firstPending = true;
  return dir;
}

}  // namespace

extern "C" {

VorDir* vorFdopendir(int fd) {
  // closedir also closes the descriptor its stream was made from, so the stream gets a duplicate
  // and fd stays open for the caller.
  const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) return nullptr;
  DIR* handle = ::fdopendir(own);
  if (handle == nullptr) {
    const int err = errno;
    ::close(own);
    errno = err;
    return nullptr;
  }
  return listingOf(handle);
}

VorDirEntry* vorReaddir(VorDir* dir) {
  if (!dir) return nullptr;
  if (dir->firstPending) {
    dir->firstPending = false;
  } else if (!readNext(dir)) {
    return nullptr;
  }
  dir->entry.d_name = dir->current.c_str();
  return &dir->entry;
}

VorDir* vorRewinddir(VorDir* dir) {
  if (!dir) return dir;
  ::rewinddir(dir->handle);
  dir->firstPending = readNext(dir);
  return dir;
}

int vorClosedir(VorDir* dir) {
  if (dir) {
    ::closedir(dir->handle);
    delete dir;
  }
  return 0;
}

}  // extern "C"
