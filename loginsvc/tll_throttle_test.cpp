#include "loginsvc/tll_throttle.h"

#include <gtest/gtest.h>

#include <vector>

#include "loginsvc/tll_fair_queue.h"
#include "loginsvc/tll_limits.h"

namespace tlld {
namespace {

AddressThrottle::Policy smallPolicy() {
  AddressThrottle::Policy p;
  p.failuresBeforeDelay = 2;
  p.windowMs = 60000;
  p.firstDelayMs = 500;
  p.maxDelayMs = 2000;
  p.maxAddresses = 4;
  return p;
}

constexpr std::uint32_t kA = 0x7f000002, kB = 0x7f000003;

// Steps against one throttle: a failure from an address, or the turn it is given.
struct Step {
  const char* what;
  std::uint32_t address;
  long long nowMs;
  bool fail;
  long long turn;  // for a turn: the time it gives
};

TEST(AddressThrottle, FailuresDelayTheirAddressOnlyAndTheWaitGrows) {
  AddressThrottle t(smallPolicy());
  const Step steps[] = {
      {"no failure yet", kA, 0, false, 0},
      {"", kA, 0, true, 0},
      {"one failure is free", kA, 5, false, 5},
      {"", kA, 10, true, 0},
      {"the second delays", kA, 20, false, 510},
      {"another address is not delayed", kB, 20, false, 20},
      {"the turn comes", kA, 510, false, 510},
      {"one at a time", kA, 600, false, 1010},
      {"", kA, 700, true, 0},
      {"the wait doubles", kA, 800, false, 1700},
      {"", kA, 1700, true, 0},
      {"", kA, 1800, true, 0},
      {"", kA, 1900, true, 0},
      {"up to its bound", kA, 1950, false, 3900},
      {"forgotten a window after", kA, 1900 + 60000, false, 1900 + 60000},
      {"", kA, 1900 + 60000, true, 0},
      {"counted afresh", kA, 1900 + 60001, false, 1900 + 60001},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    SCOPED_TRACE(s.nowMs);
    if (s.fail) {
      t.failed(s.address, s.nowMs);
    } else {
      EXPECT_EQ(t.turn(s.address, s.nowMs), s.turn);
    }
  }
}

// Failures from more addresses than the table holds forget the quietest first.
TEST(AddressThrottle, TableIsBounded) {
  AddressThrottle t(smallPolicy());
  for (std::uint32_t a = 1; a <= 1000; ++a) {
    t.failed(a, a);
    t.failed(a, a);
  }
  EXPECT_LE(t.addresses(), 4u);
  EXPECT_GT(t.turn(1000, 1000), 1000);  // the latest is still delayed
  EXPECT_EQ(t.turn(1, 1000), 1000);
}

TEST(FairQueue, TakesRequestsInTurnByAddress) {
  FairQueue<int> q;
  const std::pair<std::uint32_t, int> pushed[] = {{kA, 1}, {kA, 2}, {kA, 3}, {kB, 4},
                                                  {7, 5},  {kA, 6}, {kB, 7}};
  for (const auto& [address, request] : pushed) q.push(address, request);
  std::vector<int> taken;
  for (std::size_t i = 0; i < std::size(pushed); ++i) taken.push_back(q.pop());
  EXPECT_EQ(taken, (std::vector<int>{1, 4, 5, 2, 7, 3, 6}));
}

TEST(ConnectionLimits, CapacityFollowsTheOpenFiles) {
  ConnectionLimits limits;  // 16 workers, no MaxConnections
  EXPECT_EQ(connectionCapacity(limits, 1024), 1024 - 96);
  // Socket numbers above the highest served are no use.
  EXPECT_EQ(connectionCapacity(limits, 1 << 20), 2080 - 96);
  EXPECT_EQ(connectionCapacity(limits, 10), 1);
  limits.maxConnections = 50;
  EXPECT_EQ(connectionCapacity(limits, 1 << 20), 50);
  EXPECT_EQ(connectionCapacity(limits, 100), 4);
}

TEST(ConnectionLimits, WaitsShrinkAsTheTableFills) {
  const struct {
    long long wait;
    std::size_t held;
    bool requested;
    long long expected;
  } cases[] = {
      {20000, 50, false, 20000}, {20000, 75, false, 10000}, {20000, 100, false, 1000},
      {20000, 100, true, 5000},  {3000, 100, true, 3000},   {0, 100, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.held);
    EXPECT_EQ(waitUnderLoad(c.wait, c.held, 100, c.requested), c.expected);
  }
}

}  // namespace
}  // namespace tlld
