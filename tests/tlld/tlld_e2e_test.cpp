// End-to-end tests of tlld: the service runs as its own process on a free loopback
// port (KVT_TLLD_PORT) with the fake accounts of tests/fixtures/accounts, and a small
// terminal speaks the protocol to it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <thread>
#include <utility>

#include "loginsvc/tll_messages.h"
#include "loginsvc/tll_server.h"
#include "ntshim/eventlog/eventlog.h"
#include "ntshim/acl/file_acl.h"
#include "tests/tlld/tlld_load.h"
#include "tests/tlld/tlld_sandbox.h"

namespace tlld::test {
namespace {

class TlldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    box_ = std::make_unique<TlldSandbox>(
        TLLD_BINARY, std::string(KVT_FAKE_ACCOUNTS_SOURCE) + "/passdb", TLLD_CATALOGUE);
    ASSERT_FALSE(box_->dir().empty());
    dir_ = box_->dir();
    tessel_ = box_->tessel();
  }
  void TearDown() override { box_.reset(); }

  void start(std::vector<std::string> args = {}) {
    ASSERT_TRUE(box_->start(std::move(args)));
    port_ = box_->port();
  }
  // Starts a service that is expected to end during start-up; its exit code.
  int startFails(std::vector<std::string> args = {}) {
    box_->start(std::move(args));
    return box_->waitExit();
  }
  int stop() { return box_->stop(); }

  std::vector<ntshim::EventRecord> events() {
    std::vector<ntshim::EventRecord> records;
    EXPECT_EQ(ntshim::readEvents("tlld", records), 0);
    return records;
  }
  int countEvents(int message) {
    int n = 0;
    for (const auto& r : events()) n += r.eventId == static_cast<std::uint32_t>(message);
    return n;
  }

  // Signs bob on and expects the one reply of a failure inside the service.
  void expectSystemError(Terminal& t) {
    const auto r = signOn(t, "bob", "bob-secret-2");
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].type, kReplyError);
    EXPECT_EQ(r[0].code, kErrSystem);
  }

  std::vector<Reply> signOn(Terminal& t, const std::string& user, const std::string& password,
                            const std::string& newPassword = "") {
    t.sendAnnounce();
    const auto announce = t.readUntilDoneOrError();
    EXPECT_EQ(announce.size(), 2u);
    t.sendAuthentication(user, password, newPassword);
    return t.readUntilDoneOrError();
  }

  std::unique_ptr<TlldSandbox> box_;
  std::string dir_, tessel_;
  int port_ = 0;
};

TEST_F(TlldTest, SignOnAnswersIdsEnvironmentAndMountsInOrder) {
  start();
  Terminal t(port_);
  ASSERT_TRUE(t.connected());
  ASSERT_TRUE(t.sendAnnounce());
  const Reply announce = t.read();
  EXPECT_EQ(announce.type, kReplyAnnounce);
  EXPECT_EQ(announce.code, 2);
  ASSERT_EQ(announce.body.size(), 4u);
  EXPECT_NE(t.seed(), 0u);
  EXPECT_EQ(t.read().type, kReplyDone);

  ASSERT_TRUE(t.sendAuthentication("bob", "bob-secret-2"));
  const auto r = t.readUntilDoneOrError();
  ASSERT_EQ(r.size(), 9u);
  EXPECT_EQ(r[0].type, kReplyIdPosix);
  EXPECT_EQ(r[0].word(0), 2002u);
  EXPECT_EQ(r[0].word(4), 2000u);
  const std::vector<std::vector<std::string>> env = {
      {"USER", "bob"}, {"GROUP", "kvtuser"}, {"LANG", "DE_DE"}, {"KVT_FST_USERNAME", "BOB"}};
  for (std::size_t i = 0; i < env.size(); ++i) {
    EXPECT_EQ(r[1 + i].type, kReplyEnvSet);
    EXPECT_EQ(r[1 + i].texts(), env[i]);
  }
  EXPECT_EQ(r[5].type, kReplyMount);
  EXPECT_EQ(r[5].code, kMountRfs);
  EXPECT_EQ(r[5].texts(), (std::vector<std::string>{"", "/tessel/userbase/home/bob", "HOME"}));
  EXPECT_EQ(r[6].code, kMountTftp);
  EXPECT_EQ(r[6].texts(), (std::vector<std::string>{"server-lo", "/tessel/userbase/users",
                                                    "KVT_USERCONFIG_SERVER"}));
  EXPECT_EQ(r[7].code, kMountTftp);
  EXPECT_EQ(r[7].texts(),
            (std::vector<std::string>{"server-lo", "/tessel/prodbase", "KVT_PROD_SYSDEFAULTS"}));
  EXPECT_EQ(r[8].type, kReplyDone);

  // Both folders exist with their lists: KVTUser may read the configuration folder only.
  std::vector<ntshim::AclEntry> home, users;
  ASSERT_EQ(ntshim::readAccessList(tessel_ + "/userbase/home/bob", false, home), 0);
  ASSERT_EQ(ntshim::readAccessList(tessel_ + "/userbase/users/bob", false, users), 0);
  auto has = [](const std::vector<ntshim::AclEntry>& l, bool group, unsigned id) {
    for (const auto& e : l)
      if (e.who.isGroup == group && e.who.id == id) return true;
    return false;
  };
  EXPECT_TRUE(has(home, false, 2002));
  EXPECT_TRUE(has(users, false, 2002));
  EXPECT_TRUE(has(users, true, 2101));
  EXPECT_FALSE(has(home, true, 2101));
  EXPECT_TRUE(has(home, true, 2100));

  // The same connection signs on again: same ids, nothing new stored, no uid used.
  t.sendAuthentication("bob", "bob-secret-2");
  const auto again = t.readUntilDoneOrError();
  ASSERT_EQ(again.size(), 9u);
  EXPECT_EQ(again[0].word(0), 2002u);
  std::uint32_t next = 0;
  EXPECT_EQ(ntshim::regQueryDword(ntshim::kTlldKey, "nextUID", next), ntshim::kRegOk);
  EXPECT_EQ(next, 5000u);
  EXPECT_EQ(stop(), 0);
}

TEST_F(TlldTest, SignOnWithoutAnnounceReadsPlainData) {
  start();
  Terminal t(port_);
  t.sendAuthentication("carol", "carol-secret-3");
  const auto r = t.readUntilDoneOrError();
  ASSERT_EQ(r.size(), 9u);
  EXPECT_EQ(r[0].word(0), 2003u);
  EXPECT_EQ(r[0].word(4), 2101u);
}

struct RefusedCase {
  const char* user;
  const char* password;
  int code;
};

// A terminal that shuts its sending side after its request still gets the answer: a
// sign-on, a refused one, and an announce.
TEST_F(TlldTest, RequestFollowedByAHalfCloseIsAnswered) {
  start();
  {
    Terminal t(port_);
    ASSERT_TRUE(t.sendAuthentication("bob", "bob-secret-2"));
    ASSERT_EQ(::shutdown(t.fd(), SHUT_WR), 0);
    EXPECT_EQ(t.readUntilDoneOrError().size(), 9u);
    EXPECT_TRUE(t.closedByPeer());
  }
  {
    Terminal t(port_);
    ASSERT_TRUE(t.sendAuthentication("bob", "wrong"));
    ASSERT_EQ(::shutdown(t.fd(), SHUT_WR), 0);
    EXPECT_EQ(t.read().code, kErrBadUserOrPassword);
  }
  {
    Terminal t(port_);
    ASSERT_TRUE(t.sendAnnounce());
    ASSERT_EQ(::shutdown(t.fd(), SHUT_WR), 0);
    EXPECT_EQ(t.readUntilDoneOrError().size(), 2u);
  }
}

// A name no account has, and one in neither group, are answered as a wrong password
// is, after the same failure delay: a sign-on sent after them is answered first.
TEST_F(TlldTest, UnknownNamesWaitAsWrongPasswordsDo) {
  box_->usePamFailDelay();
  start();
  for (const char* name : {"no-such-user", "mallory"}) {
    SCOPED_TRACE(name);
    Terminal unknown(port_, "127.0.0.2");
    ASSERT_TRUE(unknown.sendAuthentication(name, "guess"));
    Terminal t(port_, "127.0.0.3");
    EXPECT_EQ(signOn(t, "bob", "bob-secret-2").size(), 9u);
    EXPECT_FALSE(unknown.hasBytesWaiting());
    EXPECT_EQ(unknown.read().code, kErrBadUserOrPassword);
  }
}

TEST_F(TlldTest, RefusedSignOnsKeepTheConnection) {
  start();
  const RefusedCase cases[] = {
      {"bob", "wrong", kErrBadUserOrPassword},
      {"mallory", "mallory-secret-4", kErrBadUserOrPassword},  // not in KVTUser
      {"alice", "alice-secret-1", kErrBadUserOrPassword},      // KVTAdmin only
      {"nobody", "x", kErrBadUserOrPassword},
      {"bo b", "x", kErrBadUserOrPassword},
      {"bob:x", "x", kErrBadUserOrPassword},
      {"dom\\bob", "bob-secret-2", kErrBadUserOrPassword},     // backslash is refused
      {"abcdefghijklmnopqrstu", "x", kErrBadUserOrPassword},   // longer than 20
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user);
    Terminal one(port_);
    const auto r = signOn(one, c.user, c.password);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].type, kReplyError);
    EXPECT_EQ(r[0].code, c.code);
    ASSERT_EQ(r[0].body.size(), 17u);  // 16 zero bytes and an empty text
    // The connection stays open for the next request.
    one.sendAnnounce();
    EXPECT_EQ(one.read().type, kReplyAnnounce);
  }
}

TEST_F(TlldTest, FailedSignOnsPerConnectionAreBounded) {
  start();
  Terminal t(port_);
  for (int i = 0; i < 5; ++i) {
    t.sendAuthentication("bob", "wrong");
    EXPECT_EQ(t.read().code, kErrBadUserOrPassword);
  }
  EXPECT_TRUE(t.closedByPeer());
}

struct MalformedCase {
  const char* name;
  std::vector<std::uint8_t> bytes;
  int code;
  bool closes;
  // The request left data unread: it is read as the next header (here, with the
  // announce sent after it, as a client's that is no terminal's).
  bool dataIsNextHeader = false;
};

std::vector<std::uint8_t> concat(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(TlldTest, MalformedRequestsGetTheirErrorCode) {
  start({"-T2"});
  const MalformedCase cases[] = {
      {"unknown major", Terminal::header(5, 2, 0), kErrInvalidRequest, false},
      {"announce minor", Terminal::header(0, 3, 0), kErrInvalidMinor, false},
      {"authentication minor", Terminal::header(1, 3, 0), kErrInvalidMinor, false},
      {"not a terminal", Terminal::header(0, 2, 0, 2), kErrNotTerminal, true},
      {"announce with data", concat(Terminal::header(0, 2, 1), {0x55}), kErrInvalidLength, false,
       true},
      {"data too short", concat(Terminal::header(1, 1, 2), {'a', 0}), kErrInvalidLength, false,
       true},
      {"data too long", concat(Terminal::header(1, 1, 257), std::vector<std::uint8_t>(257, 'x')),
       kErrInvalidLength, false, true},
      {"oversized length", concat(Terminal::header(1, 1, 0xFFFF), std::vector<std::uint8_t>(0xFFFF, 1)),
       kErrInvalidLength, false, true},
      {"announce minor with data", concat(Terminal::header(0, 3, 1), {0x55}), kErrInvalidMinor,
       false, true},
      {"no NUL", concat(Terminal::header(1, 1, 5), {'b', 'o', 'b', 'p', 'w'}), kErrCorruptedData, true},
      {"password without NUL", concat(Terminal::header(1, 1, 5), {'b', 'o', 'b', 0, 'p'}),
       kErrCorruptedData, true},
      {"short header", {1, 1, 0, 1, 0, 0}, kErrInvalidLength, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Terminal t(port_);
    ASSERT_TRUE(t.sendRaw(c.bytes));
    const Reply r = t.read();
    EXPECT_EQ(r.type, kReplyError);
    EXPECT_EQ(r.code, c.code);
    if (c.closes) {
      EXPECT_TRUE(t.closedByPeer());
    } else if (c.dataIsNextHeader) {
      t.sendAnnounce();
      const Reply next = t.read();
      EXPECT_EQ(next.type, kReplyError);
      EXPECT_EQ(next.code, kErrNotTerminal);
      EXPECT_TRUE(t.closedByPeer());
    } else {
      t.sendAnnounce();
      EXPECT_EQ(t.read().type, kReplyAnnounce);
      EXPECT_EQ(t.read().type, kReplyDone);
    }
  }
  // An announce whose data is an announce: both are answered, the second as a request
  // of its own.
  {
    Terminal t(port_);
    ASSERT_TRUE(t.sendRaw(concat(Terminal::header(0, 2, 22), Terminal::header(0, 2, 0))));
    EXPECT_EQ(t.read().code, kErrInvalidLength);
    EXPECT_EQ(t.read().type, kReplyAnnounce);
    EXPECT_EQ(t.read().type, kReplyDone);
  }
  // The service survived all of it.
  Terminal t(port_);
  EXPECT_EQ(signOn(t, "bob", "bob-secret-2").size(), 9u);
}

TEST_F(TlldTest, ScrambledDataMustEndInNul) {
  start();
  Terminal t(port_);
  t.sendAnnounce();
  t.readUntilDoneOrError();
  // "a", NUL, NUL lacks the new password's terminator once scrambled.
  std::vector<std::uint8_t> data{'a', 0, 0};
  scrambleUserData(data, t.seed());
  ASSERT_TRUE(t.sendRaw(concat(Terminal::header(1, 1, 3), data)));
  EXPECT_EQ(t.read().code, kErrCorruptedData);
  EXPECT_TRUE(t.closedByPeer());

  // A second announce changes the seed the next authentication is read with.
  Terminal u(port_);
  u.sendAnnounce();
  u.readUntilDoneOrError();
  const std::uint32_t first = u.seed();
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  u.sendAnnounce();
  u.readUntilDoneOrError();
  EXPECT_NE(u.seed(), first);
  u.sendAuthentication("bob", "bob-secret-2");
  EXPECT_EQ(u.readUntilDoneOrError().size(), 9u);
}

TEST_F(TlldTest, PasswordChange) {
  start();
  {
    Terminal t(port_);
    const auto wrongOld = signOn(t, "carol", "not-it", "carol-new-9");
    ASSERT_EQ(wrongOld.size(), 1u);
    EXPECT_EQ(wrongOld[0].code, kErrBadUserOrPassword);
  }
  {
    Terminal t(port_);
    const auto bad = signOn(t, "carol", "carol-secret-3", "new pw");
    ASSERT_EQ(bad.size(), 1u);
    EXPECT_EQ(bad[0].code, kErrNewPasswordRefused);
  }
  {
    Terminal t(port_);
    EXPECT_EQ(signOn(t, "carol", "carol-secret-3", "carol-new-9").size(), 9u);
  }
  Terminal t(port_);
  const auto old = signOn(t, "carol", "carol-secret-3");
  ASSERT_EQ(old.size(), 1u);
  EXPECT_EQ(old[0].code, kErrBadUserOrPassword);
  EXPECT_EQ(signOn(t, "carol", "carol-new-9").size(), 9u);
  // The new password is in the PAM store; tlld's own store holds no password at all.
  EXPECT_EQ(readFile(dir_ + "/nfs_user_entries").find("carol-new-9"), std::string::npos);
}

TEST_F(TlldTest, DeadlineEndsIdleAndPartialRequests) {
  start({"-T1"});
  Terminal idle(port_);
  EXPECT_TRUE(idle.closedByPeer());  // no reply, just closed

  Terminal partial(port_);
  partial.sendRaw({1, 1, 0});
  const Reply r = partial.read();
  EXPECT_EQ(r.type, kReplyError);
  EXPECT_EQ(r.code, kErrInvalidLength);
  EXPECT_TRUE(partial.closedByPeer());
}

TEST_F(TlldTest, ZeroDeadlineDisconnectsAtOnce) {
  start({"-T0"});
  Terminal t(port_);
  EXPECT_TRUE(t.closedByPeer());
}

TEST_F(TlldTest, StartUpFailures) {
  ::unlink((tessel_ + "/davirizu/bin/tlldnt.cfg").c_str());
  EXPECT_EQ(startFails(), 256 - 7);
  writeFile(tessel_ + "/davirizu/bin/tlldnt.cfg", "home_mount_type = MOUNT_TFTP\n");
  EXPECT_EQ(startFails(), 256 - 7);
  EXPECT_EQ(ntshim::regSetString(ntshim::kProductOptionsKey, "ProductType", "WinNT"), ntshim::kRegOk);
  EXPECT_EQ(startFails(), 100);
  EXPECT_EQ(ntshim::regSetString(ntshim::kProductOptionsKey, "ProductType", "ServerNT"), ntshim::kRegOk);

  // A port another socket listens on cannot be bound: -2, and the port is named as
  // taken (no passing shortage of resources).
  const int busy = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  ASSERT_EQ(::bind(busy, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(busy, 1), 0);
  socklen_t len = sizeof a;
  ::getsockname(busy, reinterpret_cast<sockaddr*>(&a), &len);
  box_->start({}, ntohs(a.sin_port));
  EXPECT_EQ(box_->waitExit(), 256 - 2);
  ::close(busy);
  int taken = 0;
  for (const auto& r : events())
    taken += r.eventId == TLL7170 && r.inserts == std::vector<std::string>{std::to_string(ntohs(a.sin_port))};
  EXPECT_EQ(taken, 1);
  EXPECT_EQ(countEvents(TLL7035), 0);
}

}  // namespace
}  // namespace tlld::test

namespace tlld::test {
namespace {

TEST_F(TlldTest, ConnectionAndDebugLoggingDoNotChangeTheAnswers) {
  start({"-L", "-D", "/t5", "ignored", "-Q"});
  Terminal t(port_);
  EXPECT_EQ(signOn(t, "bob", "bob-secret-2").size(), 9u);
  t.sendRaw(Terminal::header(7, 2, 0));
  EXPECT_EQ(t.read().code, kErrInvalidRequest);
  t.sendAuthentication("bob", "wrong");
  EXPECT_EQ(t.read().code, kErrBadUserOrPassword);
  EXPECT_EQ(stop(), 0);

  // The refusal reached the event log once, as TLL7138 with the account and the
  // client (TLL7015 does not say it again), and no record holds the password.
  std::vector<ntshim::EventRecord> records;
  ASSERT_EQ(ntshim::readEvents("tlld", records), 0);
  bool refused = false;
  bool startValues = false;
  for (const auto& r : records) {
    if (r.eventId == TLL7138 && r.inserts == std::vector<std::string>{"bob", "127.0.0.1"})
      refused = true;
    EXPECT_NE(r.eventId, static_cast<std::uint32_t>(TLL7015));
    // TLL7117 names the terminal users' group as this server calls it.
    if (r.eventId == 72) {
      ASSERT_EQ(r.inserts.size(), 4u);
      EXPECT_EQ(r.inserts[2], "kvtuser");
      startValues = true;
    }
    for (const auto& i : r.inserts) EXPECT_EQ(i.find("secret"), std::string::npos);
  }
  EXPECT_TRUE(refused);
  EXPECT_TRUE(startValues);
}

}  // namespace
}  // namespace tlld::test

namespace tlld::test {
namespace {

TEST_F(TlldTest, InternalFailureIsSystemErrorAndEndsTheConnection) {
  // Without the parent folder the user's home folder cannot be made.
  ASSERT_EQ(std::system(("rm -rf '" + tessel_ + "/userbase/home'").c_str()), 0);
  start();
  Terminal t(port_);
  expectSystemError(t);
  EXPECT_TRUE(t.closedByPeer());
}

// A user's folder planted as a link before the first sign-on (the web account owns the
// user base): the sign-on fails as a system error, the refusal is logged with the
// folder, and the root-only folder the link leads to keeps its owner, mode and list.
class PlantedUserFolder : public TlldTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(PlantedUserFolder, IsRefusedAndItsTargetKeepsItsOwnerModeAndList) {
  const char* folder = GetParam();
  const std::string target = dir_ + "/root-only";
  std::filesystem::remove_all(tessel_ + folder);
  ASSERT_EQ(::mkdir(target.c_str(), 0700), 0);
  ASSERT_EQ(::symlink(target.c_str(), (tessel_ + folder).c_str()), 0);
  struct stat before {};
  ASSERT_EQ(::stat(target.c_str(), &before), 0);
  std::vector<ntshim::AclEntry> listBefore;
  ASSERT_EQ(ntshim::readAccessList(target, false, listBefore), 0);
  start();
  Terminal t(port_);
  expectSystemError(t);
  EXPECT_EQ(stop(), 0);
  struct stat after {};
  ASSERT_EQ(::stat(target.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_gid, before.st_gid);
  std::vector<ntshim::AclEntry> listAfter, defaults;
  EXPECT_EQ(ntshim::readAccessList(target, false, listAfter), 0);
  EXPECT_EQ(listAfter.size(), listBefore.size());
  EXPECT_EQ(ntshim::readAccessList(target, true, defaults), 0);
  EXPECT_TRUE(defaults.empty());
  EXPECT_TRUE(std::filesystem::is_symlink(tessel_ + folder));
  bool logged = false;
  for (const auto& e : events()) {
    for (const auto& text : e.inserts) logged = logged || text.find(tessel_ + folder) != std::string::npos;
  }
  EXPECT_TRUE(logged);
}

INSTANTIATE_TEST_SUITE_P(Folders, PlantedUserFolder,
                         ::testing::Values("/userbase/home/bob", "/userbase/users/bob"),
                         [](const auto& info) { return info.index == 0 ? "Home" : "Users"; });

}  // namespace
}  // namespace tlld::test

namespace tlld::test {
namespace {

// An address has requests read on a few connections at once; its further connections
// wait their turn, unanswered, and are served as the others' requests are in (terminals
// behind a router share an address). The service holds a bounded number of connections in all: a
// connection beyond that, when every place is held by connections of addresses that
// hold no more than its own, is refused with ERROR 1 and a message that names the
// bound; otherwise it takes the place of one that has not signed on.
TEST_F(TlldTest, ConnectionsPerAddressWaitTheirTurnAndInAllAreBounded) {
  EXPECT_EQ(ntshim::regSetDword(ntshim::kTlldKey, "MaxConnectionsPerAddress", 3), ntshim::kRegOk);
  EXPECT_EQ(ntshim::regSetDword(ntshim::kTlldKey, "MaxConnections", 6), ntshim::kRegOk);
  start();
  auto served = [this](const char* from) {
    auto t = std::make_unique<Terminal>(port_, from);
    t->sendAnnounce();
    const auto r = t->readUntilDoneOrError();
    return r.size() == 2 ? std::move(t) : nullptr;
  };
  std::vector<std::unique_ptr<Terminal>> open;
  for (int i = 0; i < 3; ++i) open.push_back(served("127.0.0.2"));
  for (const auto& t : open) ASSERT_NE(t, nullptr);
  // Connections that only announced hold their places while they wait for a request,
  // but give one up at once to a connection of the address whose request is there: a
  // fourth of 127.0.0.2 is served, and the one served first, its connection kept,
  // waits unread for its turn again.
  auto waiting = std::make_unique<Terminal>(port_, "127.0.0.2");
  ASSERT_TRUE(waiting->sendAnnounce());
  EXPECT_EQ(waiting->readUntilDoneOrError().size(), 2u);
  EXPECT_FALSE(open.front()->hasBytesWaiting());
  for (const char* from : {"127.0.0.3", "127.0.0.4", "127.0.0.6"}) {
    open.push_back(served(from));
    ASSERT_NE(open.back(), nullptr);
  }
  // The sixth took the place of the oldest connection of the address that holds the
  // most: the one that gave its place up.
  EXPECT_TRUE(open.front()->closedByPeer());
  // The table is full (6). A connection of the address that holds the most finds no
  // place it may take: refused.
  Terminal refused(port_, "127.0.0.2");
  const Reply r = refused.read();
  EXPECT_EQ(r.type, kReplyError);
  EXPECT_EQ(r.code, kErrSystem);
  EXPECT_TRUE(refused.closedByPeer());
  EXPECT_EQ(countEvents(TLL7161), 1);
  EXPECT_EQ(countEvents(TLL7162), 0);
  EXPECT_EQ(countEvents(TLL7044), 0);  // the socket-number text is not reused
  // A terminal at another address takes the place of the oldest connection of the
  // address that holds the most, though that one announced: an announce is not a
  // sign-on.
  Terminal fresh(port_, "127.0.0.5");
  ASSERT_TRUE(fresh.sendAnnounce());
  EXPECT_EQ(fresh.readUntilDoneOrError().size(), 2u);
  EXPECT_TRUE(open.front()->closedByPeer());
  fresh.sendAuthentication("bob", "bob-secret-2");
  EXPECT_EQ(fresh.readUntilDoneOrError().size(), 9u);
  EXPECT_TRUE(open[1]->closedByPeer());
}

// One rule for an address's places, whether they are full or not: of 20 connections of
// one address that each send a byte, 8 (MaxConnectionsPerAddress) are read, in the
// order they came; the rest wait unread. While the 8 requests are arriving, none of
// the other 12 is answered, though their requests are all there; once the 8 are
// answered (and only wait for a request), the others are served, and all answered.
TEST_F(TlldTest, ConnectionsOfAnAddressAreReadAtMostMaxConnectionsPerAddressAtATime) {
  start({"-T60"});
  std::vector<std::unique_ptr<Terminal>> terminals;
  const std::vector<std::uint8_t> announce = Terminal::header(kMajorAnnounce, 2, 0);
  for (int i = 0; i < 20; ++i) {
    terminals.push_back(std::make_unique<Terminal>(port_, "127.0.0.2"));
    ASSERT_TRUE(terminals.back()->sendRaw({announce.front()}));
  }
  // Lets the bytes reach the service first (an order, not a measurement).
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  for (std::size_t i = 8; i < terminals.size(); ++i)
    ASSERT_TRUE(terminals[i]->sendRaw({announce.begin() + 1, announce.end()}));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  for (std::size_t i = 8; i < terminals.size(); ++i)
    EXPECT_FALSE(terminals[i]->hasBytesWaiting()) << i << ": read while 8 requests arrive";
  for (std::size_t i = 0; i < 8; ++i) ASSERT_TRUE(terminals[i]->sendRaw({announce.begin() + 1, announce.end()}));
  int all = 0;
  for (auto& t : terminals) all += t->readUntilDoneOrError().size() == 2;
  EXPECT_EQ(all, 20);
}

// A connection that waited for one of its address's places as long as it may is told
// so (ERROR 1) and logged (TLL7162), never dropped in silence; places held by
// connections that signed on are not taken from them.
TEST_F(TlldTest, AConnectionThatFindsNoPlaceIsToldSo) {
  EXPECT_EQ(ntshim::regSetDword(ntshim::kTlldKey, "MaxConnectionsPerAddress", 1), ntshim::kRegOk);
  EXPECT_EQ(ntshim::regSetDword(ntshim::kTlldKey, "MaxAnnouncesPerConnection", 1000), ntshim::kRegOk);
  start({"-T6"});
  Terminal first(port_, "127.0.0.2");
  ASSERT_EQ(signOn(first, "bob", "bob-secret-2").size(), 9u);
  Terminal waiting(port_, "127.0.0.2");
  // Its whole sign-on at once, none of it read.
  ASSERT_TRUE(waiting.sendAnnounce());
  ASSERT_TRUE(waiting.sendAuthentication("bob", "bob-secret-2"));
  // The signed-on terminal keeps its place (and its connection, with requests of its
  // own) until the other's wait has run out.
  for (int i = 0; i < 100 && !waiting.hasBytesWaiting(); ++i) {
    ASSERT_TRUE(first.sendAnnounce());
    ASSERT_EQ(first.readUntilDoneOrError().size(), 2u);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  const Reply r = waiting.read();
  EXPECT_EQ(r.type, kReplyError);
  EXPECT_EQ(r.code, kErrSystem);
  // Its request, unread, is no reason to reset the connection under its answer.
  EXPECT_TRUE(waiting.closedInOrder());
  EXPECT_EQ(countEvents(TLL7162), 1);
}

// A connection the service ends with requests of its terminal still unread (sent
// behind the one that ended it) is closed in order: the terminal reads its last answer
// and then the end of the connection, never a reset.
TEST_F(TlldTest, AConnectionEndedWithRequestsUnreadEndsInOrder) {
  EXPECT_EQ(ntshim::regSetDword(ntshim::kTlldKey, "MaxAnnouncesPerConnection", 1), ntshim::kRegOk);
  start();
  {
    SCOPED_TRACE("announces beyond the bound");
    Terminal t(port_);
    std::vector<std::uint8_t> three;
    for (int i = 0; i < 3; ++i) {
      const auto one = Terminal::header(kMajorAnnounce, 2, 0);
      three.insert(three.end(), one.begin(), one.end());
    }
    ASSERT_TRUE(t.sendRaw(three));
    EXPECT_EQ(t.readUntilDoneOrError().size(), 2u);
    const Reply r = t.read();
    EXPECT_EQ(r.type, kReplyError);
    EXPECT_EQ(r.code, kErrSystem);
    EXPECT_TRUE(t.closedInOrder());
  }
  {
    SCOPED_TRACE("failed sign-ons beyond the bound");
    Terminal t(port_, "127.0.0.3");
    for (int i = 0; i < kMaxFailedAuthentications; ++i) ASSERT_TRUE(t.sendAuthentication("bob", "wrong"));
    ASSERT_TRUE(t.sendAuthentication("bob", "bob-secret-2"));
    for (int i = 0; i < kMaxFailedAuthentications; ++i) EXPECT_EQ(t.read().code, kErrBadUserOrPassword) << i;
    EXPECT_TRUE(t.closedInOrder());
  }
}

// root never signs on with a password, even when the user group names it: its right
// password, and a change of its password, are refused as a wrong password (ERROR 7,
// TLL7138) and PAM, which would have let it in, is never asked. root is told by its
// uid, not by its name: a second name of uid 0 fares alike. bob signs on as before,
// his check made by PAM.
TEST_F(TlldTest, RootsRightPasswordIsRefusedWithoutAskingPam) {
  const std::string fixture = std::getenv("KVT_FAKE_ACCOUNTS_DIR");
  writeFile(dir_ + "/passdb", readFile(dir_ + "/passdb") + "root:root-secret-0:any\ntoor:root-secret-0:any\n");
  writeFile(dir_ + "/passwd", readFile(fixture + "/passwd") + "toor:x:0:0:root:/root:/bin/sh\n");
  std::string group = readFile(fixture + "/group");
  group.replace(group.find("kvtuser:x:2101:bob"), 18, "kvtuser:x:2101:bob,root,toor");
  writeFile(dir_ + "/group", group);
  std::vector<std::pair<std::string, std::string>> saved;
  for (const char* name : {"NSS_WRAPPER_PASSWD", "NSS_WRAPPER_GROUP"}) {
    const char* old = std::getenv(name);
    saved.emplace_back(name, old != nullptr ? old : "");
  }
  setenv("NSS_WRAPPER_PASSWD", (dir_ + "/passwd").c_str(), 1);
  setenv("NSS_WRAPPER_GROUP", (dir_ + "/group").c_str(), 1);
  box_->usePamCheckLog(dir_ + "/checks.log");
  start();
  for (const auto& [name, value] : saved) setenv(name.c_str(), value.c_str(), 1);
  const struct {
    const char* user;
    const char* newPassword;
  } cases[] = {{"root", ""}, {"toor", ""}, {"root", "root-secret-9"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.user) + " " + c.newPassword);
    Terminal t(port_, "127.0.0.2");
    const auto r = signOn(t, c.user, "root-secret-0", c.newPassword);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].type, kReplyError);
    EXPECT_EQ(r[0].code, kErrBadUserOrPassword);
  }
  EXPECT_EQ(box_->pamChecksBegun(), 0);
  EXPECT_GE(countEvents(TLL7138), 1);
  Terminal bob(port_, "127.0.0.3");
  EXPECT_EQ(signOn(bob, "bob", "bob-secret-2").size(), 9u);
  EXPECT_EQ(box_->pamChecksBegun(), 1);
}

// A full table takes a newcomer in place of a sign-on that waits for a worker from an
// address that failed last time: that terminal is told (ERROR 1) and the log says so;
// the sign-on with the worker and the newcomer are served.
TEST_F(TlldTest, ASignOnThatMakesRoomIsToldSo) {
  EXPECT_EQ(ntshim::regSetDword(ntshim::kTlldKey, "MaxConnections", 2), ntshim::kRegOk);
  EXPECT_EQ(ntshim::regSetDword(ntshim::kTlldKey, "WorkerThreads", 1), ntshim::kRegOk);
  box_->usePamSlowPasswordCheck("1");
  box_->usePamCheckLog(dir_ + "/checks.log");
  start();
  Terminal failing(port_, "127.0.0.3");
  ASSERT_TRUE(failing.sendAuthentication("bob", "wrong"));
  ASSERT_EQ(failing.read().code, kErrBadUserOrPassword);
  // The worker takes the sign-on of the address that did not fail (its check has
  // begun) before the other is sent: sent together, the other's could be read first,
  // its connection being known to the service already.
  Terminal first(port_, "127.0.0.2");
  ASSERT_TRUE(first.sendAuthentication("bob", "bob-secret-2"));
  for (int i = 0; i < 4000 && box_->pamChecksBegun() < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(failing.sendAuthentication("bob", "bob-secret-2"));
  // Lets the other sign-on reach the service (an order, not a measurement).
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  Terminal newcomer(port_, "127.0.0.4");
  const Reply r = failing.read();
  EXPECT_EQ(r.type, kReplyError);
  EXPECT_EQ(r.code, kErrSystem);
  EXPECT_EQ(first.readUntilDoneOrError().size(), 9u);
  EXPECT_EQ(signOn(newcomer, "bob", "bob-secret-2").size(), 9u);
  EXPECT_EQ(countEvents(TLL7161), 1);
}

// Fifty terminals behind one address sign on at once: each is served in its turn,
// none refused.
TEST_F(TlldTest, TerminalsBehindOneAddressAreServedInTurn) {
  start();
  std::vector<std::unique_ptr<Terminal>> terminals;
  for (int i = 0; i < 50; ++i) {
    terminals.push_back(std::make_unique<Terminal>(port_, "127.0.0.2"));
    ASSERT_TRUE(terminals.back()->sendAnnounce());
  }
  int served = 0;
  for (auto& t : terminals) {
    if (t->readUntilDoneOrError().size() != 2) continue;
    t->sendAuthentication("bob", "bob-secret-2");
    served += t->readUntilDoneOrError().size() == 9;
    t.reset();
  }
  EXPECT_EQ(served, 50);
}

// Hundreds of connections from one address that keep announcing do not lock out a
// terminal at another address.
TEST_F(TlldTest, FloodFromOneAddressLeavesOthersServed) {
  start();
  std::vector<std::unique_ptr<Terminal>> flood;
  for (int i = 0; i < 300; ++i) {
    flood.push_back(std::make_unique<Terminal>(port_, "127.0.0.2"));
    flood.back()->sendAnnounce();
  }
  Terminal t(port_, "127.0.0.1");
  EXPECT_EQ(signOn(t, "bob", "bob-secret-2").size(), 9u);
}

// PAM's delay after a wrong password (2 s asked) holds no worker: with a single
// worker and wrong passwords from three terminals before it, a valid sign-on (from an
// address that signed the account on before, so not bounded with the guesses) is
// answered while their answers still wait. Each wrong password is answered all the
// same, as the refusal it is, and its connection goes on; while it waits it holds no
// place of its address: another connection of that address is served meanwhile.
TEST_F(TlldTest, FailureDelayHoldsNoWorker) {
  EXPECT_EQ(ntshim::regSetDword(ntshim::kTlldKey, "WorkerThreads", 1), ntshim::kRegOk);
  EXPECT_EQ(ntshim::regSetDword(ntshim::kTlldKey, "MaxConnectionsPerAddress", 1), ntshim::kRegOk);
  box_->usePamFailDelay();
  start();
  {
    Terminal before(port_, "127.0.0.5");
    ASSERT_EQ(signOn(before, "bob", "bob-secret-2").size(), 9u);
  }
  std::vector<std::unique_ptr<Terminal>> wrong;
  for (const char* from : {"127.0.0.2", "127.0.0.3", "127.0.0.4"}) {
    wrong.push_back(std::make_unique<Terminal>(port_, from));
    ASSERT_TRUE(wrong.back()->sendAuthentication("bob", "wrong"));
  }
  // Lets the wrong passwords reach the service first (an order, not a measurement).
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  Terminal valid(port_, "127.0.0.5");
  ASSERT_TRUE(valid.sendAuthentication("bob", "bob-secret-2"));
  EXPECT_EQ(valid.readUntilDoneOrError().size(), 9u);
  for (const auto& t : wrong) EXPECT_FALSE(t->hasBytesWaiting());
  Terminal second(port_, "127.0.0.2");
  ASSERT_TRUE(second.sendAnnounce());
  EXPECT_EQ(second.readUntilDoneOrError().size(), 2u);
  EXPECT_FALSE(wrong.front()->hasBytesWaiting());

  for (const auto& t : wrong) {
    const Reply r = t->read();
    EXPECT_EQ(r.type, kReplyError);
    EXPECT_EQ(r.code, kErrBadUserOrPassword);
    t->sendAnnounce();
    EXPECT_EQ(t->read().type, kReplyAnnounce);
  }
}

// A burst of wrong passwords for one account from one address, sent at once, is
// checked as a series is: one at a time, the next only once the one before has had
// its answer. When the first answer comes, at most the next check has begun.
TEST_F(TlldTest, ABurstIsCheckedOneAtATime) {
  box_->usePamFailDelay();
  box_->usePamCheckLog(dir_ + "/checks.log");
  start();
  std::vector<std::unique_ptr<Terminal>> burst;
  for (int i = 0; i < 10; ++i) {
    burst.push_back(std::make_unique<Terminal>(port_, "127.0.0.2"));
    ASSERT_TRUE(burst.back()->sendAuthentication("bob", "wrong-" + std::to_string(i)));
  }
  int answered = 0;
  while (answered == 0) {
    for (const auto& t : burst) answered += t->hasBytesWaiting();
    if (answered == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(answered, 1);
  EXPECT_LE(box_->pamChecksBegun(), 2);
}

// The right password of an account that signed on from an address before waits its
// turn behind guesses at that account from the same address, as any sign-on of the
// pair does: a terminal sends nothing but its password, and a guess must never learn
// sooner than a series would whether it is the proven one. It is answered only once
// the guess checked before it has had its answer, and only the check signs it on.
TEST_F(TlldTest, TheRightPasswordWaitsItsTurnBehindGuessesForItsPair) {
  box_->usePamFailDelay();
  start();
  {
    Terminal before(port_, "127.0.0.2");
    ASSERT_EQ(signOn(before, "bob", "bob-secret-2").size(), 9u);
  }
  std::vector<std::unique_ptr<Terminal>> guesses;
  for (int i = 0; i < 8; ++i) {
    guesses.push_back(std::make_unique<Terminal>(port_, "127.0.0.2"));
    ASSERT_TRUE(guesses.back()->sendAuthentication("bob", "guess-" + std::to_string(i)));
  }
  // Lets the guesses reach the service first (an order, not a measurement).
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  Terminal right(port_, "127.0.0.2");
  ASSERT_TRUE(right.sendAuthentication("bob", "bob-secret-2"));
  EXPECT_EQ(right.readUntilDoneOrError().size(), 9u);
  int answered = 0;
  for (const auto& t : guesses) answered += t->hasBytesWaiting();
  EXPECT_GE(answered, 1);
}

// A name that is a domain prefix alone ("d\", empty once the prefix is taken off)
// names no account: it is refused as an empty name is, its connection kept, and
// counted under no account. Were they counted under the empty account, the ones sent
// at once from one address would go one at a time, each after the failure delay of
// the one before; they are answered while a wrong password sent before them from
// another address still waits its own.
TEST_F(TlldTest, ANameThatIsADomainPrefixAloneIsRefusedAndCountedUnderNoAccount) {
  box_->usePamFailDelay();
  start();
  Terminal wrong(port_, "127.0.0.2");
  ASSERT_TRUE(wrong.sendAuthentication("bob", "wrong"));
  // Lets the wrong password reach the service first (an order, not a measurement).
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::vector<std::unique_ptr<Terminal>> prefixes;
  for (const char* name : {"d\\", "x\"user\\", "d/"}) {
    prefixes.push_back(std::make_unique<Terminal>(port_, "127.0.0.3"));
    ASSERT_TRUE(prefixes.back()->sendAuthentication(name, "bob-secret-2"));
  }
  for (const auto& t : prefixes) {
    const Reply r = t->read();
    EXPECT_EQ(r.type, kReplyError);
    EXPECT_EQ(r.code, kErrBadUserOrPassword);
    t->sendAnnounce();
    EXPECT_EQ(t->read().type, kReplyAnnounce);
  }
  EXPECT_FALSE(wrong.hasBytesWaiting());
  EXPECT_EQ(wrong.read().code, kErrBadUserOrPassword);
}

// Two sign-ons of one address and account sent at once (a terminal that retries):
// the second waits its turn behind the first, and asks again the moment the first
// signs on, not when the first would have been answered had it failed (a minute on
// at least here, beyond the wait for its answer).
TEST_F(TlldTest, ASignOnWaitingBehindItsPairIsWokenWhenThatOneSignsOn) {
  EXPECT_EQ(ntshim::regSetDword(ntshim::kTlldKey, "FailureDelay", 60000), ntshim::kRegOk);
  box_->usePamCheckLog(dir_ + "/checks.log");
  start();
  Terminal first(port_, "127.0.0.2");
  Terminal second(port_, "127.0.0.2");
  ASSERT_TRUE(first.sendAuthentication("bob", "bob-secret-2"));
  ASSERT_TRUE(second.sendAuthentication("bob", "bob-secret-2"));
  // Whichever is served first, the other is answered well within the least failure
  // delay.
  EXPECT_EQ(first.readUntilDoneOrError(30000).size(), 9u);
  EXPECT_EQ(second.readUntilDoneOrError(30000).size(), 9u);
  EXPECT_EQ(box_->pamChecksBegun(), 2);
}

TEST_F(TlldTest, AnnouncesPerConnectionAreBounded) {
  EXPECT_EQ(ntshim::regSetDword(ntshim::kTlldKey, "MaxAnnouncesPerConnection", 3), ntshim::kRegOk);
  start();
  Terminal t(port_);
  for (int i = 0; i < 3; ++i) {
    t.sendAnnounce();
    EXPECT_EQ(t.readUntilDoneOrError().size(), 2u);
  }
  t.sendAnnounce();
  const Reply r = t.read();
  EXPECT_EQ(r.type, kReplyError);
  EXPECT_EQ(r.code, kErrSystem);
  EXPECT_TRUE(t.closedByPeer());
}

// A connection that keeps announcing within the wait still ends with its lifetime.
TEST_F(TlldTest, ConnectionsEndWithTheirLifetime) {
  EXPECT_EQ(ntshim::regSetDword(ntshim::kTlldKey, "ConnectionLifetime", 1), ntshim::kRegOk);
  EXPECT_EQ(ntshim::regSetDword(ntshim::kTlldKey, "MaxAnnouncesPerConnection", 1000), ntshim::kRegOk);
  start({"-T20"});
  Terminal t(port_);
  bool closed = false;
  for (int i = 0; i < 100 && !closed; ++i) {
    t.sendAnnounce();
    closed = t.readUntilDoneOrError().back().type == 0xFF;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(closed);
  EXPECT_EQ(stop(), 0);
  EXPECT_EQ(countEvents(TLL7164), 1);
}

// A terminal that sends request after request without reading the answers is let go
// once its answers no longer fit; the others are served meanwhile.
TEST_F(TlldTest, TerminalThatDoesNotReadHoldsUpNobody) {
  start({"-T20"});
  const int flooder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int small = 2048;
  ::setsockopt(flooder, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port_));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(flooder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // Requests the service refuses but answers and keeps the connection for.
  std::vector<std::uint8_t> block;
  for (int i = 0; i < 1000; ++i) {
    const auto h = Terminal::header(7, 2, 0);
    block.insert(block.end(), h.begin(), h.end());
  }
  std::atomic<bool> cutOff{false};
  std::thread flood([&] {
    for (int i = 0; i < 2000 && !cutOff; ++i) {
      for (std::size_t done = 0; done < block.size();) {
        const ssize_t n = ::send(flooder, block.data() + done, block.size() - done, MSG_NOSIGNAL);
        if (n <= 0) {
          cutOff = true;
          break;
        }
        done += static_cast<std::size_t>(n);
      }
    }
  });
  for (int i = 0; i < 200 && !cutOff; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  Terminal t(port_);
  EXPECT_EQ(signOn(t, "bob", "bob-secret-2").size(), 9u);
  flood.join();
  EXPECT_TRUE(cutOff);
  ::close(flooder);
}

// The first refusal of a kind from an address is logged in full, the rest of the
// interval only as a count; another address is logged on its own. A loaded machine
// may spread the refusals over more than one interval, each then opening with a
// record in full: every refusal is logged in full or counted, never both or neither.
TEST_F(TlldTest, RepeatedRefusalsFromOneAddressAreCounted) {
  EXPECT_EQ(ntshim::regSetDword(ntshim::kTlldKey, "RefusalLogInterval", 1), ntshim::kRegOk);
  start();
  Terminal t(port_, "127.0.0.2");
  const int refusals = 20;
  for (int i = 0; i < refusals; ++i) {
    t.sendRaw(Terminal::header(7, 2, 0));
    ASSERT_EQ(t.read().code, kErrInvalidRequest);
  }
  Terminal other(port_, "127.0.0.3");
  other.sendRaw(Terminal::header(7, 2, 0));
  EXPECT_EQ(other.read().code, kErrInvalidRequest);

  // In full: TLL7024 (which names no address), the other address's one included.
  // Counted: the summaries (TLL7165: address, count, interval) of 127.0.0.2.
  int inFull = 0, counted = 0, summaries = 0;
  auto tally = [&] {
    inFull = countEvents(TLL7024) - 1;
    counted = summaries = 0;
    for (const auto& r : events()) {
      if (r.eventId != TLL7165) continue;
      ++summaries;
      ASSERT_EQ(r.inserts.size(), 6u);
      EXPECT_EQ(r.inserts[0], "127.0.0.2");
      EXPECT_EQ(r.inserts[2], "1");
      EXPECT_EQ(r.inserts[3], "-");  // the requests named no account
      EXPECT_EQ(r.inserts[4], "127.0.0.2 (" + r.inserts[1] + ")");
      EXPECT_EQ(r.inserts[5], "TLL7024 (" + r.inserts[1] + ")");
      counted += std::atoi(r.inserts[1].c_str());
    }
  };
  tally();
  for (int i = 0; i < 600 && inFull + counted < refusals; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    tally();
  }
  EXPECT_EQ(stop(), 0);
  tally();
  EXPECT_EQ(inFull + counted, refusals);
  EXPECT_GE(inFull, 1);
  EXPECT_GE(summaries, 1);
  EXPECT_LE(summaries, inFull);  // a summary closes an interval a record in full opened
}

// Refusals from a crowd of addresses are summed up: past a bounded number of records in
// full, each refusal is only counted, and one summary for the period counts them by
// kind and names the top clients. Every refusal is logged in full or counted.
TEST_F(TlldTest, RefusalsFromACrowdAreSummedUp) {
  EXPECT_EQ(ntshim::regSetDword(ntshim::kTlldKey, "RefusalLogInterval", 10), ntshim::kRegOk);
  start();
  const auto crowd = loopbackAddresses(7, 300);
  for (const auto& from : crowd) {
    Terminal t(port_, from.c_str());
    t.sendRaw(Terminal::header(7, 2, 0));
    ASSERT_EQ(t.read().code, kErrInvalidRequest);
  }
  int inFull = 0, counted = 0;
  std::vector<std::string> summary;
  for (int i = 0; i < 600 && inFull + counted < 300; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    inFull = counted = 0;
    for (const auto& r : events()) {
      if (r.eventId == TLL7024) {
        ++inFull;
        // The record names its client.
        ASSERT_EQ(r.inserts.size(), 2u);
        EXPECT_EQ(r.inserts[1].rfind("127.7.", 0), 0u) << r.inserts[1];
      }
      if (r.eventId == TLL7165) {
        summary = r.inserts;
        counted += std::atoi(r.inserts[1].c_str());
      }
    }
  }
  EXPECT_EQ(stop(), 0);
  EXPECT_EQ(inFull + counted, 300);
  EXPECT_LT(inFull, 300);
  ASSERT_EQ(summary.size(), 6u);
  EXPECT_EQ(summary[5], "TLL7024 (" + summary[1] + ")");
  EXPECT_NE(summary[4].find("more ("), std::string::npos) << summary[4];
}

// The summary of the refusals counted names the accounts they named, the most frequent
// first, so that a guessing attack reads apart from a mistyped password.
TEST_F(TlldTest, RefusalSummaryNamesTheAccountsTried) {
  // Long enough for the four sign-ons to fall in one interval on a loaded machine.
  EXPECT_EQ(ntshim::regSetDword(ntshim::kTlldKey, "RefusalLogInterval", 3), ntshim::kRegOk);
  start();
  Terminal t(port_, "127.0.0.4");
  // Each wrong password is one refusal (TLL7138); bob's first is logged in full.
  for (const char* name : {"bob", "alice", "bob", "bob"}) {
    t.sendAuthentication(name, "wrong");
    ASSERT_EQ(t.read().code, kErrBadUserOrPassword);
  }
  std::vector<std::string> summary;
  for (int i = 0; i < 600 && summary.empty(); ++i) {
    for (const auto& r : events())
      if (r.eventId == TLL7165) summary = r.inserts;
    if (summary.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(stop(), 0);
  const std::vector<std::string> expected{"127.0.0.4", "3", "3", "bob (2), alice (1)",
                                          "127.0.0.4 (3)", "TLL7138 (3)"};
  EXPECT_EQ(summary, expected);
}

// A name with a line feed reaches the console and the event log escaped, so it cannot
// pass for a line of its own.
TEST_F(TlldTest, ControlCharactersInNamesAreEscapedInTheLogs) {
  box_->captureConsole();
  start();
  Terminal t(port_);
  t.sendAuthentication("bob\nTLL7001: forged", "x");
  EXPECT_EQ(t.read().code, kErrBadUserOrPassword);
  EXPECT_EQ(stop(), 0);
  const std::string console = readFile(box_->console());
  EXPECT_NE(console.find("bob\\x0aTLL7001: forged"), std::string::npos) << console;
  EXPECT_EQ(console.find("\nTLL7001: forged"), std::string::npos) << console;
  int escaped = 0;
  for (const auto& r : events())
    for (const auto& i : r.inserts) {
      EXPECT_EQ(i.find('\n'), std::string::npos);
      if (i == "bob\\x0aTLL7001: forged") ++escaped;
    }
  EXPECT_GT(escaped, 0);
}

// A name that spells an escape ("\x0a", four characters) and a name holding what it
// stands for (a line feed) never give the same line in the console or the same record
// in the event log: a backslash a client sent is escaped too ("\x5c"). Each is sent
// from an address of its own, and every line that shows the line feed's escape names
// the address the line feed came from.
TEST_F(TlldTest, ANameThatSpellsAnEscapeReadsApartFromTheEscapedCharacter) {
  box_->captureConsole();
  start();
  const std::string lineFeedFrom = "127.0.0.21";
  for (const auto& [name, from] : {std::pair{"eve\nx", lineFeedFrom.c_str()}, std::pair{"eve\\x0ax", "127.0.0.22"}}) {
    Terminal t(port_, from);
    t.sendAuthentication(name, "x");
    EXPECT_EQ(t.read().code, kErrBadUserOrPassword);
  }
  EXPECT_EQ(stop(), 0);
  const std::string shown = "eve\\x0ax";
  std::istringstream console(readFile(box_->console()));
  int lines = 0;
  for (std::string line; std::getline(console, line);) {
    if (line.find("TLL7138") == std::string::npos || line.find(shown) == std::string::npos) continue;
    ++lines;
    EXPECT_NE(line.find(lineFeedFrom), std::string::npos) << line;
  }
  EXPECT_GT(lines, 0);
  int records = 0;
  for (const auto& r : events()) {
    if (r.eventId != TLL7138 || std::find(r.inserts.begin(), r.inserts.end(), shown) == r.inserts.end())
      continue;
    ++records;
    EXPECT_NE(std::find(r.inserts.begin(), r.inserts.end(), lineFeedFrom), r.inserts.end());
  }
  EXPECT_GT(records, 0);
}

// A name in another script reaches the console and the event log as it is, its bytes
// that are no UTF-8 escaped; the console's lines, the catalogue's paragraphs included,
// end in LF; and the event log's reader shows tlld's records through tlld's messages,
// each led by its id.
TEST_F(TlldTest, LogTextKeepsScriptsAndEscapesWhatIsNoText) {
  box_->captureConsole();
  start();
  Terminal t(port_);
  const std::string name = "\xc3\x96sterreich\xe4\xb8\x80\xff\xc3\x85";  // Ö, a CJK letter, Å
  const std::string shown = "\xc3\x96sterreich\xe4\xb8\x80\\xff\xc3\x85";
  t.sendAuthentication(name, "x");
  EXPECT_EQ(t.read().code, kErrBadUserOrPassword);
  EXPECT_EQ(stop(), 0);
  const std::string console = readFile(box_->console());
  EXPECT_NE(console.find("TLL7138: Could not authenticate " + shown + ". User was not found"),
            std::string::npos)
      << console;
  EXPECT_EQ(console.find('\r'), std::string::npos) << console;
  int named = 0;
  for (const auto& r : events())
    for (const auto& i : r.inserts) named += i == shown;
  EXPECT_GT(named, 0);
#ifdef KVTEVENTS_BINARY
  std::string out;
  if (FILE* p = ::popen(KVTEVENTS_BINARY " 2>&1", "r")) {
    char buf[4096];
    while (const std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
  }
  // The text as the console shows it, the escapes tlld wrote not escaped again.
  EXPECT_NE(out.find("  Text: TLL7138: Could not authenticate " + shown + ". User was not found"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("  Insert 1: " + shown + "\n"), std::string::npos) << out;
  // -m takes a catalogue's name as the registry gives it, from the source's folder.
  std::string throughName;
  if (FILE* p = ::popen(KVTEVENTS_BINARY " -m tlldmsg.dll tlld 2>&1", "r")) {
    char buf[4096];
    while (const std::size_t n = std::fread(buf, 1, sizeof buf, p)) throughName.append(buf, n);
    ::pclose(p);
  }
  EXPECT_NE(throughName.find("  Text: TLL7138: Could not authenticate " + shown), std::string::npos)
      << throughName;
#endif
}

// A console file stays bounded: wrong passwords from many addresses (each logged in
// full; with no back-off, which would hold bob's sign-ons from addresses without
// standing as one series) fill it past ConsoleMaxSize, and it is turned over into console.txt.1 with the
// newest messages in a new console.txt. A link that someone keeps trying to put at
// console.txt, for the moment of the turnover, is never followed.
TEST_F(TlldTest, ConsoleFileIsTurnedOverAtItsBound) {
  const off_t bound = 64 << 10;
  EXPECT_EQ(ntshim::regSetDword(ntshim::kTlldKey, "ConsoleMaxSize", static_cast<std::uint32_t>(bound)), ntshim::kRegOk);
  EXPECT_EQ(ntshim::regSetDword(ntshim::kTlldKey, "AddressFailuresBeforeDelay", 1000), ntshim::kRegOk);
  box_->captureConsole();
  start();
  const std::string target = dir_ + "/target";
  writeFile(target, "");
  std::atomic<bool> done{false};
  int planted = 0;
  std::thread planter([&] {
    while (!done) planted += ::symlink(target.c_str(), box_->console().c_str()) == 0;
  });
  for (int i = 1; i <= 200; ++i) {
    const std::string from = "127.0.3." + std::to_string(i);
    Terminal t(port_, from.c_str());
    t.sendAuthentication(i == 200 ? "lastname" : "bob", "wrong");
    EXPECT_EQ(t.read().code, kErrBadUserOrPassword);
  }
  done = true;
  planter.join();
  EXPECT_EQ(stop(), 0);
  EXPECT_EQ(readFile(target), "") << planted << " links put in place";
  struct stat st{};
  ASSERT_EQ(::lstat(box_->console().c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  const std::string now = readFile(box_->console());
  const std::string before = readFile(box_->console() + ".1");
  EXPECT_GE(before.size(), static_cast<std::size_t>(bound));
  EXPECT_LT(now.size(), static_cast<std::size_t>(bound) + 4096);
  EXPECT_NE(now.find("lastname"), std::string::npos);
}

// When the account service cannot be asked, the sign-on fails as a system error with
// its own cause; it is not a wrong name or password.
TEST_F(TlldTest, AccountServiceFailureIsASystemError) {
  const std::string passwd = std::getenv("NSS_WRAPPER_PASSWD");
  setenv("NSS_WRAPPER_PASSWD", dir_.c_str(), 1);  // a folder cannot be read as one
  const bool started = box_->start();
  setenv("NSS_WRAPPER_PASSWD", passwd.c_str(), 1);
  ASSERT_TRUE(started);
  port_ = box_->port();
  Terminal t(port_);
  const auto r = signOn(t, "bob", "bob-secret-2");
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].code, kErrSystem);
  EXPECT_TRUE(t.closedByPeer());
  EXPECT_EQ(stop(), 0);
  EXPECT_EQ(countEvents(TLL7166), 1);
  EXPECT_EQ(countEvents(TLL7138), 0);
}

}  // namespace
}  // namespace tlld::test

namespace tlld::test {
namespace {

// The account step's verdicts, as a PAM module gives them, become their error codes.
// Past the right password, a refused account is never a wrong password: an account
// stack that ends a failed module in pam_deny (the distribution's common-account, with
// an expired account) answers PAM_AUTH_ERR.
// A password locked as usermod -L locks it ("!" put before the stored hash) fails the
// password check itself, whatever the terminal sends: PAM tells it from a wrong
// password in no way, and the service answers 7 as for one, giving nobody who has not
// proved the password the news that the account exists and is locked.
TEST_F(TlldTest, LockedPasswordAnswersAsAWrongOne) {
  std::string passdb = readFile(dir_ + "/passdb");
  const std::size_t at = passdb.find("bob:");
  ASSERT_NE(at, std::string::npos);
  passdb.insert(at + 4, "!");
  writeFile(dir_ + "/passdb", passdb);
  start();
  Terminal t(port_);
  const auto r = signOn(t, "bob", "bob-secret-2");
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].code, kErrBadUserOrPassword);
  EXPECT_EQ(stop(), 0);
  EXPECT_EQ(countEvents(TLL7160), 0);
}

TEST_F(TlldTest, AccountStateCodes) {
  const struct {
    std::vector<std::string> account;
    int code;
  } cases[] = {
      {{"required  pam_debug.so acct=new_authtok_reqd"}, kErrPasswordExpired},
      {{"required  pam_debug.so acct=acct_expired"}, kErrAccountDisabled},
      {{"[success=1 new_authtok_reqd=done default=ignore]  pam_debug.so acct=acct_expired",
        "requisite  pam_deny.so", "required  pam_permit.so"},
       kErrAccountDisabled},
      {{"required  pam_debug.so acct=perm_denied"}, kErrAccountDisabled},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.account.front());
    box_->usePamAccountStack(c.account);
    start();
    Terminal t(port_);
    const auto r = signOn(t, "bob", "bob-secret-2");
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].type, kReplyError);
    EXPECT_EQ(r[0].code, c.code);
    EXPECT_EQ(stop(), 0);
  }
  EXPECT_EQ(countEvents(TLL7160), 3);
  EXPECT_EQ(countEvents(TLL7138), 0);
}

}  // namespace
}  // namespace tlld::test
