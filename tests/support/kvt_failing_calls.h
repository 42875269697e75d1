// kvt::test::FailingCall makes the system calls of one kind fail, with a chosen errno,
// for files below a given path, while the object lives: the way to show what a store
// or a save does when its open, read, write, sync or rename fails (EMFILE under load,
// EIO, a refusal), which a test running as root cannot otherwise bring about.
//
// The calls are taken over for the whole test program: this header defines open,
// openat, read, pread, write, fsync, fdatasync, syncfs, renameat and renameat2 themselves,
// each passing on to the C library's (dlsym RTLD_NEXT) unless a FailingCall of its
// kind is armed and the file it names lies below the armed path. Include it in ONE
// source file of a test program only. A descriptor's path is what /proc tells of it
// (a file made without a name shows below its folder, so a folder's path covers it);
// an open made only to look (O_PATH) is never failed.
//
// A FailingCall may fail only its first few calls (an EINTR a retry gets past), or let
// the first few through and fail from the next on (a read that fails partway through a
// file, after some of it came), and
// kvt::test::ShortReads makes every read and pread of a file below a path bring one
// byte at most, as a read cut short by the system would: the way to show that a reader
// goes on for the rest.
#ifndef KVT_TESTS_SUPPORT_KVT_FAILING_CALLS_H_
#define KVT_TESTS_SUPPORT_KVT_FAILING_CALLS_H_

#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "ntshim/fdpath/descriptor_path.h"

namespace kvt::test {

enum class Call { kOpen, kRead, kWrite, kSync, kRename };

inline const char* callName(Call call) {
  switch (call) {
    case Call::kOpen: return "open";
    case Call::kRead: return "read";
    case Call::kWrite: return "write";
    case Call::kSync: return "sync";
    case Call::kRename: return "rename";
  }
  return "?";
}

namespace failing_calls_detail {

struct Armed {
  std::atomic<bool> on{false};
  Call call = Call::kOpen;
  std::string below;  // a path; the calls on it and below it fail
  int error = 0;
  std::atomic<int> left{-1};  // the calls still to fail; every one while negative
  std::atomic<int> pass{0};   // the calls still to let through before the failing ones
  std::atomic<int> failed{0};
  std::atomic<int> inside{0};  // > 0 while the check itself makes calls
};

inline Armed& armed() {
  static Armed a;
  return a;
}

inline std::string pathOfFd(int fd) {
  char target[PATH_MAX];
  const ssize_t n = ::readlink(ntshim::DescriptorPath(fd).c_str(), target, sizeof target - 1);
  return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

inline std::string pathAt(int dirfd, const char* name) {
  if (name == nullptr) return {};
  if (name[0] == '/' || dirfd == AT_FDCWD) return name;
  return pathOfFd(dirfd) + "/" + name;
}

inline bool isBelow(const std::string& path, const std::string& below) {
  return path.compare(0, below.size(), below) == 0 &&
         (path.size() == below.size() || path[below.size()] == '/' || below.back() == '/');
}

// True (errno set) when this call is to fail; `path` is asked for only then.
template <class PathOf>
bool fails(Call call, PathOf pathOf) {
  Armed& a = armed();
  if (!a.on.load() || a.call != call || a.inside.load() > 0) return false;
  ++a.inside;
  const bool hit = isBelow(pathOf(), a.below);
  --a.inside;
  if (!hit) return false;
  for (int pass = a.pass.load(); pass > 0;) {
    if (a.pass.compare_exchange_weak(pass, pass - 1)) return false;
  }
  for (int left = a.left.load(); left >= 0;) {
    if (left == 0) return false;
    if (a.left.compare_exchange_weak(left, left - 1)) break;
  }
  ++a.failed;
  errno = a.error;
  return true;
}

template <class Fn>
Fn next(const char* name) {
  return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}

struct Shortened {
  std::atomic<bool> on{false};
  std::string below;
  std::atomic<int> shortened{0};
};

inline Shortened& shortened() {
  static Shortened s;
  return s;
}

// The bytes a read of `count` may bring: one, while ShortReads holds the file's path.
inline size_t readCount(int fd, size_t count) {
  Shortened& s = shortened();
  if (count <= 1 || !s.on.load() || armed().inside.load() > 0) return count;
  ++armed().inside;
  const bool hit = isBelow(pathOfFd(fd), s.below);
  --armed().inside;
  if (!hit) return count;
  ++s.shortened;
  return 1;
}

}  // namespace failing_calls_detail

class FailingCall {
 public:
  // Fails the first `times` calls of its kind below `below`, or every one (negative),
  // after letting the first `after` of them through (after = 2: the third call fails).
  FailingCall(Call call, std::string below, int error, int times = -1, int after = 0) {
    auto& a = failing_calls_detail::armed();
    a.call = call;
    a.below = std::move(below);
    a.error = error;
    a.left = times;
    a.pass = after;
    a.failed = 0;
    a.on = true;
  }
  ~FailingCall() { failing_calls_detail::armed().on = false; }
  FailingCall(const FailingCall&) = delete;
  FailingCall& operator=(const FailingCall&) = delete;

  // How many calls failed so far (a case that fails none shows nothing).
  int failed() const { return failing_calls_detail::armed().failed.load(); }
};

// Every read and pread of a file below `below` brings one byte at most while it lives.
class ShortReads {
 public:
  explicit ShortReads(std::string below) {
    auto& s = failing_calls_detail::shortened();
    s.below = std::move(below);
    s.shortened = 0;
    s.on = true;
  }
  ~ShortReads() { failing_calls_detail::shortened().on = false; }
  ShortReads(const ShortReads&) = delete;
  ShortReads& operator=(const ShortReads&) = delete;

  // How many reads came short so far.
  int shortened() const { return failing_calls_detail::shortened().shortened.load(); }
};

}  // namespace kvt::test

extern "C" {

inline int kvtTestOpenMode(int flags, va_list args) {
  return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(args, int) : 0;
}

int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const int mode = kvtTestOpenMode(flags, args);
  va_end(args);
  namespace d = kvt::test::failing_calls_detail;
  if ((flags & O_PATH) == 0 &&
      d::fails(kvt::test::Call::kOpen, [&] { return d::pathAt(AT_FDCWD, path); }))
    return -1;
  static const auto real = d::next<int (*)(const char*, int, ...)>("open");
  return real(path, flags, mode);
}

int openat(int dirfd, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const int mode = kvtTestOpenMode(flags, args);
  va_end(args);
  namespace d = kvt::test::failing_calls_detail;
  if ((flags & O_PATH) == 0 &&
      d::fails(kvt::test::Call::kOpen, [&] { return d::pathAt(dirfd, path); }))
    return -1;
  static const auto real = d::next<int (*)(int, const char*, int, ...)>("openat");
  return real(dirfd, path, flags, mode);
}

ssize_t read(int fd, void* buf, size_t count) {
  namespace d = kvt::test::failing_calls_detail;
  if (d::fails(kvt::test::Call::kRead, [&] { return d::pathOfFd(fd); })) return -1;
  static const auto real = d::next<ssize_t (*)(int, void*, size_t)>("read");
  return real(fd, buf, d::readCount(fd, count));
}

ssize_t pread(int fd, void* buf, size_t count, off_t offset) {
  namespace d = kvt::test::failing_calls_detail;
  if (d::fails(kvt::test::Call::kRead, [&] { return d::pathOfFd(fd); })) return -1;
  static const auto real = d::next<ssize_t (*)(int, void*, size_t, off_t)>("pread");
  return real(fd, buf, d::readCount(fd, count), offset);
}

ssize_t write(int fd, const void* buf, size_t count) {
  namespace d = kvt::test::failing_calls_detail;
  if (d::fails(kvt::test::Call::kWrite, [&] { return d::pathOfFd(fd); })) return -1;
  static const auto real = d::next<ssize_t (*)(int, const void*, size_t)>("write");
  return real(fd, buf, count);
}

int fsync(int fd) {
  namespace d = kvt::test::failing_calls_detail;
  if (d::fails(kvt::test::Call::kSync, [&] { return d::pathOfFd(fd); })) return -1;
  static const auto real = d::next<int (*)(int)>("fsync");
  return real(fd);
}

int fdatasync(int fd) {
  namespace d = kvt::test::failing_calls_detail;
  if (d::fails(kvt::test::Call::kSync, [&] { return d::pathOfFd(fd); })) return -1;
  static const auto real = d::next<int (*)(int)>("fdatasync");
  return real(fd);
}

int syncfs(int fd) {
  namespace d = kvt::test::failing_calls_detail;
  if (d::fails(kvt::test::Call::kSync, [&] { return d::pathOfFd(fd); })) return -1;
  static const auto real = d::next<int (*)(int)>("syncfs");
  return real(fd);
}

int renameat(int olddir, const char* oldpath, int newdir, const char* newpath) {
  namespace d = kvt::test::failing_calls_detail;
  if (d::fails(kvt::test::Call::kRename, [&] { return d::pathAt(newdir, newpath); })) return -1;
  static const auto real = d::next<int (*)(int, const char*, int, const char*)>("renameat");
  return real(olddir, oldpath, newdir, newpath);
}

int renameat2(int olddir, const char* oldpath, int newdir, const char* newpath,
              unsigned int flags) {
  namespace d = kvt::test::failing_calls_detail;
  if (d::fails(kvt::test::Call::kRename, [&] { return d::pathAt(newdir, newpath); })) return -1;
  static const auto real =
      d::next<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
  return real(olddir, oldpath, newdir, newpath, flags);
}

}  // extern "C"

#endif  // KVT_TESTS_SUPPORT_KVT_FAILING_CALLS_H_
