#include <poll.h>
#include <sys/eventfd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/vor_test_support.h"

namespace {

using vor_test::VorTest;

// Waits for an eventfd; the bound only keeps a broken build from hanging.
bool waitEvent(int fd) {
  pollfd p = {fd, POLLIN, 0};
  return poll(&p, 1, 20000) == 1;
}

template <typename F>
bool waitFor(F done) {
  for (int i = 0; i < 400 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return done();
}

TEST_F(VorTest, TimerStartsAreCheckedAndIdsReused) {
  int id = -1;
  EXPECT_EQ(vorTimerStartTimer(&id, 0, 1, nullptr, 0, nullptr), VOR_BAD_TIMER_INTERVAL);
  EXPECT_EQ(id, 0);
  id = -1;
  EXPECT_EQ(vorTimerStartTimer(&id, 5, 1, nullptr, 1, nullptr), VOR_TIMER_NO_CALLBACK);
  EXPECT_EQ(id, 0);
  int a = 0, b = 0;
  ASSERT_EQ(vorTimerStartTimer(&a, 100, 1, nullptr, 0, nullptr), 0);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(vorTimerStopTimer(a), 0);
  ASSERT_EQ(vorTimerStartTimer(&a, 100, 3, nullptr, 0, nullptr), 0);
  EXPECT_EQ(a, 1);  // free again once its timer is gone
  ASSERT_EQ(vorTimerStartTimer(&b, 100, 2, nullptr, 0, nullptr), 0);
  EXPECT_EQ(b, 2);  // 1 is running
  EXPECT_EQ(vorTimerStopTimer(12345), 0);
  vorTimerStopTimer(a);
  vorTimerStopTimer(b);
}

TEST_F(VorTest, EventTimersExpireInOrderAndKeepTheirIdsUntilCollected) {
  int fd = eventfd(0, 0);
  ASSERT_GE(fd, 0);
  int first = 0, second = 0;
  ASSERT_EQ(vorTimerStartTimer(&first, 1, 11, &fd, 0, nullptr), 0);
  ASSERT_EQ(vorTimerStartTimer(&second, 1, 22, &fd, 0, nullptr), 0);
  // Each expiry adds 1 to the eventfd's counter.
  std::uint64_t signalled = 0;
  while (signalled < 2 && waitEvent(fd)) {
    std::uint64_t n = 0;
    ASSERT_EQ(read(fd, &n, sizeof n), 8);
    signalled += n;
  }
  ASSERT_EQ(signalled, 2u);
  int id = 0, value = 0;
  // While expired, neither id is handed out again.
  int other = 0;
  ASSERT_EQ(vorTimerStartTimer(&other, 100, 0, nullptr, 0, nullptr), 0);
  EXPECT_NE(other, first);
  EXPECT_NE(other, second);
  vorTimerStopTimer(other);

  ASSERT_EQ(vorTimerGetPoppedTimer(&id, &value), 0);
  EXPECT_EQ(id, first);
  EXPECT_EQ(value, 11);
  ASSERT_EQ(vorTimerGetPoppedTimer(&id, &value), 0);
  EXPECT_EQ(id, second);
  EXPECT_EQ(value, 22);
  value = -5;
  ASSERT_EQ(vorTimerGetPoppedTimer(&id, &value), 0);
  EXPECT_EQ(id, 0);
  EXPECT_EQ(value, -5);
  close(fd);
}

std::atomic<int> gCalls{0};
int countTwice(int userValue) {
  int n = ++gCalls;
  return n >= 2 ? userValue : 0;  // 0: run again; non-zero: end
}

TEST_F(VorTest, RepeatingCallbackRunsUntilItReturnsNonZero) {
  int id = 0;
  ASSERT_EQ(vorTimerStartTimer(&id, 1, 1, nullptr, 1, countTwice), 0);
  ASSERT_TRUE(waitFor([] { return gCalls.load() >= 2; }));
  // Once it has ended, its id is free and no further call comes.
  int next = 0;
  ASSERT_TRUE(waitFor([&] {
    vorTimerStartTimer(&next, 100, 0, nullptr, 0, nullptr);
    vorTimerStopTimer(next);
    return next == id;
  }));
  EXPECT_EQ(gCalls.load(), 2);
}

}  // namespace
