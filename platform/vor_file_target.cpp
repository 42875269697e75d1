// Output files of a log (the log file, the own trace file): the standard streams here,
// files named by path through the named log files a program links (vor_log_files), if
// it does. Callers hold the log lock around every call except at log creation.
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "platform/vor_internal.h"

namespace vor {
namespace {

bool isStdName(const std::string& n) { return n == "stdout" || n == "stderr"; }

std::atomic<const NamedLogFiles*> namedFiles{nullptr};

}  // namespace

const NamedLogFiles* useNamedLogFiles(const NamedLogFiles* files) {
  return namedFiles.exchange(files, std::memory_order_acq_rel);
}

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

int openNamedFile(const FileTarget& t) {
  const NamedLogFiles* files = namedFiles.load(std::memory_order_acquire);
  return files != nullptr && !t.name.empty() ? files->openAppend(t) : -1;
}

bool rotationAllows(FileTarget& t, std::size_t n) {
  const NamedLogFiles* files = namedFiles.load(std::memory_order_acquire);
  return files != nullptr && !t.name.empty() && files->rotationAllows(t, n);
}

int createTraceFolderFile(const std::string& stem, std::string& name) {
  const NamedLogFiles* files = namedFiles.load(std::memory_order_acquire);
  return files != nullptr ? files->createTraceFolderFile(stem, name) : -1;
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
  int fd = openNamedFile(t);
  if (fd < 0) return;
  if (t.flags & VOR_KEEP_OPEN) t.fd = fd;
  else ::close(fd);
  t.active = true;
  t.generation = 1;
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
  int fd = openNamedFile(t);
  if (fd < 0) return;
  writeAll(fd, bytes.data(), bytes.size());
  ::close(fd);
}

}  // namespace vor
