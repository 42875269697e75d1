#include "signon/signon_worker_pool.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <thread>
#include <vector>

namespace signon {
namespace {

// Every job handed on comes back done, and the event thread is woken to take them.
TEST(WorkerPool, HandsEveryJobBackAndWakesTheEventThread) {
  const int wake = eventfd(0, EFD_CLOEXEC);
  ASSERT_GE(wake, 0);
  std::vector<int> done;
  {
    WorkerPool<int> pool([](int& job, const ntshim::DeferredFailDelay& delay) {
      // Nothing failed on this worker: nothing is owed.
      EXPECT_EQ(delay.microseconds(), 0u);
      job = -job;
    }, wake);
    ASSERT_EQ(pool.start(3), 3);
    for (int i = 1; i <= 20; ++i) pool.push(i);
    while (done.size() < 20) {
      pollfd woken{wake, POLLIN, 0};
      ASSERT_EQ(poll(&woken, 1, 60000), 1) << "the pool did not wake the event thread";
      std::uint64_t count = 0;
      ASSERT_EQ(read(wake, &count, sizeof count), static_cast<ssize_t>(sizeof count));
      for (int job : pool.takeFinished()) done.push_back(job);
    }
  }
  std::sort(done.begin(), done.end());
  std::vector<int> expected;
  for (int i = 20; i >= 1; --i) expected.push_back(-i);
  EXPECT_EQ(done, expected);
  close(wake);
}

}  // namespace
}  // namespace signon
