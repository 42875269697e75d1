#include "webauth/webauth_kept_checks.h"

#include <gtest/gtest.h>

#include "webauth/webauth_server.h"

namespace webauth {
namespace {

TEST(KeptChecks, HoldsTheSamePasswordUntilItAges) {
  KeptChecks kept(50000, 16);
  EXPECT_FALSE(kept.holds("alice", "secret", 0));
  kept.keep("alice", "secret", 1000);
  EXPECT_TRUE(kept.holds("alice", "secret", 1000));
  EXPECT_TRUE(kept.holds("alice", "secret", 50999));
  EXPECT_FALSE(kept.holds("alice", "secret", 51000)) << "aged: a changed password counts";
  EXPECT_FALSE(kept.holds("alice", "other", 2000));
  EXPECT_FALSE(kept.holds("bob", "secret", 2000));
  // Name and password are not run together: "al" + "icesecret" is another sign-on.
  EXPECT_FALSE(kept.holds("al", "ice:secret", 2000));
}

// Kept as long as the service keeps checks by default, a password that was right a
// minute ago signs on no more without a new check: a changed password, or an account
// that can no longer sign on, counts within the minute.
TEST(KeptChecks, AtTheServicesDefaultACheckCountsNoLongerThanAMinute) {
  KeptChecks kept(kDefaultKeepSeconds * 1000LL, 16);
  kept.keep("alice", "before-the-change", 0);
  EXPECT_TRUE(kept.holds("alice", "before-the-change", 1000));
  EXPECT_FALSE(kept.holds("alice", "before-the-change", 60000));
}

TEST(KeptChecks, ANewPasswordReplacesTheKeptOne) {
  KeptChecks kept(50000, 16);
  kept.keep("alice", "old", 0);
  kept.keep("alice", "new", 10);
  EXPECT_FALSE(kept.holds("alice", "old", 20));
  EXPECT_TRUE(kept.holds("alice", "new", 20));
}

TEST(KeptChecks, KeepsNoneWithoutATimeAndStaysBounded) {
  KeptChecks none(0, 16);
  none.keep("alice", "secret", 0);
  EXPECT_FALSE(none.holds("alice", "secret", 0));

  KeptChecks kept(50000, 2);
  kept.keep("a", "1", 0);
  kept.keep("b", "2", 1);
  kept.keep("c", "3", 2);
  EXPECT_EQ(kept.size(), 2u);
  EXPECT_FALSE(kept.holds("a", "1", 3)) << "the oldest gives way";
  EXPECT_TRUE(kept.holds("c", "3", 3));
}

}  // namespace
}  // namespace webauth
