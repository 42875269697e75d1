// Output files of a log (the log file, the own trace file): the standard streams. A
// file named by a path stays off (vor_internal.h). Callers hold the log lock around
// every call except at log creation.
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/vor_internal.h"

namespace vor {
namespace {

bool isStdName(const std::string& n) { return n == "stdout" || n == "stderr"; }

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

void openFileTarget(FileTarget& t) { t.active = isStdName(t.name); }

void writeFileTarget(FileTarget& t, const std::string& bytes) {
  if (!t.active) return;
  FILE* f = t.name == "stdout" ? stdout : stderr;
  std::fflush(f);
  writeAll(::fileno(f), bytes.data(), bytes.size());
}

}  // namespace vor
