// kvt::test::ImmutableFile: a file that nobody, root included, can open for writing,
// rename or remove while the object lives (the file system's immutable attribute). It
// still opens for reading. The way for a test running as root to make one step of a
// save fail, the open of its stored file for writing, while the file stays as it was;
// set() says whether the file system took the attribute.
#ifndef KVT_TESTS_SUPPORT_KVT_IMMUTABLE_FILE_H_
#define KVT_TESTS_SUPPORT_KVT_IMMUTABLE_FILE_H_

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <string>

namespace kvt::test {

class ImmutableFile {
 public:
  explicit ImmutableFile(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    int flags = 0;
    if (fd_ < 0 || ::ioctl(fd_, FS_IOC_GETFLAGS, &flags) != 0) return;
    flags |= FS_IMMUTABLE_FL;
    set_ = ::ioctl(fd_, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ~ImmutableFile() { release(); }
  ImmutableFile(const ImmutableFile&) = delete;
  ImmutableFile& operator=(const ImmutableFile&) = delete;

  // Takes the attribute away again (the destructor does so too).
  void release() {
    int flags = 0;
    if (set_ && ::ioctl(fd_, FS_IOC_GETFLAGS, &flags) == 0) {
      flags &= ~FS_IMMUTABLE_FL;
      set_ = ::ioctl(fd_, FS_IOC_SETFLAGS, &flags) != 0;
    }
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  bool set() const { return set_; }

 private:
  int fd_ = -1;
  bool set_ = false;
};

}  // namespace kvt::test

#endif  // KVT_TESTS_SUPPORT_KVT_IMMUTABLE_FILE_H_
