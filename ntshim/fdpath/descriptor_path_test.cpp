// The path of a descriptor (descriptor_path.h): its number as the kernel spells it, and
// a path that reaches the very file.
#include "ntshim/fdpath/descriptor_path.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <climits>

namespace {

// Each number spelt as the kernel names it, the ends of the range included.
TEST(DescriptorPath, SpellsTheNumberInDecimal) {
  const struct {
    int fd;
    const char* path;
  } cases[] = {
      {0, "/proc/self/fd/0"},
      {7, "/proc/self/fd/7"},
      {10, "/proc/self/fd/10"},
      {INT_MAX, "/proc/self/fd/2147483647"},
      {-1, "/proc/self/fd/-1"},
      {INT_MIN, "/proc/self/fd/-2147483648"},
  };
  for (const auto& c : cases) EXPECT_STREQ(ntshim::DescriptorPath(c.fd).c_str(), c.path) << c.fd;
}

// The path reaches the file the descriptor holds, one without a name too.
TEST(DescriptorPath, ReachesAFileWithoutAName) {
  const int fd = ::memfd_create("descriptor_path_test", MFD_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "held", 4), 4);
  const int again = ::open(ntshim::DescriptorPath(fd).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(again, 0);
  char text[8] = {};
  EXPECT_EQ(::read(again, text, sizeof text), 4);
  EXPECT_STREQ(text, "held");
  ::close(again);
  ::close(fd);
}

}  // namespace
