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

TEST(ReadToEnd, AFailedReadSaysWhy) {
  std::string text;
  EXPECT_EQ(readToEnd(-1, text), EBADF);
  EXPECT_TRUE(text.empty());
}

}  // namespace
}  // namespace ntshim
