#include "loginsvc/tll_console.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <string>

#include "ntshim/registry.h"

namespace tlld {
namespace {

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The path the descriptor's file has now; empty when it has none (deleted, or not
// reachable by a name).
std::string pathOf(int fd, const struct stat& file) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char path[PATH_MAX];
  const ssize_t n = ::readlink(link, path, sizeof path - 1);
  if (n <= 0) return {};
  path[n] = '\0';
  struct stat named{};
  if (::stat(path, &named) != 0 || !sameFile(named, file)) return {};
  return path;
}

std::atomic<ConsoleBound*> gConsole{nullptr};

}  // namespace

off_t readConsoleMaxSize() {
  std::uint32_t value = 0;
  if (ntshim::regQueryDword(ntshim::kTlldKey, kConsoleMaxSizeValue, value) != ntshim::kRegOk ||
      value == 0)
    return kConsoleDefaultMaxSize;
  return value < kConsoleMinimumMaxSize ? kConsoleMinimumMaxSize : static_cast<off_t>(value);
}

ConsoleBound::ConsoleBound(std::initializer_list<int> descriptors, off_t maxBytes)
    : descriptors_(descriptors), maxBytes_(maxBytes) {}

bool ConsoleBound::turnOver(int fd, const struct stat& file, const std::vector<int>& writers) {
  // The file is renamed and replaced within its folder's descriptor, and the new file
  // is made under a name of its own with O_EXCL before it takes NAME by a rename: no
  // name is ever opened that someone could have put a link or a file at meanwhile
  // (the service runs as root, the folder may be open to others). What was put at
  // NAME in the moment it was free is replaced, never followed or written to.
  const std::string path = pathOf(fd, file);
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return false;
  const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
  const std::string name = path.substr(slash + 1);
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) return false;
  struct stat named{};
  int fresh = -1;
  std::string work;
  if (::fstatat(dir, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(named, file)) {
    for (int attempt = 0; fresh < 0 && attempt < 8; ++attempt) {
      work = "." + name + "." + std::to_string(::getpid()) + "." + std::to_string(++serial_);
      fresh = ::openat(dir, work.c_str(),
                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_APPEND | O_CLOEXEC, 0600);
      if (fresh < 0 && errno != EEXIST) break;
    }
  }
  bool done = false;
  if (fresh >= 0) {
    // The old file's owner and mode, as far as they can be had.
    if (::fchown(fresh, file.st_uid, file.st_gid) != 0) {
      // Not the owner's to give (the service does not run as root): it stays ours.
    }
    ::fchmod(fresh, file.st_mode & 0777);
    if (::renameat(dir, name.c_str(), dir, (name + ".1").c_str()) == 0) {
      if (::renameat(dir, work.c_str(), dir, name.c_str()) == 0) {
        done = true;
        for (const int w : writers) {
          int rc;
          while ((rc = ::dup2(fresh, w)) < 0 && (errno == EINTR || errno == EBUSY)) {}
          // A writer left on the old file would grow it past the bound: it is emptied
          // below instead.
          if (rc < 0) done = false;
        }
      } else {
        // NAME could not be taken (a folder was put there): the old file keeps its
        // place as NAME.1 and is emptied.
        ::unlinkat(dir, work.c_str(), 0);
      }
    } else {
      ::unlinkat(dir, work.c_str(), 0);
    }
    ::close(fresh);
  }
  ::close(dir);
  return done;
}

void ConsoleBound::check() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const int fd : descriptors_) {
    struct stat file{};
    if (::fstat(fd, &file) != 0 || !S_ISREG(file.st_mode) || file.st_size < maxBytes_) continue;
    std::vector<int> writers;
    for (const int other : descriptors_) {
      struct stat s{};
      if (::fstat(other, &s) == 0 && sameFile(s, file)) writers.push_back(other);
    }
    if (turnOver(fd, file, writers)) continue;
    // No new file to be had: this one starts again from empty, for every writer still
    // on it.
    bool emptied = false;
    for (const int w : writers) {
      struct stat s{};
      if (::fstat(w, &s) != 0 || !sameFile(s, file)) continue;
      if (!emptied) emptied = ::ftruncate(w, 0) == 0;
      if (emptied) ::lseek(w, 0, SEEK_SET);
    }
  }
}

void tllBoundConsole(off_t maxBytes) {
  // Lives as long as the process: other threads may be logging through it.
  static ConsoleBound* bound = new ConsoleBound({STDOUT_FILENO, STDERR_FILENO}, maxBytes);
  gConsole.store(bound);
}

void tllCheckConsole() {
  if (ConsoleBound* bound = gConsole.load()) bound->check();
}

}  // namespace tlld
