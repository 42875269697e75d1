// End-to-end tests of tlld under hostile load: idle connections and wrong-password
// floods from many loopback addresses must not keep the other terminals from signing
// on. The service runs as its own process (TlldSandbox) with the fake accounts; the
// load comes from LoadDriver. No test measures time: each asserts that a terminal IS
// served while the load goes on, with a generous wait as a guard against a hang.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "ntshim/registry/registry.h"
#include "tests/tlld/tlld_load.h"
#include "tests/tlld/tlld_sandbox.h"

namespace tlld::test {
namespace {

// How long a terminal waits for an answer before the test counts it as not served.
constexpr int kGuardMs = 20000;

class TlldLoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    box_ = std::make_unique<TlldSandbox>(
        TLLD_BINARY, std::string(KVT_FAKE_ACCOUNTS_SOURCE) + "/passdb", TLLD_CATALOGUE);
    ASSERT_FALSE(box_->dir().empty());
  }
  void TearDown() override { box_.reset(); }

  void start(std::vector<std::string> args = {}) {
    ASSERT_TRUE(box_->start(std::move(args)));
    port_ = box_->port();
  }
  static void set(const char* name, std::uint32_t value) {
    EXPECT_EQ(ntshim::regSetDword(ntshim::kTlldKey, name, value), ntshim::kRegOk);
  }

  // A whole sign-on of `account` (bob) from `from`: true when all its replies came.
  bool signsOn(const char* from, const char* password = "bob-secret-2", const char* account = "bob") {
    Terminal t(port_, from);
    if (!t.sendAnnounce() || t.readUntilDoneOrError(kGuardMs).size() != 2) return false;
    t.sendAuthentication(account, password);
    return t.readUntilDoneOrError(kGuardMs).size() == 9;
  }

  // Waits (bounded) until `ready` holds.
  template <class Ready>
  static bool waitUntil(Ready ready) {
    for (int i = 0; i < 400 && !ready(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return ready();
  }

  std::unique_ptr<TlldSandbox> box_;
  int port_ = 0;
};

// Connections that send nothing, from many addresses, more than the table holds and
// each opened again at once when it is closed: a terminal at another address still
// signs on, again and again.
TEST_F(TlldLoadTest, IdleConnectionsMakeRoomForATerminal) {
  set("MaxConnections", 40);
  start({"-T20"});
  LoadDriver load(port_);
  load.add(LoadDriver::Kind::kIdle, loopbackAddresses(1, 20), 3);
  load.start(std::chrono::seconds(60));
  // The table is full and the crowd keeps knocking.
  ASSERT_TRUE(waitUntil([&] { return load.connects() >= 120; }));
  for (const char* from : {"127.0.0.5", "127.0.0.6", "127.0.0.7"}) {
    SCOPED_TRACE(from);
    EXPECT_TRUE(signsOn(from));
  }
}

// As the table fills, connections that only wait give their place back soon, long
// before their wait (-T30) is over: those that have sent nothing, and those that
// announced and sent nothing more.
TEST_F(TlldLoadTest, WaitsShrinkAsTheTableFills) {
  // Room for the eight and for the sandbox's own probe of the port, which the service
  // may not have seen closed yet.
  set("MaxConnections", 9);
  start({"-T30"});
  for (const bool announce : {false, true}) {
    SCOPED_TRACE(announce);
    std::vector<std::unique_ptr<Terminal>> held;
    for (const auto& from : loopbackAddresses(announce ? 3 : 2, 8)) {
      held.push_back(std::make_unique<Terminal>(port_, from.c_str()));
      if (announce) {
        held.back()->sendAnnounce();
        ASSERT_EQ(held.back()->readUntilDoneOrError(kGuardMs).size(), 2u);
      }
    }
    for (const auto& t : held) ASSERT_TRUE(t->closedByPeer(kGuardMs));
  }
}

// The service raises its soft limit on open files to the hard one and holds as many
// connections as that allows, not as many as the soft limit it was started with.
TEST_F(TlldLoadTest, ConnectionsFollowTheOpenFileLimit) {
  box_->limitOpenFiles(64, 512);
  start({"-T60"});
  std::ifstream limits("/proc/" + std::to_string(box_->pid()) + "/limits");
  std::string line;
  while (std::getline(limits, line) && line.rfind("Max open files", 0) != 0) {
  }
  std::istringstream fields(line.substr(std::string("Max open files").size()));
  long soft = 0, hard = 0;
  fields >> soft >> hard;
  EXPECT_EQ(soft, 512);
  EXPECT_EQ(hard, 512);

  std::vector<std::unique_ptr<Terminal>> held;
  for (const auto& from : loopbackAddresses(5, 30))
    for (int i = 0; i < 5; ++i) held.push_back(std::make_unique<Terminal>(port_, from.c_str()));
  for (const auto& t : held) ASSERT_TRUE(t->sendAnnounce());
  for (const auto& t : held) ASSERT_EQ(t->read(kGuardMs).type, kReplyAnnounce);
}

// With one worker and slow password checks, an address that queues many sign-ons
// does not go before a terminal at another address: that one is taken in its turn,
// while most of the first address's still wait.
TEST_F(TlldLoadTest, WorkersTakeSignOnsInTurnByAddress) {
  set("WorkerThreads", 1);
  set("AddressFailuresBeforeDelay", 1000);  // no delays in this test
  box_->usePamSlowPasswordCheck("0.5");
  start();
  std::vector<std::unique_ptr<Terminal>> crowd;
  for (int i = 0; i < 6; ++i) {
    crowd.push_back(std::make_unique<Terminal>(port_, "127.0.0.2"));
    ASSERT_TRUE(crowd.back()->sendAuthentication("bob", "wrong"));
  }
  // Lets the crowd's sign-ons reach the service first (an order, not a measurement).
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  Terminal other(port_, "127.0.0.3");
  ASSERT_TRUE(other.sendAuthentication("bob", "bob-secret-2"));
  EXPECT_EQ(other.readUntilDoneOrError(kGuardMs).size(), 9u);
  int unanswered = 0;
  for (const auto& t : crowd) unanswered += !t->hasBytesWaiting();
  EXPECT_GE(unanswered, 3);
  for (const auto& t : crowd) EXPECT_EQ(t->read(kGuardMs).code, kErrBadUserOrPassword);
}

// A password that matches what the service keeps of an account (the one that signed
// it on last) earns no place in the queue: only the standing of the address it comes
// from does. With one worker and slow checks, bob's right password, sent from an
// address that never signed him on after sign-ons of terminals no better known, is
// checked after every one of them, in its turn.
TEST_F(TlldLoadTest, AMatchingPasswordWithoutStandingWaitsItsPlaceInTheQueue) {
  set("WorkerThreads", 1);
  set("AddressFailuresBeforeDelay", 1000);  // no delays in this test
  box_->usePamSlowPasswordCheck("0.3");
  const std::string log = box_->dir() + "/checks.log";
  box_->usePamCheckLog(log);
  start();
  ASSERT_TRUE(signsOn("127.0.0.9"));
  // Each from a /24 of its own, so none stands worse than the right password's.
  std::vector<std::unique_ptr<Terminal>> others;
  for (int i = 0; i < 5; ++i) {
    const std::string from = "127.0." + std::to_string(20 + i) + ".1";
    others.push_back(std::make_unique<Terminal>(port_, from.c_str()));
    ASSERT_TRUE(others.back()->sendAuthentication("carol", "wrong"));
  }
  // Lets the others' sign-ons reach the service first (an order, not a measurement).
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  Terminal right(port_, "127.0.30.1");
  ASSERT_TRUE(right.sendAuthentication("bob", "bob-secret-2"));
  EXPECT_EQ(right.readUntilDoneOrError(kGuardMs).size(), 9u);
  for (const auto& t : others) EXPECT_EQ(t->read(kGuardMs).code, kErrBadUserOrPassword);
  // The checks in the order they began: bob's first sign-on, the five, then bob's.
  std::vector<std::string> users;
  std::istringstream lines(readFile(log));
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("PAM_USER=", 0) == 0) users.push_back(line.substr(9));
  const std::vector<std::string> expected{"bob", "carol", "carol", "carol", "carol", "carol", "bob"};
  EXPECT_EQ(users, expected);
}

// After a few wrong passwords of an account from an address, that account's further
// sign-ons from there wait, longer with each failure, and get their answer when their
// turn comes. The delay falls on that address and account, and on the account's other
// addresses without standing (which are bounded with it), never on those that signed
// it on: the account signs on meanwhile from an address that signed it on before,
// another account from the same address (terminals behind one router) too, and the
// account from that address once the wait is over.
TEST_F(TlldLoadTest, FailuresDelayTheirAddressAndAccountOnly) {
  set("AddressFailuresBeforeDelay", 2);
  start();
  ASSERT_TRUE(signsOn("127.0.0.3"));  // its standing
  {
    Terminal first(port_, "127.0.0.2");
    for (int i = 0; i < 4; ++i) {
      ASSERT_TRUE(first.sendAuthentication("bob", "wrong"));
      ASSERT_EQ(first.read(kGuardMs).code, kErrBadUserOrPassword);
    }
  }
  // Four failures: the next sign-on of bob from there waits two seconds.
  Terminal waiting(port_, "127.0.0.2");
  ASSERT_TRUE(waiting.sendAuthentication("bob", "wrong"));
  EXPECT_TRUE(signsOn("127.0.0.3"));
  {
    Terminal carol(port_, "127.0.0.2");
    ASSERT_TRUE(carol.sendAuthentication("carol", "carol-secret-3"));
    EXPECT_EQ(carol.readUntilDoneOrError(kGuardMs).size(), 9u);
  }
  EXPECT_FALSE(waiting.hasBytesWaiting());
  EXPECT_EQ(waiting.read(kGuardMs).code, kErrBadUserOrPassword);
  EXPECT_TRUE(signsOn("127.0.0.2"));
}

// Connections that announce again and again, from many addresses of one network, fill
// the table: an announce is not a sign-on, so a terminal at another address still
// finds a place, and keeps it while it takes its time (a second and a half) before it
// sends its request.
TEST_F(TlldLoadTest, AnnouncingHoldsNoPlaceForEver) {
  set("MaxConnections", 40);
  start({"-T20"});
  LoadDriver load(port_);
  load.add(LoadDriver::Kind::kAnnounce, loopbackAddresses(1, 5), 8);
  load.announceEvery(300);
  load.start(std::chrono::seconds(60));
  ASSERT_TRUE(waitUntil([&] { return load.connects() >= 60; }));
  for (const char* from : {"127.0.0.5", "127.0.0.6", "127.0.0.7"}) {
    SCOPED_TRACE(from);
    Terminal t(port_, from);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ASSERT_TRUE(t.sendAnnounce());
    ASSERT_EQ(t.readUntilDoneOrError(kGuardMs).size(), 2u);
    t.sendAuthentication("bob", "bob-secret-2");
    EXPECT_EQ(t.readUntilDoneOrError(kGuardMs).size(), 9u);
  }
}

// With one worker and slow password checks, an address that signed on before (and
// did not fail) goes ahead of a crowd of addresses that fail, whose wrong passwords
// came first: it is served while most of theirs still wait. That holds whether the
// crowd has only failed or signed on before and then failed: standing is lost by
// failing.
struct CrowdCase {
  const char* name;
  bool crowdSignedOnBefore;
};
void PrintTo(const CrowdCase& c, std::ostream* out) { *out << c.name; }

class SignedOnAddressGoesFirst : public TlldLoadTest,
                                 public ::testing::WithParamInterface<CrowdCase> {};

TEST_P(SignedOnAddressGoesFirst, WhileTheFailingCrowdWaits) {
  set("WorkerThreads", 1);
  set("AddressFailuresBeforeDelay", 1000);  // no delays in this test
  box_->usePamSlowPasswordCheck("0.3");
  start();
  ASSERT_TRUE(signsOn("127.0.0.9"));
  const auto crowdAddresses = loopbackAddresses(4, 6);
  if (GetParam().crowdSignedOnBefore) {
    for (const auto& from : crowdAddresses) ASSERT_TRUE(signsOn(from.c_str()));
  }
  std::vector<std::unique_ptr<Terminal>> crowd;
  for (const auto& from : crowdAddresses) {
    crowd.push_back(std::make_unique<Terminal>(port_, from.c_str()));
    ASSERT_TRUE(crowd.back()->sendAuthentication("bob", "wrong"));
  }
  for (const auto& t : crowd) ASSERT_EQ(t->read(kGuardMs).code, kErrBadUserOrPassword);
  for (const auto& t : crowd) ASSERT_TRUE(t->sendAuthentication("bob", "wrong"));
  // Lets the crowd's sign-ons reach the service first (an order, not a measurement).
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(signsOn("127.0.0.9"));
  int unanswered = 0;
  for (const auto& t : crowd) unanswered += !t->hasBytesWaiting();
  EXPECT_GE(unanswered, 4);
  for (const auto& t : crowd) EXPECT_EQ(t->read(kGuardMs).code, kErrBadUserOrPassword);
}

INSTANTIATE_TEST_SUITE_P(Crowds, SignedOnAddressGoesFirst,
                         ::testing::Values(CrowdCase{"OnlyFailed", false},
                                           CrowdCase{"SignedOnBeforeThenFailed", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Sign-ons whose terminals went away while they waited for a worker cost no password
// check: with one worker and slow checks, ten wrong passwords sent and abandoned at
// once leave the service checking no more than the one it had begun.
TEST_F(TlldLoadTest, AbandonedSignOnsAreNotChecked) {
  set("WorkerThreads", 1);
  box_->usePamSlowPasswordCheck("0.5");
  box_->usePamCheckLog(box_->dir() + "/checks.log");
  start();
  for (const auto& from : loopbackAddresses(4, 10)) {
    Terminal t(port_, from.c_str());
    ASSERT_TRUE(t.sendAuthentication("bob", "wrong"));
  }
  // The service answers this one once it is through with what it took before. (Of
  // another account: a sign-on of bob from an address without standing for him would
  // wait with the abandoned ones, which are bounded as one source with it.)
  EXPECT_TRUE(signsOn("127.0.0.9", "carol-secret-3", "carol"));
  // carol's own sign-on is checked once: its announce does not ask PAM.
  EXPECT_GE(box_->pamChecksBegun(), 1);
  EXPECT_LE(box_->pamChecksBegun(), 3);
}

// Wrong passwords for one account looped from many addresses, with slow password
// checks and a single worker: terminals at other addresses that signed that account on
// before sign it on while the flood goes on.
TEST_F(TlldLoadTest, WrongPasswordFloodLeavesOtherAddressesServed) {
  set("WorkerThreads", 1);
  box_->usePamSlowPasswordCheck("0.3");
  start();
  for (const char* from : {"127.0.0.5", "127.0.0.6"}) ASSERT_TRUE(signsOn(from));  // their standing
  LoadDriver flood(port_);
  flood.add(LoadDriver::Kind::kWrongPassword, loopbackAddresses(4, 12), 8);
  flood.start(std::chrono::seconds(90));
  ASSERT_TRUE(waitUntil([&] { return flood.wrongAnswered() >= 3; }));
  for (const char* from : {"127.0.0.5", "127.0.0.6"}) {
    SCOPED_TRACE(from);
    EXPECT_TRUE(signsOn(from));
  }
  EXPECT_GT(flood.wrongAnswered(), 0);
}

// Behind one router: connections of the terminals' address that announce again and
// again, or send a request a byte at a time, hold none of its places while terminals
// of that address wait for one. The terminals sign on, one after the other.
TEST_F(TlldLoadTest, StrangersBehindARouterHoldNoPlaceATerminalNeeds) {
  set("MaxConnectionsPerAddress", 4);
  start({"-T20"});
  for (const auto kind : {LoadDriver::Kind::kAnnounce, LoadDriver::Kind::kSlowWrongPassword}) {
    SCOPED_TRACE(static_cast<int>(kind));
    LoadDriver load(port_);
    load.add(kind, {"127.0.0.2"}, 12, "alice");
    load.announceEvery(300);
    load.slowByteEvery(300);
    load.start(std::chrono::seconds(60));
    ASSERT_TRUE(waitUntil([&] { return load.connects() >= 12; }));
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(signsOn("127.0.0.2"));
  }
}

// Behind one router, connections that announced and now wait for their next request
// give their places at once to terminals there whose requests have come, and keep
// their connections: with every place of the address held by such connections,
// terminals there sign on one after the other, and each of the waiting connections is
// answered when it announces again.
TEST_F(TlldLoadTest, ConnectionsWaitingForARequestGiveTheirPlacesAtOnce) {
  set("MaxConnectionsPerAddress", 4);
  start({"-T60"});
  std::vector<std::unique_ptr<Terminal>> waiting;
  for (int i = 0; i < 4; ++i) {
    waiting.push_back(std::make_unique<Terminal>(port_, "127.0.0.2"));
    ASSERT_TRUE(waiting.back()->sendAnnounce());
    ASSERT_EQ(waiting.back()->readUntilDoneOrError(kGuardMs).size(), 2u) << i;
  }
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(signsOn("127.0.0.2")) << i;
  for (std::size_t i = 0; i < waiting.size(); ++i) {
    EXPECT_FALSE(waiting[i]->hasBytesWaiting()) << i << ": not closed";
    ASSERT_TRUE(waiting[i]->sendAnnounce());
    EXPECT_EQ(waiting[i]->readUntilDoneOrError(kGuardMs).size(), 2u) << i;
  }
}

// Behind one router, one account's signed-on connections hold at most half of the
// address's places: its sign-ons beyond that close its own connections that waited
// longest, never another account's, and a terminal of another account at that address
// is served while the account holder keeps its connections open.
TEST_F(TlldLoadTest, OneAccountHoldsAtMostHalfOfAnAddressPlaces) {
  set("MaxConnectionsPerAddress", 4);
  start({"-T60"});
  std::vector<std::unique_ptr<Terminal>> bobs;
  for (int i = 0; i < 4; ++i) {
    bobs.push_back(std::make_unique<Terminal>(port_, "127.0.0.2"));
    ASSERT_TRUE(bobs.back()->sendAuthentication("bob", "bob-secret-2"));
    ASSERT_EQ(bobs.back()->readUntilDoneOrError(kGuardMs).size(), 9u) << i;
  }
  // The two that waited longest made room for the third and the fourth.
  EXPECT_TRUE(bobs[0]->closedByPeer(kGuardMs));
  EXPECT_TRUE(bobs[1]->closedByPeer(kGuardMs));
  Terminal carol(port_, "127.0.0.2");
  ASSERT_TRUE(carol.sendAuthentication("carol", "carol-secret-3"));
  EXPECT_EQ(carol.readUntilDoneOrError(kGuardMs).size(), 9u);
  // bob's other two go on.
  for (int i = 2; i < 4; ++i) {
    ASSERT_TRUE(bobs[static_cast<std::size_t>(i)]->sendAnnounce());
    EXPECT_EQ(bobs[static_cast<std::size_t>(i)]->readUntilDoneOrError(kGuardMs).size(), 2u) << i;
  }
}

// Sign-ons waiting out their failure delay or their turn hold no place of their
// address: with room for two connections, four wrong passwords for another account
// from behind a router wait for their answers while a terminal there signs on, and
// are answered after it.
TEST_F(TlldLoadTest, DelayedSignOnsHoldNoPlaceOfTheirAddress) {
  set("MaxConnectionsPerAddress", 2);
  box_->usePamFailDelay();
  start();
  ASSERT_TRUE(signsOn("127.0.0.2"));
  std::vector<std::unique_ptr<Terminal>> guesses;
  for (int i = 0; i < 4; ++i) {
    guesses.push_back(std::make_unique<Terminal>(port_, "127.0.0.2"));
    ASSERT_TRUE(guesses.back()->sendAuthentication("carol", "wrong"));
  }
  EXPECT_TRUE(signsOn("127.0.0.2"));
  int unanswered = 0;
  for (const auto& t : guesses) unanswered += !t->hasBytesWaiting();
  EXPECT_GE(unanswered, 2);
  for (const auto& t : guesses) EXPECT_EQ(t->read(kGuardMs).code, kErrBadUserOrPassword);
}

}  // namespace
}  // namespace tlld::test
