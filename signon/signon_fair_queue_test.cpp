#include "signon/signon_fair_queue.h"

#include <gtest/gtest.h>

#include <map>
#include <unordered_map>
#include <set>
#include <utility>
#include <vector>

namespace signon {
namespace {

constexpr std::uint32_t kA = 0x7f000002, kB = 0x7f000003;

TEST(SignOnQueue, TakesRequestsByStandingAndInTurnByAddress) {
  using Standing = SignOnHistory::Standing;
  std::unordered_map<ClientAddress, Standing> standings{{kA, Standing::kNew}, {kB, Standing::kNew},
                                              {7, Standing::kSignedOn}, {9, Standing::kFailing}};
  auto standingOf = [&](const ClientAddress& a, int) { return standings[a]; };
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
  EXPECT_FALSE(q.next(standingOf, live).has_value());  // every worker busy again
}

// However many requests that signed on before keep coming, from however many
// addresses, every fourth worker handed on goes to a terminal not seen before.
TEST(SignOnQueue, KnownRequestsNeverStarveANewOne) {
  using Standing = SignOnHistory::Standing;
  auto standingOf = [](const ClientAddress& a, int) { return a == kA ? Standing::kNew : Standing::kSignedOn; };
  auto live = [](int) { return true; };
  SignOnQueue<int> q(1);
  for (int r = 1; r <= 3; ++r) q.push(100 + r, Standing::kSignedOn, r);
  q.push(kA, Standing::kNew, 0);
  std::vector<int> taken;
  for (int r = 4; r <= 12; ++r) {
    q.push(100 + r, Standing::kSignedOn, r);  // another known one, each time one is taken
    const auto t = q.next(standingOf, live);
    ASSERT_TRUE(t.has_value());
    taken.push_back(t->request);
    q.done(t->standing);
  }
  EXPECT_EQ(taken, (std::vector<int>{1, 2, 3, 0, 4, 5, 6, 7, 8}));
}

}  // namespace
}  // namespace signon
