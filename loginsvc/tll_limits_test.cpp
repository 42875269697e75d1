/*
 * Pins the bounds' arithmetic with worked numbers, so a changed reserve or wait curve shows up
 * here.
 */
#include "loginsvc/tll_limits.h"

#include <gtest/gtest.h>

#include <cstddef>

namespace tlld {
namespace {

TEST(ConnectionLimits, CapacityFollowsTheOpenFiles) {
  ConnectionLimits limits;  // 16 workers, no MaxConnections
  const int reserve = 96 + kMaxLingering;
  EXPECT_EQ(connectionCapacity(limits, 1024), 1024 - reserve);
  // Socket numbers above the highest served are no use.
  EXPECT_EQ(connectionCapacity(limits, 1 << 20), 2080 - reserve);
  EXPECT_EQ(connectionCapacity(limits, 10), 1);
  limits.maxConnections = 50;
  EXPECT_EQ(connectionCapacity(limits, 1 << 20), 50);
  // 164 descriptors less the reserve of 160 leave 4, and the smaller of that and the 50 set
  // counts.
  EXPECT_EQ(connectionCapacity(limits, 100 + kMaxLingering), 4);
}

TEST(ConnectionLimits, WaitsShrinkAsTheTableFills) {
  // At 75 of 100 half of the upper half is left, so 20000 halves to 10000; a wait already under
  // five seconds is not raised.
  const struct {
    long long wait;
    std::size_t held;
    long long expected;
  } cases[] = {
      {20000, 50, 20000}, {20000, 75, 10000}, {20000, 100, 5000},
      {3000, 100, 3000},  {0, 100, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.held);
    EXPECT_EQ(waitUnderLoad(c.wait, c.held, 100), c.expected);
  }
}

}  // namespace
}  // namespace tlld
