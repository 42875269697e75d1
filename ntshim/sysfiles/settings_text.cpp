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

int readInto(int fd, char* buffer, std::size_t n, std::size_t& got) {
  got = 0;
  while (got < n) {
    const ssize_t k = ::read(fd, buffer + got, n - got);
    if (k < 0 && errno == EINTR) continue;
    if (k < 0) return errno;
    if (k == 0) break;
    got += static_cast<std::size_t>(k);
  }
  return 0;
}

int readUpTo(int fd, std::string& text, std::size_t limit) {
  // In pieces, so that an unbounded read sizes the text by what comes, not by its bound.
  constexpr std::size_t kPiece = 8192;
  for (std::size_t done = 0; done < limit;) {
    const std::size_t want = limit - done < kPiece ? limit - done : kPiece;
    const std::size_t at = text.size();
    text.resize(at + want);
    std::size_t got = 0;
    const int err = readInto(fd, text.data() + at, want, got);
    text.resize(at + got);
    if (err != 0) return err;
    if (got < want) break;  // the end
    done += got;
  }
  return 0;
}

int readToEnd(int fd, std::string& text, std::size_t limit) {
  const std::size_t before = text.size();
  // One byte past the bound tells a file of exactly `limit` bytes from a longer one.
  const std::size_t ask = limit == static_cast<std::size_t>(-1) ? limit : limit + 1;
  if (const int err = readUpTo(fd, text, ask); err != 0) return err;
  if (text.size() - before <= limit) return 0;
  text.resize(before + limit);
  return EFBIG;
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
