#include "webauth/webauth_refusal_tally.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace webauth {
namespace {

using Lines = std::vector<std::string>;

// A flood writes the first refusal of each cause and address at once and the rest of
// its minute as one line; a quiet minute ends the sum; beyond the bound, addresses are
// summed together.
TEST(RefusalTally, AFloodWritesALineAMinutePerCauseAndAddress) {
  RefusalTally tally(2, 60000);
  EXPECT_EQ(tally.count("bad name", "a", "x1", 0).size(), 1u);
  EXPECT_EQ(tally.count("bad header", "a", "x2", 0).size(), 1u);  // another cause
  for (int i = 0; i < 1000; ++i) EXPECT_TRUE(tally.count("bad name", "a", "x" + std::to_string(i), 10 + i).empty());
  EXPECT_EQ(tally.count("bad name", "b", "y", 20).size(), 1u) << "beyond the bound: other addresses";
  EXPECT_TRUE(tally.count("bad name", "c", "z", 30).empty()) << "summed with the other addresses";
  EXPECT_TRUE(tally.due(59999).empty());
  EXPECT_EQ(tally.nextDueMs(59999), 60000);
  const Lines sums = tally.due(60020);
  ASSERT_EQ(sums.size(), 2u);
  EXPECT_EQ(sums[0], "1000 more sign-on(s) from a refused in the last minute: bad name (the latest: x999)");
  EXPECT_EQ(sums[1], "1 more sign-on(s) from other addresses refused in the last minute: bad name (the latest: z)");
  // A quiet minute: the next refusal is written at once again.
  EXPECT_TRUE(tally.due(120020).empty());
  EXPECT_EQ(tally.count("bad name", "a", "x", 120030).size(), 1u);
}

}  // namespace
}  // namespace webauth
