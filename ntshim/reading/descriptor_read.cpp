// The one read loop (descriptor_read.h).
#include "ntshim/reading/descriptor_read.h"

#include <unistd.h>

#include <cerrno>

namespace ntshim {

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

}  // namespace ntshim
