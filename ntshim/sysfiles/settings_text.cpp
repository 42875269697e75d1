#include "ntshim/sysfiles/settings_text.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace ntshim {

bool readSettingsFile(const std::string& path, std::string& text, int* error) {
  text.clear();
  int err = 0;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    err = errno;
  } else {
    err = readToEnd(fd, text);
    ::close(fd);  // read-only: a failed close loses nothing
  }
  if (err != 0) text.clear();  // part of a file reads as other settings than it holds
  if (error != nullptr) *error = err;
  return err == 0;
}

int readToEnd(int fd, std::string& text, std::size_t limit) {
  char buf[8192];
  for (std::size_t done = 0; done < limit;) {
    const std::size_t want = limit - done < sizeof buf ? limit - done : sizeof buf;
    const ssize_t n = ::read(fd, buf, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

int leadingWords(std::string_view line, std::string_view* words, int max) {
  int count = 0;
  for (std::size_t i = 0; count < max;) {
    while (i < line.size() && isSettingsBlank(line[i])) ++i;
    if (i >= line.size()) break;
    const std::size_t start = i;
    while (i < line.size() && !isSettingsBlank(line[i])) ++i;
    words[count++] = line.substr(start, i - start);
  }
  return count;
}

}  // namespace ntshim
