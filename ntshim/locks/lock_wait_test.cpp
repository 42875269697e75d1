#include "ntshim/locks/lock_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include "tests/support/kvt_temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

class LockWait : public ::testing::Test {
 protected:
  // Each open is its own open file description: flock makes them compete.
  int openLock() {
    const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0);
    return fd;
  }
  void TearDown() override {
    for (int fd : opened_) ::close(fd);
  }
  int held(int how) {
    const int fd = openLock();
    opened_.push_back(fd);
    EXPECT_EQ(::flock(fd, how), 0);
    return fd;
  }

  kvt::test::TempDir temp_{"kvt_lock_wait_"};
  std::string path_ = temp_.path() + "/writers.lock";
  std::vector<int> opened_;
};

// A holder that lets go and takes the lock again, as busy writers do between saves, and
// at last lets go for good: the waiter's wait is not cut short by the holder's comings
// and goings, it has the lock at the latest once the holder stays away, and never while
// the holder has it. (Whether it has the lock in one of the short gaps is up to the
// kernel and the machine's load, so nothing here depends on it.)
TEST_F(LockWait, AWaiterHasTheLockOnceItsHolderLetsGo) {
  const int holder = held(LOCK_EX);
  std::atomic<bool> holding{true}, waiterHas{false}, wrongHolder{false};
  std::thread busy([&] {
    for (int gapMs = 5; gapMs <= 80 && !waiterHas.load(); gapMs *= 2) {
      std::this_thread::sleep_for(milliseconds(40));
      holding = false;
      if (::flock(holder, LOCK_UN) != 0) wrongHolder = true;
      std::this_thread::sleep_for(milliseconds(gapMs));
      if (waiterHas.load()) break;
      // Blocks while the waiter has it; the test lets go of it before the join.
      if (::flock(holder, LOCK_EX) != 0) wrongHolder = true;
      holding = true;
    }
    if (holding.load()) {
      holding = false;
      if (::flock(holder, LOCK_UN) != 0) wrongHolder = true;
    }
  });
  const int waiter = openLock();
  // A bound no load reaches: the holder stays away for good well before it.
  EXPECT_EQ(lock_file::waitForLock(waiter, LOCK_EX, lock_file::Deadline::after(60000)), 0);
  EXPECT_FALSE(holding.load());
  waiterHas = true;
  const int other = openLock();
  EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), -1);  // the waiter has it now
  ::close(other);
  ::close(waiter);
  busy.join();
  EXPECT_FALSE(wrongHolder.load());
}

// One deadline serves every wait of an operation: a wait after the deadline has passed
// is one try, whatever waits came before it; a deadline of now is one try at once.
TEST_F(LockWait, AWaitAfterItsDeadlineIsOneTry) {
  held(LOCK_EX);
  const int waiter = openLock();
  const lock_file::Deadline deadline = lock_file::Deadline::after(200);
  EXPECT_EQ(deadline.totalMs(), 200);
  EXPECT_EQ(lock_file::waitForLock(waiter, LOCK_EX, deadline), EWOULDBLOCK);
  EXPECT_TRUE(deadline.passed());
  EXPECT_EQ(deadline.leftMs(), 0);
  EXPECT_EQ(lock_file::waitForLock(waiter, LOCK_EX, deadline), EWOULDBLOCK);
  EXPECT_TRUE(lock_file::Deadline::after(0).passed());
  EXPECT_TRUE(lock_file::Deadline::after(-5).passed());
  const lock_file::Deadline later = lock_file::Deadline::after(60000);
  EXPECT_FALSE(later.passed());
  EXPECT_GT(later.leftMs(), 0);
  EXPECT_LE(later.leftMs(), 60000);
  lock_file::Outcome outcome;
  EXPECT_EQ(lock_file::lockWithin(waiter, deadline, outcome), EWOULDBLOCK);
  EXPECT_EQ(outcome.why, "another process held it for the whole wait of 0.2 seconds");
  ::close(waiter);
}

// Shared holders do not keep out a shared waiter; an exclusive holder keeps every
// waiter out for exactly its wait, and the wait leaves no signal behind it: nothing
// pending, the thread's mask as it was. A signal of the caller's own that ends the
// flock early does not end the wait.
TEST_F(LockWait, AWaitEndsWithItsBoundAndLeavesNothingBehind) {
  const int sharing = held(LOCK_SH);
  const int reader = openLock();
  EXPECT_EQ(lock_file::waitForLock(reader, LOCK_SH, lock_file::Deadline::after(0)), 0);
  ::close(reader);
  ASSERT_EQ(::flock(sharing, LOCK_UN), 0);
  ASSERT_EQ(::flock(sharing, LOCK_EX), 0);  // held until the fixture ends

  struct sigaction previousUsr1 {};
  struct sigaction usr1 {};
  usr1.sa_handler = +[](int) {};
  sigemptyset(&usr1.sa_mask);
  ASSERT_EQ(::sigaction(SIGUSR1, &usr1, &previousUsr1), 0);
  sigset_t before;
  ASSERT_EQ(::pthread_sigmask(SIG_SETMASK, nullptr, &before), 0);

  const pthread_t self = ::pthread_self();
  std::thread poke([&] {
    std::this_thread::sleep_for(milliseconds(50));
    ::pthread_kill(self, SIGUSR1);
  });
  const int waiter = openLock();
  const Clock::time_point start = Clock::now();
  EXPECT_EQ(lock_file::waitForLock(waiter, LOCK_EX, lock_file::Deadline::after(300)), EWOULDBLOCK);
  EXPECT_GE(Clock::now() - start, milliseconds(300));
  EXPECT_EQ(lock_file::waitForLock(waiter, LOCK_SH, lock_file::Deadline::after(0)), EWOULDBLOCK);
  poke.join();
  ::close(waiter);

  sigset_t after, pending;
  ASSERT_EQ(::pthread_sigmask(SIG_SETMASK, nullptr, &after), 0);
  ASSERT_EQ(::sigpending(&pending), 0);
  for (int s = 1; s < SIGRTMAX; ++s) {
    EXPECT_EQ(sigismember(&after, s), sigismember(&before, s)) << "signal " << s;
    EXPECT_FALSE(sigismember(&pending, s)) << "signal " << s;
  }
  ASSERT_EQ(::sigaction(SIGUSR1, &previousUsr1, nullptr), 0);
}

}  // namespace
