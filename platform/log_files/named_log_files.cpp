// Log and trace files named by path, turned over by size (vor_log_files.h). Linked into
// a program, this file gives its logs their named files before main runs.
#include "platform/log_files/vor_log_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "platform/log_files/log_file_calls.h"
#include "platform/vor_internal.h"

namespace vor::log_files {
namespace {

int openAppend(const FileTarget& t) { return openNamedLogFile(t.name.c_str()); }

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

bool turnOver(FileTarget& t, std::size_t n) {
  const unsigned long long limit = static_cast<unsigned long long>(t.maxKB) * 1024ull;
  if (t.maxKB != 0 && n > limit) return false;
  // A kept file that was deleted under us is created again.
  if (t.fd >= 0) {
    struct stat kept{};
    if (::fstat(t.fd, &kept) != 0 || kept.st_nlink == 0) {
      closeFileTarget(t);
      t.fd = openAppend(t);
      if (t.fd < 0) {
        t.active = false;
        return false;
      }
    }
  }
  struct stat st{};
  unsigned long long size = statNamedLogFile(t.name.c_str(), &st) == 0 ? static_cast<unsigned long long>(st.st_size) : 0;
  if (t.maxKB == 0 || size + n <= limit) return true;

  bool kept = t.fd >= 0;
  closeFileTarget(t);
  // A member that is not there (removed by hand) is no failure. Any other failure stops
  // the turnover where it is: the file goes on taking records, and the next write tries
  // again from the same generation, so no member is written over or counted twice.
  bool turned = true;
  if (t.generation >= t.maxFiles) {
    if (removeNamedLogFile(member(t.name, t.generation).c_str()) != 0 && errno != ENOENT)
      turned = false;
    else
      t.generation = t.maxFiles - 1;
  }
  for (int c = t.generation; turned && c >= 1; --c)
    if (renameNamedLogFile(member(t.name, c).c_str(), rotatedName(t.name, c).c_str()) != 0 && errno != ENOENT)
      turned = false;
  if (turned) ++t.generation;
  if (kept) {
    t.fd = openAppend(t);
    if (t.fd < 0) {
      t.active = false;
      return false;
    }
  }
  return true;
}

// A new file "<stem><5 digits>.<3 digits>" of the time in seconds; created exclusively
// and never through a symbolic link. -1 when no name is free.
int createGeneratedFile(const std::string& stem, std::string& name) {
  for (int attempt = 0; attempt < 300; ++attempt) {
    std::string digits = std::to_string(static_cast<long long>(std::time(nullptr)) + attempt);
    if (digits.size() < 8) return -1;
    name = stem + digits.substr(digits.size() - 8, 5) + "." + digits.substr(digits.size() - 3);
    int fd = createTraceFile(name.c_str());
    if (fd >= 0) return fd;
    if (errno != EEXIST) return -1;
  }
  return -1;
}

constexpr NamedLogFiles kNamedLogFiles{openAppend, turnOver, createGeneratedFile};

// Given at load, before main: a program that links this file has named log files from
// its first log on.
[[maybe_unused]] const bool given = (useNamedLogFiles(&kNamedLogFiles), true);

}  // namespace
}  // namespace vor::log_files
