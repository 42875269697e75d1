// A file a line at a time (descriptor_lines.h): lines with their ends, a last line
// without one, a line longer than the bound in pieces, and across the reader's buffers.
#include "ntshim/reading/descriptor_lines.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <string>
#include <vector>

#include "tests/support/kvt_failing_calls.h"
#include "tests/support/kvt_temp_dir.h"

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

// Whether nothing follows: 0 with the answer, or the errno value of a read that failed.
bool atEnd(DescriptorLines& lines) {
  bool end = false;
  EXPECT_EQ(lines.atEnd(end), 0);
  return end;
}

TEST(DescriptorLines, SaysWhetherMoreFollows) {
  const int fd = fileWith("a\nb");
  DescriptorLines lines(fd);
  std::string piece;
  EXPECT_FALSE(atEnd(lines));
  ASSERT_EQ(lines.next(piece), 0);
  EXPECT_FALSE(atEnd(lines));
  ASSERT_EQ(lines.next(piece), 0);
  EXPECT_EQ(piece, "b");
  EXPECT_TRUE(atEnd(lines));
  ::close(fd);

  // A read that fails is no end of the file: atEnd says the error, and so does every
  // later call.
  DescriptorLines unreadable(-1);
  bool end = true;
  EXPECT_EQ(unreadable.atEnd(end), EBADF);
  EXPECT_FALSE(end);
  EXPECT_EQ(unreadable.next(piece), EBADF);
  EXPECT_EQ(unreadable.next(piece), EBADF);
}

// A read that fails partway through a file, after some of it came: the whole lines
// before it come, then its errno value, to every later call, never the end of the file.
// The lines are longer than one buffer, so each buffer is a read of its own.
TEST(DescriptorLines, AReadThatFailsPartwayIsAnErrorToTheEnd) {
  kvt::test::TempDir temp{"descriptor_lines_"};
  const std::string line(6000, 'x');
  const std::string path = temp.write("list", line + "\n" + line + "\n" + line + "\n");
  for (const int readsBefore : {0, 1, 2}) {
    SCOPED_TRACE(readsBefore);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    DescriptorLines lines(fd);
    std::string piece;
    int rc = 0, whole = 0;
    {
      kvt::test::FailingCall failing(kvt::test::Call::kRead, path, EIO, -1, readsBefore);
      while ((rc = lines.next(piece)) == 0) {
        EXPECT_EQ(piece, line + "\n");
        ++whole;
      }
    }
    EXPECT_EQ(rc, EIO);
    EXPECT_EQ(whole, readsBefore);
    EXPECT_EQ(lines.next(piece), EIO);
    EXPECT_TRUE(piece.empty());
    bool end = true;
    EXPECT_EQ(lines.atEnd(end), EIO);
    EXPECT_FALSE(end);
    ::close(fd);
  }
}

}  // namespace
}  // namespace ntshim
