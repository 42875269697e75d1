#include "loginsvc/tll_console.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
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
    const std::string path = pathOf(fd, file);
    int fresh = -1;
    if (!path.empty() && ::rename(path.c_str(), (path + ".1").c_str()) == 0)
      fresh = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, file.st_mode & 07777);
    if (fresh >= 0) {
      for (const int w : writers) ::dup2(fresh, w);
      ::close(fresh);
    } else {
      // No new file to be had: this one starts again from empty.
      if (::ftruncate(fd, 0) != 0) continue;
      for (const int w : writers) ::lseek(w, 0, SEEK_SET);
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
