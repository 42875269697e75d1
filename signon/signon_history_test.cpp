#include "signon/signon_history.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <optional>
#include <string>
#include <set>
#include <vector>


namespace signon {
namespace {

SignOnHistory::Policy smallPolicy() {
  SignOnHistory::Policy p;
  p.failuresBeforeDelay = 2;
  p.windowMs = 60000;
  p.firstDelayMs = 500;
  p.maxDelayMs = 2000;
  p.failureDelayMs = 0;  // answers at once, so the steps below read plainly
  p.failureDelaySpreadMs = 0;
  p.maxEntries = 4;
  p.maxPairsPerAccount = 2;
  return p;
}

constexpr std::uint32_t kA = 0x7f000002, kB = 0x7f000003, kS = 0x7f000009;

void fail(SignOnHistory& h, const ClientAddress& address, const std::string& account, long long nowMs) {
  SignOnHistory::Attempt a = h.begin(address, account, nowMs);
  h.failed(a, nowMs);
}

void succeed(SignOnHistory& h, const ClientAddress& address, const std::string& account, long long nowMs,
             const SignOnHistory::Mac* mac = nullptr) {
  SignOnHistory::Attempt a = h.begin(address, account, nowMs);
  h.succeeded(a, nowMs, mac);
}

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
      {"", kS, "bob", 0, 's', 0},
      {"no failure yet", kA, "bob", 0, 't', 0},
      {"", kA, "bob", 0, 'f', 0},
      {"one failure is free", kA, "bob", 5, 't', 5},
      {"", kA, "bob", 10, 'f', 0},
      {"the second delays, from its answer", kA, "bob", 20, 't', 510},
      {"another address without standing shares the account's back-off", kB, "bob", 20, 't', 510},
      {"an address that signed the account on is not delayed", kS, "bob", 20, 't', 20},
      {"another account behind the address is not delayed", kA, "ann", 20, 't', 20},
      {"the turn comes", kA, "bob", 510, 't', 510},
      {"", kA, "bob", 510, 'f', 0},
      {"the wait doubles", kA, "bob", 600, 't', 1510},
      {"", kA, "bob", 1510, 'f', 0},
      {"", kA, "bob", 3510, 'f', 0},
      {"up to its bound", kA, "bob", 3600, 't', 5510},
      {"forgotten a window after", kA, "bob", 3510 + 60000, 't', 3510 + 60000},
      {"", kA, "bob", 3510 + 60000, 'f', 0},
      {"counted afresh", kA, "bob", 3510 + 60001, 't', 3510 + 60001},
      {"", kA, "bob", 3510 + 60002, 'f', 0},
      {"delayed again", kA, "bob", 3510 + 60003, 't', 3510 + 60002 + 500},
      {"", kA, "bob", 3510 + 60100, 's', 0},
      // Behind a router the failures may be another's guesses: a success proves only
      // its own sign-on.
      {"a success lifts neither count nor wait", kA, "bob", 3510 + 60101, 't', 3510 + 60002 + 500},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    SCOPED_TRACE(s.nowMs);
    switch (s.event) {
      case 'f': fail(h, s.address, s.account, s.nowMs); break;
      case 's': succeed(h, s.address, s.account, s.nowMs); break;
      default: EXPECT_EQ(h.turn(s.address, s.account, s.nowMs), s.turn);
    }
  }
}

// A burst (every attempt of one pair sent at once, as soon as each may go) against a
// series (each sent once the answer to the one before has come): both begin their
// checks when the history gives them their turn; each check takes 50 ms, a failure's
// answer goes out at the time drawn when its check began. The burst gets no more
// checks than the series: the one in flight holds the rest, which go one at a time,
// each after the answer to the one before, and from the sixth on the back-off's wait
// after that.
TEST(SignOnHistory, ABurstWaitsItsTurnsAsASeriesDoes) {
  SignOnHistory::Policy policy;  // 5 before the delay, 2 s answers
  policy.failureDelaySpreadMs = 0;  // the same draws in both
  struct Check {
    SignOnHistory::Attempt attempt;
    long long endsMs;
  };
  // Runs `count` attempts of bob from kA, the last with the right password; `burst`:
  // all waiting from the start, else each sent when the one before is answered. The
  // times at which the checks began.
  auto run = [&](bool burst, int count) {
    SignOnHistory h(policy);
    std::vector<long long> began;
    std::vector<Check> inFlight;
    long long sentMs = 0;       // when the next one (of a series) is sent
    for (long long now = 0; static_cast<int>(began.size()) < count && now < 3600000; now += 10) {
      for (auto it = inFlight.begin(); it != inFlight.end();) {
        if (it->endsMs > now) {
          ++it;
          continue;
        }
        const bool right = static_cast<int>(began.size()) == count && it + 1 == inFlight.end();
        if (right) {
          h.succeeded(it->attempt, now);
        } else {
          h.failed(it->attempt, now);
          if (!burst) sentMs = std::max(now, it->attempt.failureAnswerMs);
        }
        it = inFlight.erase(it);
      }
      // A burst's waiting attempts all ask; the history gives the turn to one at a
      // time once its back-off holds.
      while (static_cast<int>(began.size()) < count && (burst || (inFlight.empty() && now >= sentMs)) &&
             h.turn(kA, "bob", now) <= now) {
        inFlight.push_back({h.begin(kA, "bob", now), now + 50});
        began.push_back(now);
        if (!burst) sentMs = LLONG_MAX;
      }
    }
    return began;
  };
  const std::vector<long long> burst = run(true, 100);
  const std::vector<long long> series = run(false, 100);
  ASSERT_EQ(burst.size(), 100u);
  // One checked at once; the back-off holds from the sixth on.
  EXPECT_EQ(std::count(burst.begin(), burst.end(), 0LL), 1);
  for (std::size_t i = 1; i < burst.size(); ++i) {
    SCOPED_TRACE(i);
    // Never ahead of the series, try for try.
    EXPECT_GE(burst[i], series[i]);
    // One at a time: the one before it had its answer, and from the sixth on a wait.
    const long long wait = i > static_cast<std::size_t>(policy.failuresBeforeDelay - 1)
                               ? policy.firstDelayMs : 0;
    EXPECT_GE(burst[i] - burst[i - 1], policy.failureDelayMs + wait);
  }
  // So a minute of it checks no more guesses than a minute of the series.
  const auto inAMinute = [](const std::vector<long long>& began) {
    return std::count_if(began.begin(), began.end(), [](long long t) { return t < 60000; });
  };
  EXPECT_LE(inAMinute(burst), inAMinute(series));
}

// An attempt counts while its check runs: a second one of the same pair sent meanwhile
// finds it counted, and stands as failing; a success, or an attempt withdrawn before
// any comparison of its password, counts no failure; a proven password is counted in
// flight as every other.
TEST(SignOnHistory, AnAttemptCountsFromTheStartOfItsCheck) {
  using Standing = SignOnHistory::Standing;
  SignOnHistory::Policy policy = smallPolicy();  // 2 before the delay, then 500 ms
  policy.failureDelayMs = 100;
  SignOnHistory h(policy);
  SignOnHistory::Attempt first = h.begin(kA, "bob", 0);
  EXPECT_EQ(h.standing(first, 0), Standing::kNew);  // itself left out
  EXPECT_EQ(h.standing(kA, "bob", 0), Standing::kFailing);
  EXPECT_EQ(h.standing(kA, "ann", 0), Standing::kFailing);  // its address is busy failing
  EXPECT_EQ(h.turn(kA, "ann", 0), 0);
  // One at a time: the next goes once the first would have had its answer.
  EXPECT_EQ(h.turn(kA, "bob", 0), 100);
  SignOnHistory::Attempt second = h.begin(kA, "bob", 100);
  EXPECT_EQ(h.turn(kA, "bob", 100), 200 + 500);  // two counted: the back-off holds
  const SignOnHistory::Mac right = h.mac("bob", "bob-secret");
  h.succeeded(first, 110, &right);
  h.withdrawn(second, 110);
  EXPECT_EQ(h.turn(kA, "bob", 120), 120);
  EXPECT_EQ(h.standing(kA, "bob", 120), Standing::kSignedOn);
  SignOnHistory::Attempt proven = h.begin(kA, "bob", 130);
  EXPECT_TRUE(h.proven(proven, right, 130));
  EXPECT_EQ(h.standing(proven, 130), Standing::kSignedOn);
  EXPECT_EQ(h.turn(kA, "bob", 130), 230) << "a proven password is counted in flight";
  h.failed(proven, 140);  // its password has changed since: a failure all the same
  EXPECT_EQ(h.standing(kA, "bob", 150), Standing::kFailing);
  EXPECT_EQ(h.turn(kA, "bob", 150), 230);  // one at a time, after its answer
  EXPECT_EQ(h.inFlight(), 0u);
}

// Every comparison of a sent password is an attempt: nothing is compared outside an
// attempt begun at its turn; a wrong password compared with the proven hash, or with
// anything kept, counts as a failure even when its client leaves before its check,
// while one dropped before any comparison counts nothing.
TEST(SignOnHistory, EveryComparisonOfAPasswordIsACountedAttempt) {
  SignOnHistory::Policy policy = smallPolicy();  // 2 failures before the back-off
  SignOnHistory h(policy);
  const SignOnHistory::Mac right = h.mac("bob", "bob-secret");
  succeed(h, kA, "bob", 0, &right);
  SignOnHistory::Attempt notBegun;
  notBegun.address = kB;
  notBegun.account = "bob";
  EXPECT_FALSE(h.proven(notBegun, right, 10)) << "no comparison outside an attempt";
  EXPECT_FALSE(h.compare(notBegun, [] { return std::optional<bool>(true); }));
  EXPECT_FALSE(notBegun.compared);
  // Nothing kept to compare with: nothing compared, and a drop counts nothing.
  SignOnHistory::Attempt nothingKept = h.begin(kB, "carol", 10);
  EXPECT_FALSE(h.proven(nothingKept, h.mac("carol", "guess"), 10));
  EXPECT_FALSE(h.compare(nothingKept, [] { return std::optional<bool>(); }));
  h.withdrawn(nothingKept, 10);
  EXPECT_EQ(h.standing(kB, "carol", 10), SignOnHistory::Standing::kNew);

  struct Case {
    const char* what;
    bool compare;  // compared before its client left
    bool proven;   // with the proven hash (else with a kept check)
    int failures;  // what the pair counts after it
  };
  const Case cases[] = {
      {"dropped before any comparison", false, false, 0},
      {"a wrong password compared with the proven hash, then dropped", true, true, 1},
      {"a wrong password compared with a kept check, then dropped", true, false, 1},
  };
  std::uint32_t address = 0x0a000001;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ++address;
    SignOnHistory::Attempt a = h.begin(address, "bob", 100);
    if (c.compare) {
      const bool matched = c.proven ? h.proven(a, h.mac("bob", "guess"), 100)
                                    : h.compare(a, [] { return std::optional<bool>(false); });
      EXPECT_FALSE(matched);
    }
    h.withdrawn(a, 100);
    // Failures below the back-off leave the turn at once but the pair failing.
    EXPECT_EQ(h.standing(address, "bob", 100) == SignOnHistory::Standing::kFailing, c.failures > 0);
  }
  // A wrong password compared with the proven hash and refused counts as every failure:
  // three from one address hold its back-off, and with the two compared above (from
  // addresses that, like it, never signed bob on) the account's shared back-off is at
  // its bound.
  for (int i = 0; i < 3; ++i) {
    SignOnHistory::Attempt a = h.begin(kB, "bob", 200);
    EXPECT_FALSE(h.proven(a, h.mac("bob", "guess" + std::to_string(i)), 200));
    h.failed(a, 200);
  }
  EXPECT_EQ(h.turn(kB, "bob", 200), 200 + policy.maxDelayMs);
  EXPECT_EQ(h.turn(kA, "bob", 200), 200) << "the address that signed bob on keeps its own turns";
  EXPECT_EQ(h.inFlight(), 0u);
}

TEST(SignOnHistory, StandingIsEarnedAndLostByBehaviour) {
  using Standing = SignOnHistory::Standing;
  SignOnHistory h(smallPolicy());
  EXPECT_EQ(h.standing(kA, 0), Standing::kNew);
  fail(h, kA, "bob", 0);
  EXPECT_EQ(h.standing(kA, 10), Standing::kFailing);
  EXPECT_EQ(h.standing(kA, 60000), Standing::kNew);  // failures a window old are forgotten
  succeed(h, kA, "ann", 20);
  EXPECT_EQ(h.standing(kA, 30), Standing::kSignedOn);
  fail(h, kA, "bob", 40);
  // The address failed last: it lost what the success gave it, and so did every
  // account not known there; the pair that signed on keeps its own standing, the pair
  // that failed is failing.
  EXPECT_EQ(h.standing(kA, 50), Standing::kFailing);
  EXPECT_EQ(h.standing(kA, "carl", 50), Standing::kFailing);
  EXPECT_EQ(h.standing(kA, "ann", 50), Standing::kSignedOn);
  EXPECT_EQ(h.standing(kA, "bob", 50), Standing::kFailing);
  succeed(h, kA, "bob", 60);
  EXPECT_EQ(h.standing(kA, "bob", 70), Standing::kSignedOn);
  fail(h, kA, "ann", 80);
  EXPECT_EQ(h.standing(kA, "ann", 90), Standing::kFailing);
  EXPECT_EQ(h.standing(kB, 50), Standing::kNew);
  // An address's success vouches for no other account there.
  succeed(h, kB, "ann", 100);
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
  succeed(h, kD, "carol", 0);
  fail(h, kA, "x1", 0);
  EXPECT_EQ(h.standing(kB, 10), Standing::kNew);
  fail(h, kC, "x2", 20);
  EXPECT_EQ(h.standing(kB, "bob", 30), Standing::kFailing);
  EXPECT_EQ(h.standing(kOther, "bob", 30), Standing::kNew);
  // An address there that signed on as another account earned nothing for this one.
  EXPECT_EQ(h.standing(kD, "bob", 30), Standing::kFailing);
  EXPECT_EQ(h.standing(kD, "carol", 30), Standing::kSignedOn);
  // A terminal there that signed on before keeps its standing.
  succeed(h, kB, "bob", 40);
  EXPECT_EQ(h.standing(kB, "bob", 50), Standing::kSignedOn);
  EXPECT_EQ(h.standing(kB, 50), Standing::kSignedOn);
  EXPECT_EQ(h.standing(0x7f000005, 20 + 60000), Standing::kNew);  // a window later
}

// No table that others fill forgets a guesser: 4 failures of bob from one address,
// then 4,300 successes of the attacker's own account from as many addresses (one of
// them the guesser's), or 4,300 unknown names from the guesser's own address, or
// failures from 4,300 other addresses; bob's count from there is still 4, and the
// next failure starts the back-off. The tables of successes stay bounded.
TEST(SignOnHistory, AGuessersCountSurvivesWhatOthersFillTheTablesWith) {
  constexpr std::uint32_t kGuesser = 0x0a000001;
  const struct {
    const char* what;
    void (*fill)(SignOnHistory&, long long);
  } cases[] = {
      {"successes of one account",
       [](SignOnHistory& h, long long now) {
         for (std::uint32_t a = 0; a < 4300; ++a) succeed(h, a == 7 ? kGuesser : 0x0b000000 + a, "carol", now);
       }},
      {"unknown names from the guesser's address",
       [](SignOnHistory& h, long long now) {
         for (int i = 0; i < 4300; ++i) fail(h, kGuesser, "no-such-" + std::to_string(i), now);
       }},
      {"failures from other addresses",
       [](SignOnHistory& h, long long now) {
         for (std::uint32_t a = 0; a < 4300; ++a) fail(h, 0x0c000000 + a, "bob", now);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SignOnHistory::Policy policy;  // 5 before the delay, 4,096 successes kept
    policy.failureDelayMs = 0;
    policy.failureDelaySpreadMs = 0;
    SignOnHistory h(policy);
    for (int i = 0; i < 4; ++i) fail(h, kGuesser, "bob", i);
    c.fill(h, 100);
    EXPECT_LE(h.pairs(), policy.maxPairsPerAccount + 1);
    EXPECT_LE(h.addresses(), policy.maxEntries);
    EXPECT_EQ(h.standing(kGuesser, "bob", 200), SignOnHistory::Standing::kFailing);
    fail(h, kGuesser, "bob", 200);
    EXPECT_GE(h.turn(kGuesser, "bob", 300), 200 + policy.firstDelayMs);
    // The flood made no one else wait.
    EXPECT_EQ(h.turn(kB, "ann", 300), 300);
  }
}

// Successes are kept in bounded tables that only successes fill: one account's pairs
// give way among themselves, so an account signing on from a crowd of addresses
// pushes out no other account's standing nor its proven password.
TEST(SignOnHistory, OneAccountsSuccessesPushOutOnlyItsOwn) {
  SignOnHistory h(smallPolicy());  // 4 pairs, 2 per account
  const SignOnHistory::Mac right = h.mac("bob", "bob-secret");
  succeed(h, kA, "bob", 0, &right);
  const SignOnHistory::Mac carols = h.mac("carol", "carol-secret");
  for (std::uint32_t a = 100; a < 200; ++a) succeed(h, a, "carol", a, &carols);
  EXPECT_LE(h.pairs(), 4u);
  EXPECT_EQ(h.standing(kA, "bob", 300), SignOnHistory::Standing::kSignedOn);
  SignOnHistory::Attempt again = h.begin(kB, "bob", 300);
  EXPECT_TRUE(h.proven(again, right, 300));
  h.withdrawn(again, 300);
}

// The keyed hash of the account's last success proves its password from any address,
// and only that: not a guess, not the same password for another account, not the
// password before a success without one or before a refusal of it, not once provenMs
// has passed. A proven password stands where its pair stands, as a guess would: where
// guessers keep the pair failing, it is failing too.
TEST(SignOnHistory, OnlyTheAccountsLastSuccessfulPasswordIsProven) {
  using Standing = SignOnHistory::Standing;
  SignOnHistory::Policy policy = smallPolicy();
  policy.provenMs = 1000;
  SignOnHistory h(policy);
  const SignOnHistory::Mac right = h.mac("bob", "bob-secret");
  const auto provenAt = [&h](std::uint32_t address, const std::string& account,
                             const SignOnHistory::Mac& mac, long long now) {
    SignOnHistory::Attempt a = h.begin(address, account, now);
    const bool proven = h.proven(a, mac, now);
    h.withdrawn(a, now);  // compared: it counts as a failure
    return proven;
  };
  EXPECT_FALSE(provenAt(kB, "bob", right, 0));
  succeed(h, kA, "bob", 0, &right);
  EXPECT_FALSE(provenAt(kB, "bob", h.mac("bob", "bob-secreT"), 10));
  EXPECT_FALSE(provenAt(kB, "bo", h.mac("bo", "bbob-secret"), 10));
  EXPECT_FALSE(provenAt(kB, "ann", h.mac("ann", "bob-secret"), 10));
  // Proven at another address, where guessers keep bob's pair failing: it stands
  // with them, as any sign-on of the pair does.
  for (int i = 0; i < 5; ++i) fail(h, kB, "bob", 20 + i);
  EXPECT_EQ(h.standing(kB, "bob", 30), Standing::kFailing);
  SignOnHistory::Attempt owner = h.begin(kB, "bob", 30);
  EXPECT_TRUE(h.proven(owner, right, 30));
  EXPECT_EQ(h.standing(owner, 30), Standing::kFailing) << "a matching password earns no standing";
  h.succeeded(owner, 40, &right);
  EXPECT_FALSE(provenAt(kA, "bob", right, 1040)) << "provenMs passed";
  succeed(h, kA, "bob", 1100, &right);
  succeed(h, kA, "bob", 1200);
  EXPECT_FALSE(provenAt(kA, "bob", right, 1300)) << "a success without it came between";
  succeed(h, kA, "bob", 1400, &right);
  SignOnHistory::Attempt refused = h.begin(kB, "bob", 1500);
  EXPECT_TRUE(h.proven(refused, right, 1500));
  h.failed(refused, 1500);  // changed meanwhile
  SignOnHistory::Attempt after = h.begin(kA, "bob", 1600);
  EXPECT_FALSE(h.proven(after, right, 1600));
  h.withdrawn(after, 1600);
}

// Every attempt's failure delay is drawn afresh from the same range, whoever it is
// for and whatever is refused: the history knows no names, so an unknown name's
// attempt draws as a wrong password's does, and no answer copies another's.
TEST(SignOnHistory, EveryFailureDelayIsDrawnAfresh) {
  SignOnHistory::Policy policy;  // 2 s and up to a quarter more
  SignOnHistory h(policy);
  std::set<long long> drawn;
  for (int i = 0; i < 200; ++i) {
    SignOnHistory::Attempt a = h.begin(0x0d000000 + i, i % 2 == 0 ? "bob" : "no-such-user", 1000);
    const long long delay = a.failureAnswerMs - 1000;
    EXPECT_GE(delay, policy.failureDelayMs);
    EXPECT_LE(delay, policy.failureDelayMs + policy.failureDelayMs / 4);
    drawn.insert(delay);
    h.failed(a, 1000);
  }
  EXPECT_GT(drawn.size(), 50u);
}

// Checks that waited for a worker past their drawn answer time are answered no sooner
// than their start on the worker plus the longest check lately: a cheap check (an
// unknown name's, say, were it cheaper) and a costly one started together are
// answered together. The longest check is forgotten once two minutes pass without it.
TEST(SignOnHistory, NoChecksOwnCostShowsInItsAnswer) {
  SignOnHistory::Policy policy = smallPolicy();
  policy.failureDelayMs = 100;
  SignOnHistory h(policy);
  SignOnHistory::Attempt cheap = h.begin(kA, "bob", 0);
  SignOnHistory::Attempt costly = h.begin(kB, "no-such-name", 0);
  EXPECT_EQ(h.answerAt(cheap, 0, 20), 100) << "within its drawn time: the drawn time";
  h.checkTook(1000, 1010);
  h.failed(cheap, 1010);
  h.checkTook(1000, 1300);
  h.failed(costly, 1300);
  EXPECT_EQ(h.answerAt(cheap, 1000, 1010), 1300);
  EXPECT_EQ(h.answerAt(costly, 1000, 1300), 1300);
  SignOnHistory::Attempt later = h.begin(kA, "ann", 200000);
  h.checkTook(200000, 200010);
  EXPECT_EQ(h.answerAt(later, 200000, 200010), 200100) << "the long check is forgotten";
}

// Workers finish out of order: a check of an earlier minute that comes back after one
// of a later minute neither forgets the longer one nor moves the minutes back.
TEST(SignOnHistory, TheLongestCheckSurvivesResultsOutOfOrder) {
  SignOnHistory::Policy policy = smallPolicy();
  policy.failureDelayMs = 100;
  SignOnHistory h(policy);
  SignOnHistory::Attempt a = h.begin(kA, "bob", 61000);
  h.checkTook(59000, 60100);  // 1,100 ms, ended in the second minute
  h.checkTook(59990, 59995);  // 5 ms, ended in the first, handed back later
  EXPECT_EQ(h.answerAt(a, 61000, 61000), 62100);
  h.checkTook(119000, 119010);  // the next minute: the long one is still of the last two
  EXPECT_EQ(h.answerAt(a, 119000, 119010), 120100);
  h.checkTook(180000, 180010);
  EXPECT_EQ(h.answerAt(a, 180000, 180010), 180010) << "forgotten two minutes on";
  h.failed(a, 180010);
}

// Sources in every family: an IPv6 client is its /64 (whatever address of it it
// takes), whose network is its /48, as an IPv4 address's is its /24; a device is a
// network of its own.
TEST(SignOnHistory, AnIPv6ClientIsItsSlash64WithItsSlash48AsNetwork) {
  const auto at = [](const char* text) { return ClientAddress::fromText(text); };
  struct Case {
    const char* a;
    const char* b;
    bool sameSource;
    bool sameNetwork;
  };
  const Case cases[] = {
      {"2001:db8:1:2::10", "2001:db8:1:2:ffff::1", true, true},
      {"2001:db8:1:2::10", "2001:db8:1:3::10", false, true},
      {"2001:db8:1:2::10", "2001:db8:2:2::10", false, false},
      {"2001:db8:1:2::10", "2001:0db8:0001:0002:0:0:0:0010", true, true},
      {"192.0.2.7", "192.0.2.200", false, true},
      {"192.0.2.7", "192.0.3.7", false, false},
      {"::ffff:192.0.2.7", "192.0.2.7", true, true},
      {"192.0.2.7", "::ffff:c000:207:0", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " " + c.b);
    EXPECT_EQ(at(c.a) == at(c.b), c.sameSource);
    EXPECT_EQ(at(c.a).network() == at(c.b).network(), c.sameNetwork);
  }
  EXPECT_EQ(at("2001:db8:1:2:aaaa:bbbb:cccc:dddd").text(), "2001:db8:1:2::/64");
  EXPECT_EQ(at("192.0.2.7").text(), "192.0.2.7");
  std::array<std::uint8_t, 16> id{};
  id[0] = 1;
  EXPECT_EQ(ClientAddress::device(id).network(), ClientAddress::device(id));
  id[15] = 1;
  EXPECT_FALSE(ClientAddress::device(id).network() == ClientAddress::device(std::array<std::uint8_t, 16>{1}));

  // Two addresses of one /64 share every count: the back-off of one falls on the
  // other, and its failures make the other failing.
  using Standing = SignOnHistory::Standing;
  SignOnHistory h(smallPolicy());  // 2 failures before the back-off
  succeed(h, at("2001:db8:9:1::1"), "bob", 0);
  fail(h, at("2001:db8:1:2::1"), "bob", 0);
  fail(h, at("2001:db8:1:2::2"), "bob", 0);
  EXPECT_GT(h.turn(at("2001:db8:1:2::3"), "bob", 10), 10) << "the back-off of the /64";
  EXPECT_EQ(h.standing(at("2001:db8:1:2::3"), "bob", 10), Standing::kFailing);
  EXPECT_EQ(h.standing(at("2001:db8:1:2::3"), "ann", 10), Standing::kFailing);
  EXPECT_EQ(h.standing(at("2001:db8:1:3::1"), "bob", 10), Standing::kNew) << "another /64";
  // Another /64 keeps its own turns only with standing for the account: one that
  // signed bob on does, any other shares the account's back-off.
  EXPECT_EQ(h.turn(at("2001:db8:9:1::5"), "bob", 10), 10) << "a /64 that signed bob on";
  EXPECT_GT(h.turn(at("2001:db8:1:3::1"), "bob", 10), 10) << "a /64 without standing";
  // The neighbour rule reads the /48: two failing /64s of it make a fresh one of it
  // failing, never one of another /48.
  fail(h, at("2001:db8:1:4::1"), "bob", 20);
  EXPECT_EQ(h.standing(at("2001:db8:1:5::1"), "bob", 30), Standing::kFailing);
  EXPECT_EQ(h.standing(at("2001:db8:1:5::1"), 30), Standing::kFailing);
  EXPECT_EQ(h.standing(at("2001:db8:2:5::1"), "bob", 30), Standing::kNew);
}

// An attempt that ends without a wrong password, signed on or with no verdict, names
// the sign-ons parked behind it (its bound source and account) through one call,
// whichever the ending; one that counted as a failure after all (its password was
// compared with something kept) or was not open names none.
TEST(SignOnHistory, AnAttemptEndedWithoutAWrongPasswordNamesThoseParkedBehindIt) {
  SignOnHistory::Policy policy = smallPolicy();
  policy.failureDelayMs = 100;  // an attempt in flight holds the next until then
  SignOnHistory h(policy);
  succeed(h, kS, "bob", 0);
  struct Case {
    const char* what;
    std::uint32_t address;
    SignOnHistory::Ending how;
    bool compared;
    bool parked;
    ClientAddress source;
  };
  const Case cases[] = {
      {"signed on without standing", kA, SignOnHistory::Ending::kSignedOn, false, true, ClientAddress::anywhere()},
      {"no verdict without standing", kB, SignOnHistory::Ending::kNoVerdict, false, true, ClientAddress::anywhere()},
      {"no verdict with standing", kS, SignOnHistory::Ending::kNoVerdict, false, true, ClientAddress(kS)},
      {"signed on with standing", kS, SignOnHistory::Ending::kSignedOn, false, true, ClientAddress(kS)},
      {"compared, then no verdict", kB, SignOnHistory::Ending::kNoVerdict, true, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SignOnHistory::Attempt a = h.begin(c.address, "bob", 10);
    EXPECT_GT(h.turn(c.address, "bob", 10), 10) << "held behind it";
    if (c.compared) {
      EXPECT_FALSE(h.compare(a, [] { return std::optional<bool>(false); }));
    }
    const std::optional<SignOnHistory::Parked> parked = h.ended(a, c.how, 10);
    ASSERT_EQ(parked.has_value(), c.parked);
    if (parked) {
      EXPECT_EQ(parked->source, c.source);
      EXPECT_EQ(parked->account, "bob");
      EXPECT_EQ(h.turn(c.address, "bob", 10), 10) << "those behind it may go now";
    }
    EXPECT_FALSE(h.ended(a, c.how, 10)) << "ended once";
  }
  EXPECT_EQ(h.inFlight(), 0u);
}

// However many addresses or networks guessers take, an account's sign-ons from
// addresses without standing get at most the checks one address gets: forty guessers
// send wrong passwords for bob for 30 s, as soon as each may go, each from a new
// address (of one /24, each of a new /24, of one /64's /48 each a new /64, each of a
// new /48); every check takes 50 ms. They begin no more checks than one address sending
// them one after the other; a right password sent from yet another new address once
// that bound is spent waits its turn with theirs (it is not checked now); meanwhile
// the address that signed bob on, and the device that did, sign on at once each
// second, and another account's sign-ons are not delayed.
// 2001:db8:hi:lo::1, a client of the /64 2001:db8:hi:lo::/64.
ClientAddress v6Client(unsigned hi, unsigned lo) {
  char text[64];
  std::snprintf(text, sizeof text, "2001:db8:%x:%x::1", hi, lo);
  return ClientAddress::fromText(text);
}

TEST(SignOnHistory, ACrowdOfAddressesGetsTheChecksOfOne) {
  SignOnHistory::Policy policy;  // 5 before the delay, 2 s answers
  policy.failureDelaySpreadMs = 0;
  constexpr std::uint32_t kOwner = 0xc6336401;  // 198.51.100.1
  std::array<std::uint8_t, 16> id{};
  id[0] = 7;
  const ClientAddress device = ClientAddress::device(id);
  struct Crowd {
    const char* what;
    ClientAddress (*address)(unsigned n);  // the address of the n-th guess
  };
  const Crowd crowds[] = {
      {"one address", [](unsigned) { return ClientAddress(0xcb007101u); }},
      {"new addresses of one /24", [](unsigned n) { return ClientAddress(0xcb007100u + 1 + n % 254); }},
      {"each of a new /24", [](unsigned n) { return ClientAddress(0x0a000001u + (n << 8)); }},
      {"new /64s of one /48", [](unsigned n) { return v6Client(1, n); }},
      {"each of a new /48", [](unsigned n) { return v6Client(n + 2, 0); }},
  };
  const auto run = [&](const Crowd& crowd, std::size_t* ownerSignOns) {
    SignOnHistory h(policy);
    succeed(h, kOwner, "bob", 0);
    succeed(h, device, "bob", 0);
    struct Check {
      SignOnHistory::Attempt attempt;
      long long endsMs;
    };
    std::vector<Check> inFlight;
    unsigned guesses = 0;
    for (long long now = 1; now < 30000; now += 10) {
      std::erase_if(inFlight, [&](Check& c) {
        if (c.endsMs > now) return false;
        h.failed(c.attempt, now);
        return true;
      });
      // Forty guessers: one waits for every one in flight, each with a new address.
      while (inFlight.size() < 40 && h.turn(crowd.address(guesses), "bob", now) <= now) {
        inFlight.push_back({h.begin(crowd.address(guesses), "bob", now), now + 50});
        ++guesses;
      }
      if (now % 1000 == 1) {
        for (const ClientAddress& owner : {ClientAddress(kOwner), device}) {
          EXPECT_EQ(h.turn(owner, "bob", now), now) << crowd.what;
          succeed(h, owner, "bob", now);
          ++*ownerSignOns;
        }
        EXPECT_EQ(h.turn(crowd.address(guesses + 1000), "ann", now), now) << crowd.what;
      }
    }
    // The bound is spent: the right password from yet another new address waits.
    EXPECT_GT(h.turn(crowd.address(guesses + 5000), "bob", 30000), 30000) << crowd.what;
    return guesses;
  };
  std::size_t ownerSignOns = 0;
  const unsigned oneAddress = run(crowds[0], &ownerSignOns);
  EXPECT_LT(oneAddress, 20u);  // a series: 2 s answers, then the back-off
  for (const Crowd& crowd : crowds) {
    SCOPED_TRACE(crowd.what);
    EXPECT_LE(run(crowd, &ownerSignOns), oneAddress);
  }
  EXPECT_EQ(ownerSignOns, 6u * 2 * 30);
}

// Requests in turn by address within a standing; standings in their order, those of
// failing addresses never holding more than their share of the workers; a request
// whose terminal is gone is skipped.
}  // namespace
}  // namespace signon
