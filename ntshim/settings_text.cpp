/*
 * Reads a settings file into one string with plain system calls, and splits a line into its
 * leading words.
 */
#include "ntshim/settings_text.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace ntshim {

bool readSettingsFile(const std::string& path, std::string& text) {
  text.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    // A signal that interrupts the read is not the end of the file, so it is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return true;
}

int leadingWords(std::string_view line, std::string_view* words, int max) {
  int count = 0;
  for (std::size_t i = 0; count < max;) {
    while (i < line.size() && isSettingsBlank(line[i])) ++i;
    if (i >= line.size()) break;
    const std::size_t start = i;
    while (i < line.size() && !isSettingsBlank(line[i])) ++i;
    // Each word is a view into line, valid only while that text lives.
    words[count++] = line.substr(start, i - start);
  }
  return count;
}

}  // namespace ntshim
