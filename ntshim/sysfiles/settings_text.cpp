#include "ntshim/sysfiles/settings_text.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace ntshim {

bool readSystemFile(bypath::SystemFile file, std::string& text, int* error) {
  text.clear();
  int err = 0;
  const int fd = bypath::openSystemFile(file);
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
