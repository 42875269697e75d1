// The one read loop (descriptor_read.h).
#include "ntshim/reading/descriptor_read.h"

#include <unistd.h>

#include <cerrno>

namespace ntshim {

namespace {

// Reads until n bytes came or the file ended: readSome(at, k, done) reads at most k
// bytes to `at`, the `done` bytes before it having come; one cut short by a signal is
// tried again, one cut short by the system goes on for the rest.
template <class ReadSome>
int readLoop(char* buffer, std::size_t n, std::size_t& got, ReadSome readSome) {
  got = 0;
  while (got < n) {
    const ssize_t k = readSome(buffer + got, n - got, got);
    if (k < 0 && errno == EINTR) continue;
    if (k < 0) return errno;
    if (k == 0) break;
    got += static_cast<std::size_t>(k);
  }
  return 0;
}

}  // namespace

int readInto(int fd, char* buffer, std::size_t n, std::size_t& got) {
  return readLoop(buffer, n, got, [fd](char* at, std::size_t k, std::size_t) { return ::read(fd, at, k); });
}

int readSome(int fd, char* buffer, std::size_t n, std::size_t& got) {
  ssize_t k = 0;
  do k = ::read(fd, buffer, n);
  while (k < 0 && errno == EINTR);
  got = k < 0 ? 0 : static_cast<std::size_t>(k);
  return k < 0 ? errno : 0;
}

int readAt(int fd, char* buffer, std::size_t n, off_t offset, std::size_t& got) {
  return readLoop(buffer, n, got, [fd, offset](char* at, std::size_t k, std::size_t done) {
    return ::pread(fd, at, k, offset + static_cast<off_t>(done));
  });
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
