#include "loginsvc/tll_throttle.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <vector>

#include "loginsvc/tll_fair_queue.h"
#include "loginsvc/tll_limits.h"

namespace tlld {
namespace {

SignOnHistory::Policy smallPolicy() {
  SignOnHistory::Policy p;
  p.failuresBeforeDelay = 2;
  p.windowMs = 60000;
  p.firstDelayMs = 500;
  p.maxDelayMs = 2000;
  p.maxEntries = 4;
  return p;
}

constexpr std::uint32_t kA = 0x7f000002, kB = 0x7f000003;

// Steps against one history: a failure or a success of an account from an address,
// or the turn it is given.
struct Step {
  const char* what;
  std::uint32_t address;
  const char* account;
  long long nowMs;
  char event;      // 'f' failed, 's' succeeded, 't' turn
  long long turn;  // for a turn: the time it gives
};

TEST(SignOnHistory, FailuresDelayTheirAddressAndAccountOnlyAndTheWaitGrows) {
  SignOnHistory h(smallPolicy());
  const Step steps[] = {
      {"no failure yet", kA, "bob", 0, 't', 0},
      {"", kA, "bob", 0, 'f', 0},
      {"one failure is free", kA, "bob", 5, 't', 5},
      {"", kA, "bob", 10, 'f', 0},
      {"the second delays", kA, "bob", 20, 't', 510},
      {"another address is not delayed", kB, "bob", 20, 't', 20},
      {"another account behind the address is not delayed", kA, "ann", 20, 't', 20},
      {"the turn comes", kA, "bob", 510, 't', 510},
      {"one at a time", kA, "bob", 600, 't', 1010},
      {"", kA, "bob", 700, 'f', 0},
      {"the wait doubles", kA, "bob", 800, 't', 1700},
      {"", kA, "bob", 1700, 'f', 0},
      {"", kA, "bob", 1800, 'f', 0},
      {"", kA, "bob", 1900, 'f', 0},
      {"up to its bound", kA, "bob", 1950, 't', 3900},
      {"forgotten a window after", kA, "bob", 1900 + 60000, 't', 1900 + 60000},
      {"", kA, "bob", 1900 + 60000, 'f', 0},
      {"counted afresh", kA, "bob", 1900 + 60001, 't', 1900 + 60001},
      {"", kA, "bob", 1900 + 60002, 'f', 0},
      {"", kA, "bob", 1900 + 60003, 'f', 0},
      {"delayed again", kA, "bob", 1900 + 60004, 't', 1900 + 60003 + 1000},
      {"", kA, "bob", 1900 + 60600, 's', 0},
      // Behind a router the failures may be another's guesses: a success proves only
      // its own sign-on.
      {"a success does not lift the wait", kA, "bob", 1900 + 60601, 't', 1900 + 60003 + 1000},
      {"the turn comes", kA, "bob", 1900 + 60003 + 1000, 't', 1900 + 60003 + 1000},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    SCOPED_TRACE(s.nowMs);
    switch (s.event) {
      case 'f': h.failed(s.address, s.account, s.nowMs); break;
      case 's': h.succeeded(s.address, s.account, s.nowMs); break;
      default: EXPECT_EQ(h.turn(s.address, s.account, s.nowMs), s.turn);
    }
  }
}

TEST(SignOnHistory, StandingIsEarnedAndLostByBehaviour) {
  using Standing = SignOnHistory::Standing;
  SignOnHistory h(smallPolicy());
  EXPECT_EQ(h.standing(kA, 0), Standing::kNew);
  h.failed(kA, "bob", 0);
  EXPECT_EQ(h.standing(kA, 10), Standing::kFailing);
  EXPECT_EQ(h.standing(kA, 60000), Standing::kNew);  // failures a window old are forgotten
  h.succeeded(kA, "ann", 20);
  EXPECT_EQ(h.standing(kA, 30), Standing::kSignedOn);
  h.failed(kA, "bob", 40);
  // The address failed last: it lost what the success gave it, and so did every
  // account not known there; the pair that signed on keeps its own standing, the pair
  // that failed is failing.
  EXPECT_EQ(h.standing(kA, 50), Standing::kFailing);
  EXPECT_EQ(h.standing(kA, "carl", 50), Standing::kFailing);
  EXPECT_EQ(h.standing(kA, "ann", 50), Standing::kSignedOn);
  EXPECT_EQ(h.standing(kA, "bob", 50), Standing::kFailing);
  h.succeeded(kA, "bob", 60);
  EXPECT_EQ(h.standing(kA, "bob", 70), Standing::kSignedOn);
  h.failed(kA, "ann", 80);
  EXPECT_EQ(h.standing(kA, "ann", 90), Standing::kFailing);
  EXPECT_EQ(h.standing(kB, 50), Standing::kNew);
  // An address's success vouches for no other account there.
  h.succeeded(kB, "ann", 100);
  EXPECT_EQ(h.standing(kB, "ann", 110), Standing::kSignedOn);
  EXPECT_EQ(h.standing(kB, "bob", 110), Standing::kNew);
}

// Fresh addresses of a network whose addresses fail are one source, and so are the
// accounts not seen yet at its other addresses: they stand with the failing before
// their own first failure; other networks do not.
TEST(SignOnHistory, FreshAddressesOfAFailingNetworkAreFailing) {
  using Standing = SignOnHistory::Standing;
  constexpr std::uint32_t kC = 0x7f000004, kD = 0x7f000006, kOther = 0x7f000102;
  SignOnHistory h(smallPolicy());
  h.succeeded(kD, "carol", 0);
  h.failed(kA, "x1", 0);
  EXPECT_EQ(h.standing(kB, 10), Standing::kNew);
  h.failed(kC, "x2", 20);
  EXPECT_EQ(h.standing(kB, "bob", 30), Standing::kFailing);
  EXPECT_EQ(h.standing(kOther, "bob", 30), Standing::kNew);
  // An address there that signed on as another account earned nothing for this one.
  EXPECT_EQ(h.standing(kD, "bob", 30), Standing::kFailing);
  EXPECT_EQ(h.standing(kD, "carol", 30), Standing::kSignedOn);
  // A terminal there that signed on before keeps its standing.
  h.succeeded(kB, "bob", 40);
  EXPECT_EQ(h.standing(kB, "bob", 50), Standing::kSignedOn);
  EXPECT_EQ(h.standing(kB, 50), Standing::kSignedOn);
  EXPECT_EQ(h.standing(0x7f000005, 20 + 60000), Standing::kNew);  // a window later
}

// What strangers' failures fill the tables with gives way first: a running wait and
// the standing of a success stay, however many failures with other names and from
// other addresses come after them.
TEST(SignOnHistory, StrangersNeverPushOutWaitsOrStanding) {
  using Standing = SignOnHistory::Standing;
  SignOnHistory h(smallPolicy());
  h.failed(kA, "bob", 0);
  h.failed(kA, "bob", 1);
  h.succeeded(kB, "ann", 2);
  for (std::uint32_t a = 100; a < 5000; ++a) h.failed(a, "no-such-" + std::to_string(a), 10 + a);
  EXPECT_LE(h.pairs(), 4u);
  EXPECT_LE(h.addresses(), 4u);
  // The pair's wait runs on: of two sign-ons sent together, the second waits.
  EXPECT_EQ(h.turn(kA, "bob", 5010), 5010);
  EXPECT_GT(h.turn(kA, "bob", 5010), 5010);
  EXPECT_EQ(h.standing(kB, "ann", 5010), Standing::kSignedOn);
  EXPECT_EQ(h.standing(kB, 5010), Standing::kSignedOn);
}

// Failures from more addresses and accounts than the tables hold forget the quietest
// first; a running wait is not forgotten for a newer one.
TEST(SignOnHistory, TablesAreBounded) {
  SignOnHistory h(smallPolicy());
  for (std::uint32_t a = 1; a <= 1000; ++a) {
    h.failed(a, "bob", a);
    h.failed(a, "bob", a);
    h.succeeded(a + 5000, "ann", a);
  }
  EXPECT_LE(h.pairs(), 4u);
  EXPECT_LE(h.addresses(), 8u);
  // The first waits still run (the second of two sign-ons sent together waits); the
  // latest pairs found no room.
  EXPECT_EQ(h.turn(1, "bob", 1000), 1000);
  EXPECT_GT(h.turn(1, "bob", 1000), 1000);
  EXPECT_EQ(h.turn(1000, "bob", 1000), 1000);
  EXPECT_EQ(h.turn(1000, "bob", 1000), 1000);
}

// Requests in turn by address within a standing; standings in their order, those of
// failing addresses never holding more than their share of the workers; a request
// whose terminal is gone is skipped.
TEST(SignOnQueue, TakesRequestsByStandingAndInTurnByAddress) {
  using Standing = SignOnHistory::Standing;
  std::map<std::uint32_t, Standing> standings{{kA, Standing::kNew}, {kB, Standing::kNew},
                                              {7, Standing::kSignedOn}, {9, Standing::kFailing}};
  auto standingOf = [&](std::uint32_t a, int) { return standings[a]; };
  std::set<int> gone{8};
  auto live = [&](int r) { return !gone.contains(r); };
  SignOnQueue<int> q(8);  // a failing share of 2
  const std::pair<std::uint32_t, int> pushed[] = {{kA, 1}, {kA, 2}, {kA, 3}, {kB, 4}, {9, 10},
                                                  {9, 11}, {9, 12}, {7, 5},  {kA, 6}, {kB, 7},
                                                  {kB, 8}};
  for (const auto& [address, request] : pushed) q.push(address, standings[address], request);
  std::vector<int> taken;
  for (int i = 0; i < 8; ++i)
    if (auto t = q.next(standingOf, live)) taken.push_back(t->request);
  EXPECT_EQ(taken, (std::vector<int>{5, 1, 4, 2, 7, 3, 6, 10}));
  EXPECT_FALSE(q.next(standingOf, live).has_value());  // every worker busy
  q.done(Standing::kNew);
  EXPECT_EQ(q.next(standingOf, live)->request, 11);
  q.done(Standing::kNew);
  EXPECT_FALSE(q.next(standingOf, live).has_value());  // the failing share is taken
  q.done(Standing::kFailing);
  q.done(Standing::kNew);
  // An address whose standing changed while it waited is served as it stands now.
  q.push(9, Standing::kFailing, 13);
  q.push(kA, Standing::kNew, 14);
  standings[9] = Standing::kSignedOn;
  EXPECT_EQ(q.next(standingOf, live)->request, 14);
  EXPECT_EQ(q.next(standingOf, live)->request, 12);
  EXPECT_EQ(q.next(standingOf, live)->request, 13);
  EXPECT_EQ(q.inWork(), 8);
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
