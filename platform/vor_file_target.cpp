// Output files of a log (the log file, the own trace file): opening, rotation and
// writing. Callers hold the log lock around every call except at log creation.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/vor_internal.h"
#include "ntshim/bypath/log_files.h"

namespace vor {
namespace {

bool isStdName(const std::string& n) { return n == "stdout" || n == "stderr"; }

int openAppend(const std::string& name) {
  return bypath::openNamedLogFile(name.c_str());
}

// "<base>.<nnn>" where base is the name up to the last dot of its file-name part.
std::string rotatedName(const std::string& name, int n) {
  auto slash = name.find_last_of('/');
  auto dot = name.find_last_of('.');
  std::string base =
      (dot != std::string::npos && (slash == std::string::npos || dot > slash)) ? name.substr(0, dot)
                                                                               : name;
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, ".%03d", n);
  return base + suffix;
}

std::string member(const std::string& name, int c) { return c == 1 ? name : rotatedName(name, c - 1); }

}  // namespace

bool writeAll(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

void closeFileTarget(FileTarget& t) {
  if (t.fd >= 0) ::close(t.fd);
  t.fd = -1;
}

void openFileTarget(FileTarget& t) {
  closeFileTarget(t);
  t.active = false;
  if (isStdName(t.name)) {
    t.active = true;
    return;
  }
  if (t.name.empty() || t.maxFiles < 1) return;
  int fd = openAppend(t.name);
  if (fd < 0) return;
  if (t.flags & VOR_KEEP_OPEN) t.fd = fd;
  else ::close(fd);
  t.active = true;
  t.generation = 1;
}

bool rotationAllows(FileTarget& t, std::size_t n) {
  if (t.name.empty()) return false;
  const unsigned long long limit = static_cast<unsigned long long>(t.maxKB) * 1024ull;
  if (t.maxKB != 0 && n > limit) return false;
  // A kept file that was deleted under us is created again.
  if (t.fd >= 0) {
    struct stat kept{};
    if (::fstat(t.fd, &kept) != 0 || kept.st_nlink == 0) {
      closeFileTarget(t);
      t.fd = openAppend(t.name);
      if (t.fd < 0) {
        t.active = false;
        return false;
      }
    }
  }
  struct stat st{};
  unsigned long long size = bypath::statNamedLogFile(t.name.c_str(), &st) == 0 ? static_cast<unsigned long long>(st.st_size) : 0;
  if (t.maxKB == 0 || size + n <= limit) return true;

  bool kept = t.fd >= 0;
  closeFileTarget(t);
  // A member that is not there (removed by hand) is no failure. Any other failure stops
  // the turnover where it is: the file goes on taking records, and the next write tries
  // again from the same generation, so no member is written over or counted twice.
  bool turned = true;
  if (t.generation >= t.maxFiles) {
    if (bypath::removeNamedLogFile(member(t.name, t.generation).c_str()) != 0 && errno != ENOENT)
      turned = false;
    else
      t.generation = t.maxFiles - 1;
  }
  for (int c = t.generation; turned && c >= 1; --c)
    if (bypath::renameNamedLogFile(member(t.name, c).c_str(), rotatedName(t.name, c).c_str()) != 0 && errno != ENOENT)
      turned = false;
  if (turned) ++t.generation;
  if (kept) {
    t.fd = openAppend(t.name);
    if (t.fd < 0) {
      t.active = false;
      return false;
    }
  }
  return true;
}

void writeFileTarget(FileTarget& t, const std::string& bytes) {
  if (!t.active) return;
  if (isStdName(t.name)) {
    FILE* f = t.name == "stdout" ? stdout : stderr;
    std::fflush(f);
    writeAll(::fileno(f), bytes.data(), bytes.size());
    return;
  }
  if (!rotationAllows(t, bytes.size())) return;
  if (t.fd >= 0) {
    writeAll(t.fd, bytes.data(), bytes.size());
    return;
  }
  int fd = openAppend(t.name);
  if (fd < 0) return;
  writeAll(fd, bytes.data(), bytes.size());
  ::close(fd);
}

}  // namespace vor
