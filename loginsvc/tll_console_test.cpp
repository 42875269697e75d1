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

// The file renamed, deleted or replaced from outside (a log rotation, an administrator)
// is not written on as a file without its name: the writers move to the file at the
// name, a rotation's new file when one of the owner is there, else a new file that
// replaces whatever was put there, a link never followed.
TEST(ConsoleBound, AFileThatLostItsNameIsWrittenAtItsNameAgain) {
  const struct {
    const char* what;
    bool rename;            // moved to NAME.old (else deleted)
    const char* putAtName;  // "" nothing, "file", "link", "fifo"
    bool keepsPutFile;      // the writers go on in the file put there
  } cases[] = {
      {"renamed", true, "", false},
      {"deleted", false, "", false},
      {"renamed, a new file put there", true, "file", true},
      {"renamed, a link put there", true, "link", false},
      {"deleted, a FIFO put there", false, "fifo", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    kvt::test::TempDir dir("tll_console");
    const std::string out = dir.path() + "/tlld.out", target = dir.path() + "/target";
    { std::ofstream(target) << ""; }
    const int a = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0640);
    const int b = ::dup(a);
    ASSERT_GE(a, 0);
    ConsoleBound bound({a, b}, 1 << 20, 0);
    put(a, "before ");
    if (c.rename) {
      ASSERT_EQ(::rename(out.c_str(), (out + ".old").c_str()), 0);
    } else {
      ASSERT_EQ(::unlink(out.c_str()), 0);
    }
    const std::string kind = c.putAtName;
    if (kind == "file") { std::ofstream(out) << "put "; }
    if (kind == "link") {
      ASSERT_EQ(::symlink(target.c_str(), out.c_str()), 0);
    }
    if (kind == "fifo") {
      ASSERT_EQ(::mkfifo(out.c_str(), 0600), 0);
    }
    bound.check();
    put(a, "after a ");
    put(b, "after b");
    struct stat st{};
    ASSERT_EQ(::lstat(out.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(contents(out), std::string(c.keepsPutFile ? "put " : "") + "after a after b");
    if (!c.keepsPutFile) {
      EXPECT_EQ(st.st_mode & 0777, 0640u);
    }
    if (c.rename) {
      EXPECT_EQ(contents(out + ".old"), "before ");
    }
    EXPECT_EQ(contents(target), "");
    ::close(a);
    ::close(b);
  }
}

}  // namespace
}  // namespace tlld
