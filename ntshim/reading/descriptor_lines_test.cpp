// A file a line at a time (descriptor_lines.h): lines with their ends, a last line
// without one, a line longer than the bound in pieces, and across the reader's buffers.
#include "ntshim/reading/descriptor_lines.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace ntshim {
namespace {

// An open file holding `text`, read from its start.
int fileWith(const std::string& text) {
  const int fd = ::memfd_create("descriptor_lines_test", MFD_CLOEXEC);
  if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
      ::lseek(fd, 0, SEEK_SET) != 0)
    ADD_FAILURE() << "no test file";
  return fd;
}

TEST(DescriptorLines, GivesEachLineInPiecesOfItsBound) {
  const std::size_t kNone = static_cast<std::size_t>(-1);
  const std::string longLine(20000, 'x');
  const struct {
    std::string text;
    std::size_t max;
    std::vector<std::string> pieces;
  } cases[] = {
      {"", kNone, {}},
      {"a\nbb\n", kNone, {"a\n", "bb\n"}},
      {"a\nlast", kNone, {"a\n", "last"}},
      {"\n\n", kNone, {"\n", "\n"}},
      {"abcdefg\nh", 3, {"abc", "def", "g\n", "h"}},
      {"abc\n", 3, {"abc", "\n"}},
      {longLine + "\ny", kNone, {longLine + "\n", "y"}},  // across several buffers
      {longLine, 8000, {longLine.substr(0, 8000), longLine.substr(8000, 8000), longLine.substr(16000)}},
  };
  for (const auto& c : cases) {
    const int fd = fileWith(c.text);
    DescriptorLines lines(fd);
    std::vector<std::string> got;
    std::string piece;
    int rc = 0;
    while ((rc = lines.next(piece, c.max)) == 0) got.push_back(piece);
    EXPECT_EQ(rc, -1) << c.text.substr(0, 20);
    EXPECT_EQ(got, c.pieces) << c.text.substr(0, 20) << ", bound " << c.max;
    ::close(fd);
  }
}

TEST(DescriptorLines, SaysWhetherMoreFollows) {
  const int fd = fileWith("a\nb");
  DescriptorLines lines(fd);
  std::string piece;
  EXPECT_FALSE(lines.atEnd());
  ASSERT_EQ(lines.next(piece), 0);
  EXPECT_FALSE(lines.atEnd());
  ASSERT_EQ(lines.next(piece), 0);
  EXPECT_EQ(piece, "b");
  EXPECT_TRUE(lines.atEnd());
  ::close(fd);

  DescriptorLines unreadable(-1);
  EXPECT_EQ(unreadable.next(piece), EBADF);
  EXPECT_TRUE(unreadable.atEnd());
}

}  // namespace
}  // namespace ntshim
