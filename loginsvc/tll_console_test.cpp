#include "loginsvc/tll_console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "tests/support/kvt_temp_dir.h"

namespace tlld {
namespace {

std::string contents(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void put(int fd, const std::string& text) {
  ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

// A console file that reaches the bound is turned over: the old text moves to NAME.1,
// and both descriptors that shared it (as "> NAME 2>&1" makes them) go on in a new,
// empty NAME, while a descriptor on a file of its own below the bound is left alone.
// Opened without O_APPEND, as a shell's ">" opens it.
TEST(ConsoleBound, AFullConsoleFileIsTurnedOver) {
  kvt::test::TempDir dir("tll_console");
  const std::string out = dir.path() + "/tlld.out", other = dir.path() + "/other.out";
  const int a = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0640);
  const int b = ::dup(a);
  const int c = ::open(other.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  ASSERT_GE(c, 0);
  ConsoleBound bound({a, b, c}, 100);

  put(a, std::string(60, 'a'));
  put(c, std::string(90, 'c'));
  bound.check();
  EXPECT_EQ(contents(out), std::string(60, 'a'));  // below the bound
  put(b, std::string(40, 'b'));
  bound.check();
  EXPECT_EQ(contents(out + ".1"), std::string(60, 'a') + std::string(40, 'b'));
  EXPECT_EQ(contents(out), "");
  struct stat st{};
  ASSERT_EQ(::stat(out.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  put(a, "new a ");
  put(b, "new b");
  EXPECT_EQ(contents(out), "new a new b");
  EXPECT_EQ(contents(other), std::string(90, 'c'));  // below the bound

  // The next turn replaces the older text.
  put(a, std::string(100, 'x'));
  bound.check();
  EXPECT_EQ(contents(out + ".1"), "new a new b" + std::string(100, 'x'));
  EXPECT_EQ(contents(out), "");
  for (const int fd : {a, b, c}) ::close(fd);
}

// A console that is not a regular file is never touched.
TEST(ConsoleBound, APipeIsLeftAlone) {
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  ConsoleBound bound({pipeFds[1]}, 1);
  put(pipeFds[1], "text");
  bound.check();
  char got[8] = {};
  EXPECT_EQ(::read(pipeFds[0], got, sizeof got), 4);
  EXPECT_EQ(std::string(got), "text");
  ::close(pipeFds[0]);
  ::close(pipeFds[1]);
}

// Someone who may write to the folder keeps trying to put a link at NAME, to catch
// the moment of the turnover when NAME is free. The link is never followed: its target
// gets nothing, and every turnover leaves a regular NAME that the service writes to.
TEST(ConsoleBound, ALinkPutAtTheNameIsNeverFollowed) {
  kvt::test::TempDir dir("tll_console");
  const std::string out = dir.path() + "/tlld.out", target = dir.path() + "/target";
  { std::ofstream(target) << ""; }
  const int a = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(a, 0);
  ConsoleBound bound({a}, 64);
  std::atomic<bool> done{false};
  std::atomic<int> planted{0};
  std::thread planter([&] {
    while (!done) {
      if (::symlink(target.c_str(), out.c_str()) == 0) ++planted;
    }
  });
  for (int i = 0; i < 3000; ++i) {
    put(a, std::string(64, 'x'));
    bound.check();
  }
  done = true;
  planter.join();
  put(a, "last");
  struct stat st{};
  ASSERT_EQ(::lstat(out.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(contents(out), "last");
  EXPECT_EQ(contents(target), "") << planted << " links put in place";
  ::close(a);
}

}  // namespace
}  // namespace tlld
