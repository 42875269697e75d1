// The one read loop (descriptor_read.h): a bounded read to the end fails when more
// follows, never passing for a whole file; a piece read stops at its bound.
#include "ntshim/reading/descriptor_read.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace ntshim {
namespace {

// An open file holding `size` bytes, read from its start.
int fileOf(std::size_t size) {
  const int fd = ::memfd_create("descriptor_read_test", MFD_CLOEXEC);
  const std::string bytes(size, 'x');
  if (fd < 0 || ::write(fd, bytes.data(), size) != static_cast<ssize_t>(size) || ::lseek(fd, 0, SEEK_SET) != 0)
    ADD_FAILURE() << "no test file";
  return fd;
}

TEST(ReadToEnd, ABoundedReadFailsWhenMoreFollows) {
  const std::size_t kNone = static_cast<std::size_t>(-1);
  const struct {
    std::size_t size, limit;
    int result;
    std::size_t kept;
  } cases[] = {
      {0, kNone, 0, 0},          {20000, kNone, 0, 20000},  // several pieces
      {100, 100, 0, 100},        {99, 100, 0, 99},
      {101, 100, EFBIG, 100},    {20000, 8192, EFBIG, 8192},
      {1, 0, EFBIG, 0},          {0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    const int fd = fileOf(c.size);
    std::string text = "kept:";
    EXPECT_EQ(readToEnd(fd, text, c.limit), c.result) << c.size << " bytes, limit " << c.limit;
    EXPECT_EQ(text, "kept:" + std::string(c.kept, 'x')) << c.size << " bytes, limit " << c.limit;
    ::close(fd);
  }
}

TEST(ReadUpTo, APieceStopsAtItsBoundAndTheNextGoesOn) {
  const int fd = fileOf(10000);
  std::string piece;
  EXPECT_EQ(readUpTo(fd, piece, 8192), 0);
  EXPECT_EQ(piece.size(), 8192u);
  piece.clear();
  EXPECT_EQ(readUpTo(fd, piece, 8192), 0);
  EXPECT_EQ(piece.size(), 10000u - 8192u);
  ::close(fd);
}

// A positional read takes what lies at its offset, all of it unless the file ends
// first, and leaves the file's position where it was.
TEST(ReadAt, ReadsAtItsOffsetUpToTheEnd) {
  const int fd = fileOf(20000);
  ASSERT_EQ(::pwrite(fd, "0123456789", 10, 15000), 10);
  const struct {
    off_t offset;
    std::size_t n, got;
    std::string start;
  } cases[] = {
      {15000, 10, 10, "0123456789"}, {15005, 20000, 4995, "56789x"},
      {19999, 2, 1, "x"},            {20000, 5, 0, ""},
  };
  for (const auto& c : cases) {
    std::string buffer(c.n, '\0');
    std::size_t got = 99;
    EXPECT_EQ(readAt(fd, buffer.data(), c.n, c.offset, got), 0) << c.offset;
    EXPECT_EQ(got, c.got) << c.offset;
    EXPECT_EQ(buffer.substr(0, c.start.size()), c.start) << c.offset;
  }
  EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 0);
  std::size_t got = 0;
  char byte;
  EXPECT_EQ(readAt(-1, &byte, 1, 0, got), EBADF);
  ::close(fd);
}

// A read of a pipe brings what is there now, without waiting for the rest, and 0 bytes
// once the writer is gone.
TEST(ReadSome, ReadsWhatAPipeHoldsNow) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::write(fds[1], "abc", 3), 3);
  char buffer[100];
  std::size_t got = 0;
  EXPECT_EQ(readSome(fds[0], buffer, sizeof buffer, got), 0);
  EXPECT_EQ(std::string(buffer, got), "abc");
  ::close(fds[1]);
  EXPECT_EQ(readSome(fds[0], buffer, sizeof buffer, got), 0);
  EXPECT_EQ(got, 0u);
  ::close(fds[0]);
  EXPECT_EQ(readSome(-1, buffer, sizeof buffer, got), EBADF);
}

TEST(ReadToEnd, AFailedReadSaysWhy) {
  std::string text;
  EXPECT_EQ(readToEnd(-1, text), EBADF);
  EXPECT_TRUE(text.empty());
}

}  // namespace
}  // namespace ntshim
