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

// A holder that lets go and takes the lock again a moment later, as a busy writer does
// between two saves: the waiter is woken when it lets go and has the lock before it
// comes back. A waiter that only asked now and then would likely miss that moment.
TEST_F(LockWait, AWaiterHasTheLockTheMomentItsHolderLetsGo) {
  const int holder = held(LOCK_EX);
  std::atomic<bool> retook{false};
  std::thread busy([&] {
    std::this_thread::sleep_for(milliseconds(150));
    ASSERT_EQ(::flock(holder, LOCK_UN), 0);
    std::this_thread::sleep_for(milliseconds(20));
    // Blocks while the waiter holds it; takes it when the waiter's test lets go.
    retook = ::flock(holder, LOCK_EX) == 0;
  });
  const int waiter = openLock();
  EXPECT_EQ(lock_file::waitForLock(waiter, LOCK_EX, 3000), 0);
  EXPECT_FALSE(retook.load());
  ::close(waiter);
  busy.join();
  EXPECT_TRUE(retook.load());
}

// Shared holders do not keep out a shared waiter; an exclusive holder keeps every
// waiter out for exactly its wait, and the wait leaves no signal behind it: nothing
// pending, the thread's mask as it was. A signal of the caller's own that ends the
// flock early does not end the wait.
TEST_F(LockWait, AWaitEndsWithItsBoundAndLeavesNothingBehind) {
  const int sharing = held(LOCK_SH);
  const int reader = openLock();
  EXPECT_EQ(lock_file::waitForLock(reader, LOCK_SH, 0), 0);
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
  EXPECT_EQ(lock_file::waitForLock(waiter, LOCK_EX, 300), EWOULDBLOCK);
  EXPECT_GE(Clock::now() - start, milliseconds(300));
  EXPECT_EQ(lock_file::waitForLock(waiter, LOCK_SH, 0), EWOULDBLOCK);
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
