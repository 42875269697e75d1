#include "signon/signon_timers.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace signon {
namespace {

TEST(TimerHeap, RunsTheWaitsDueEarliestFirstAndNoneEarly) {
  TimerHeap<int> timers;
  timers.push(300, 3);
  timers.push(100, 1);
  timers.push(200, 2);
  timers.push(900, 9);
  std::vector<std::pair<long long, int>> ran;
  timers.runDue(300, [&](long long atMs, int key) {
    ran.emplace_back(atMs, key);
    // A wait pushed while they run comes when it is due, not in this run.
    if (key == 1) timers.push(301, 4);
  });
  EXPECT_EQ(ran, (std::vector<std::pair<long long, int>>{{100, 1}, {200, 2}, {300, 3}}));
  ASSERT_FALSE(timers.empty());
  EXPECT_EQ(timers.nextAtMs(), 301);
  ran.clear();
  timers.runDue(899, [&](long long atMs, int key) { ran.emplace_back(atMs, key); });
  EXPECT_EQ(ran, (std::vector<std::pair<long long, int>>{{301, 4}}));
  EXPECT_EQ(timers.nextAtMs(), 900);
}

}  // namespace
}  // namespace signon
