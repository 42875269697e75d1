// kvt::test::SmallFileSystem is a small tmpfs mounted on a test's private temporary
// folder (or on a given empty folder, such as one of an install tree), for tests of what a full or a read-only file system does to a save. Mounting
// needs root (CAP_SYS_ADMIN, as CI runs); where the mount is refused, mounted() is
// false and the test skips. fill() takes every free block (folders and empty files can
// still be made: tmpfs counts their inodes apart), readOnly() remounts it read-only.
// The destructor unmounts it (lazily, should a test still hold something open there)
// and removes the temporary folder it made.
#ifndef KVT_TESTS_SUPPORT_KVT_SMALL_FS_H_
#define KVT_TESTS_SUPPORT_KVT_SMALL_FS_H_

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <utility>

#include "tests/support/kvt_temp_dir.h"

namespace kvt::test {

class SmallFileSystem {
 public:
  SmallFileSystem() : temp_(std::in_place, "kvt_smallfs_"), path_(temp_->path()) { mount(); }
  explicit SmallFileSystem(std::string mountPoint) : path_(std::move(mountPoint)) { mount(); }
  ~SmallFileSystem() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& path() const { return path_; }

  // Writes a filler file until the file system has no block left; true when it is full.
  bool fill() {
    const int fd = ::open((path() + "/.filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    static const char block[4096] = {};
    ssize_t n = 0;
    while ((n = ::write(fd, block, sizeof block)) > 0) {
    }
    const bool full = n < 0 && errno == ENOSPC;
    ::close(fd);
    return full;
  }

  bool readOnly() {
    return ::mount(nullptr, path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV,
                   nullptr) == 0;
  }

 private:
  void mount() {
    mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                       "size=256k,mode=0755") == 0;
  }

  std::optional<TempDir> temp_;
  std::string path_;
  bool mounted_ = false;
};

}  // namespace kvt::test

#endif  // KVT_TESTS_SUPPORT_KVT_SMALL_FS_H_
