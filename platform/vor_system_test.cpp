/*
 * Exercises the platform layer through its public calls: signal hooks, code-page translation,
 * socket sends and directory listings. The fixture has already run vorSystemInitialize in the test
 * process before each body starts. Cases that raise signals run in forked children, whose exit
 * code or fatal signal tells the parent which handler ran. The other tests work in the test
 * process on real descriptors and compare both results and the bytes left in the output buffers.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <set>
#include <thread>

#include "platform/vor_test_support.h"

namespace {

using vor_test::VorTest;

// Written in signal context, hence volatile sig_atomic_t. Each child changes its own copy after
// fork, so the value stays 0 in the parent.
volatile sig_atomic_t gRan = 0;
void slotHandler(int argument) { gRan = argument; }
void previousHandler(int) { gRan = 99; }

// Default installs nothing in the child: the hook inherited from the fixture stays, together with
// the action it saved.
enum class Before { Default, Handler, Ignore };
enum class Outcome { Exits, Killed };

// Runs in a child: sets what the signal had before the hooks, hooks, raises.
int runChild(int sig, Before before, unsigned slot) {
  // The child takes the signal, so a default action that kills does not end the test run.
  pid_t pid = fork();
  if (pid == 0) {
    // This replaces the hook inherited from the parent, so the next vorSystemInitialize sees a
    // foreign handler and saves it as the previous one.
    if (before == Before::Handler) ::signal(sig, previousHandler);
    if (before == Before::Ignore) ::signal(sig, SIG_IGN);
    if (vorSystemInitialize() != 0) _exit(10);
    if (slot) vorSignalAddHandler(slot, slotHandler, 7);
    ::raise(sig);
    // Reached only if the signal did not kill the child: 7 is the slot handler's argument, 99 the
    // previous handler's mark, and 0 means neither ran.
    _exit(gRan == 7 ? 7 : gRan == 99 ? 99 : 0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

TEST_F(VorTest, SignalsReachTheSlotThePreviousHandlerOrTheDefault) {
  struct Case {
    int sig;
    Before before;
    unsigned slot;
    Outcome outcome;
    int value;  // exit code, or the signal that ended the child
  };
  // The two Ignore rows differ on purpose: an ignored SIGINT stays ignored and the child exits
  // with 0, while an ignored SIGTERM falls through to the default action and kills it.
  const Case cases[] = {
      {SIGTERM, Before::Default, 4, Outcome::Exits, 7},
      {SIGINT, Before::Default, 3, Outcome::Exits, 7},
      {SIGTERM, Before::Default, 0, Outcome::Killed, SIGTERM},
      {SIGTERM, Before::Ignore, 0, Outcome::Killed, SIGTERM},
      {SIGINT, Before::Ignore, 0, Outcome::Exits, 0},
      {SIGINT, Before::Handler, 0, Outcome::Exits, 99},
      {SIGQUIT, Before::Handler, 0, Outcome::Exits, 99},
      {SIGTERM, Before::Handler, 5, Outcome::Exits, 99},  // slot 5 has no signal
  };
  for (const auto& c : cases) {
    int status = runChild(c.sig, c.before, c.slot);
    if (c.outcome == Outcome::Exits) {
      ASSERT_TRUE(WIFEXITED(status)) << c.sig << " status " << status;
      EXPECT_EQ(WEXITSTATUS(status), c.value) << c.sig;
    } else {
      ASSERT_TRUE(WIFSIGNALED(status)) << c.sig << " status " << status;
      EXPECT_EQ(WTERMSIG(status), c.value) << c.sig;
    }
  }
}

// Valid slots run from 1 to 5, so 0 and 6 are the nearest values outside.
TEST_F(VorTest, SignalSlotsAreCheckedAndDeleted) {
  EXPECT_EQ(vorSignalAddHandler(0, slotHandler, 1), VOR_BAD_ARGUMENT);
  EXPECT_EQ(vorSignalAddHandler(6, slotHandler, 1), VOR_BAD_ARGUMENT);
  EXPECT_EQ(vorSignalAddHandler(5, slotHandler, 1), 0);
  EXPECT_EQ(vorSignalDeleteHandler(6), VOR_BAD_ARGUMENT);
  pid_t pid = fork();
  if (pid == 0) {
    vorSignalAddHandler(4, slotHandler, 7);
    // With the slot empty again, SIGTERM must take the default action; reaching _exit(0) would
    // fail the WIFSIGNALED check.
    vorSignalDeleteHandler(4);
    ::raise(SIGTERM);
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  int id = 0;
  EXPECT_EQ(vorDaemonBecome(&id), 0);
  EXPECT_EQ(id, getpid());
}

TEST_F(VorTest, CodePageTranslation) {
  EXPECT_EQ(vorCodePageOf(1), 0);
  EXPECT_EQ(vorCodePageOf(2), -1);
  char out[16];
  // The '#' filler shows which output bytes a call wrote.
  std::memset(out, '#', sizeof out);
  EXPECT_EQ(vorCodePageTranslateBytes(0, 1, 3, "a\xE9z", sizeof out, out), 0);
  EXPECT_EQ(std::string(out, 4), "a?z#");  // through UTF-16: a byte the page lacks is "?"
  // Between two code pages the output holds at most half of outSize: what fits is
  // written and the call succeeds; only an output with room for nothing fails.
  std::memset(out, '#', sizeof out);
  // Half of 16 is 8, so the ninth letter is dropped and out[8] keeps its filler.
  EXPECT_EQ(vorCodePageTranslateBytes(0, 1, 9, "abcdefghi", 16, out), 0);
  EXPECT_EQ(std::string(out, 9), "abcdefgh#");
  // Half of 1 is 0, so there is room for nothing, and the 'a' of the call before must survive.
  EXPECT_EQ(vorCodePageTranslateBytes(0, 1, 3, "xyz", 1, out), VOR_BAD_ARGUMENT);
  EXPECT_EQ(out[0], 'a');
  EXPECT_EQ(vorCodePageTranslateBytes(0, 0, 9, "123456789", 9, out), 0);
  EXPECT_EQ(std::string(out, 9), "123456789");
  std::memset(out, '#', sizeof out);
  // Within one code page nothing is cut: 10 bytes into 9 fail, and the output stays untouched.
  EXPECT_EQ(vorCodePageTranslateBytes(0, 0, 10, "0123456789", 9, out), VOR_BAD_ARGUMENT);
  EXPECT_EQ(out[0], '#');
  // Entry 2 holds no code page (-1) and index -1 lies outside the table; both are bad arguments.
  EXPECT_EQ(vorCodePageTranslateBytes(0, 2, 1, "a", 16, out), VOR_BAD_ARGUMENT);
  EXPECT_EQ(vorCodePageTranslateBytes(-1, 0, 1, "a", 16, out), VOR_BAD_ARGUMENT);
}

TEST_F(VorTest, SocketWritevSendsOneCheckedBlock) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  VorSocketBuffer two[] = {{4, "abcd"}, {4, "efgh"}};
  EXPECT_EQ(vorSystemSocketWritev(sv[0], two, 2), 8);
  char buf[16] = {0};
  EXPECT_EQ(recv(sv[1], buf, sizeof buf, 0), 8);
  EXPECT_STREQ(buf, "abcdefgh");

  VorSocketBuffer negative[] = {{4, "abcd"}, {-2, "ef"}};
  // INT_MAX + 1 is refused while the lengths are summed, before any data is read, so the one-byte
  // strings behind these lengths do no harm.
  VorSocketBuffer overflow[] = {{INT_MAX, "x"}, {1, "y"}};
  VorSocketBuffer empty[] = {{0, nullptr}};
  EXPECT_EQ(vorSystemSocketWritev(sv[0], negative, 2), 0);
  EXPECT_EQ(vorSystemSocketWritev(sv[0], overflow, 2), 0);
  EXPECT_EQ(vorSystemSocketWritev(sv[0], empty, 1), 0);
  EXPECT_EQ(vorSystemSocketWritev(sv[0], two, -1), 0);
  // MSG_DONTWAIT makes an empty socket return -1 instead of blocking, which shows that the refused
  // calls sent no bytes.
  EXPECT_EQ(recv(sv[1], buf, sizeof buf, MSG_DONTWAIT), -1);  // nothing was sent

  // A block larger than the socket buffer goes out whole.
  int small = 4096;
  setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  std::string big(1 << 20, 'q');
  std::string got;
  // The reader must run alongside the write: 1 MiB does not fit the small send buffer, so send
  // would block forever if nobody drained the other end.
  std::thread reader([&] {
    char chunk[8192];
    while (got.size() < big.size()) {
      ssize_t n = recv(sv[1], chunk, sizeof chunk, 0);
      if (n <= 0) break;
      got.append(chunk, static_cast<std::size_t>(n));
    }
  });
  VorSocketBuffer one[] = {{static_cast<int>(big.size()), big.data()}};
  EXPECT_EQ(vorSystemSocketWritev(sv[0], one, 1), static_cast<int>(big.size()));
  reader.join();
  EXPECT_EQ(got, big);

  // A closed peer: 0, and no SIGPIPE ends the process.
  close(sv[1]);
  // The first send fails, so the count is still 0.
  EXPECT_EQ(vorSystemSocketWritev(sv[0], two, 2), 0);
  close(sv[0]);
  EXPECT_GE(vorSystemSocket(AF_INET, SOCK_STREAM, 0), 0);
  EXPECT_EQ(vorSystemSocket(-1, SOCK_STREAM, 0), -1);
}

TEST_F(VorTest, DirectoryListing) {
  std::string d = dir_ + "/list";
  std::filesystem::create_directories(d + "/sub");
  std::ofstream(d + "/a.txt") << "a";
  // A set is used because the order of directory entries is not fixed.
  auto names = [](VorDir* dir) {
    std::set<std::string> out;
    while (VorDirEntry* e = vorReaddir(dir)) out.insert(e->d_name);
    return out;
  };
  const int folder = ::open(d.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  VorDir* dir = vorFdopendir(folder);
  ASSERT_NE(dir, nullptr);
  const std::set<std::string> want = {".", "..", "a.txt", "sub"};
  EXPECT_EQ(names(dir), want);
  // A listing at its end keeps giving null until it is rewound.
  EXPECT_EQ(vorReaddir(dir), nullptr);
  EXPECT_EQ(vorRewinddir(dir), dir);
  EXPECT_EQ(names(dir), want);
  EXPECT_EQ(vorClosedir(dir), 0);
  // The descriptor stays the caller's: closing the listing left it open.
  EXPECT_EQ(::close(folder), 0);

  // Null listings are accepted by all three calls.
  EXPECT_EQ(vorReaddir(nullptr), nullptr);
  EXPECT_EQ(vorRewinddir(nullptr), nullptr);
  EXPECT_EQ(vorClosedir(nullptr), 0);
}

}  // namespace
