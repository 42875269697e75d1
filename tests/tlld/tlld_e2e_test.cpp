// End-to-end tests of tlld: the service runs as its own process on a free loopback
// port (KVT_TLLD_PORT) with the fake accounts of tests/fixtures/accounts, and a small
// terminal speaks the protocol to it.
#include <gtest/gtest.h>

#include <memory>

#include "ntshim/eventlog.h"
#include "ntshim/file_acl.h"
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
  ntshim::regQueryDword(ntshim::kTlldKey, "nextUID", next);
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
      {"announce with data", concat(Terminal::header(0, 2, 1), {0x55}), kErrInvalidLength, false},
      {"data too short", concat(Terminal::header(1, 1, 2), {'a', 0}), kErrInvalidLength, false},
      {"data too long", concat(Terminal::header(1, 1, 257), std::vector<std::uint8_t>(257, 'x')),
       kErrInvalidLength, false},
      {"oversized length", concat(Terminal::header(1, 1, 0xFFFF), std::vector<std::uint8_t>(0xFFFF, 1)),
       kErrInvalidLength, false},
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
    } else {
      // Whatever data the request carried was drained, never read as a header.
      t.sendAnnounce();
      EXPECT_EQ(t.read().type, kReplyAnnounce);
      EXPECT_EQ(t.read().type, kReplyDone);
    }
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
  EXPECT_TRUE(idle.closedByPeer(5000));  // no reply, just closed

  Terminal partial(port_);
  partial.sendRaw({1, 1, 0});
  const Reply r = partial.read(5000);
  EXPECT_EQ(r.type, kReplyError);
  EXPECT_EQ(r.code, kErrInvalidLength);
  EXPECT_TRUE(partial.closedByPeer(5000));
}

TEST_F(TlldTest, ZeroDeadlineDisconnectsAtOnce) {
  start({"-T0"});
  Terminal t(port_);
  EXPECT_TRUE(t.closedByPeer(5000));
}

TEST_F(TlldTest, StartUpFailures) {
  ::unlink((tessel_ + "/davirizu/bin/tlldnt.cfg").c_str());
  EXPECT_EQ(startFails(), 256 - 7);
  writeFile(tessel_ + "/davirizu/bin/tlldnt.cfg", "home_mount_type = MOUNT_TFTP\n");
  EXPECT_EQ(startFails(), 256 - 7);
  ntshim::regSetString(ntshim::kProductOptionsKey, "ProductType", "WinNT");
  EXPECT_EQ(startFails(), 100);
  ntshim::regSetString(ntshim::kProductOptionsKey, "ProductType", "ServerNT");

  // A port another socket listens on cannot be bound: -2.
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

  // The refusal reached the event log as TLL7015 (event id 14) with its two inserts,
  // and no record holds the password.
  std::vector<ntshim::EventRecord> records;
  ASSERT_EQ(ntshim::readEvents("tlld", records), 0);
  bool refused = false;
  for (const auto& r : records) {
    if (r.eventId == 14 && r.inserts == std::vector<std::string>{"bob", "7"}) refused = true;
    for (const auto& i : r.inserts) EXPECT_EQ(i.find("secret"), std::string::npos);
  }
  EXPECT_TRUE(refused);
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
  const auto r = signOn(t, "bob", "bob-secret-2");
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].type, kReplyError);
  EXPECT_EQ(r[0].code, kErrSystem);
  EXPECT_TRUE(t.closedByPeer());
}

}  // namespace
}  // namespace tlld::test

namespace tlld::test {
namespace {

TEST_F(TlldTest, ConnectionsServedAtOnceAreBounded) {
  start();
  std::vector<std::unique_ptr<Terminal>> open;
  for (int i = 0; i < 256; ++i) {
    open.push_back(std::make_unique<Terminal>(port_));
    ASSERT_TRUE(open.back()->sendAnnounce());
    ASSERT_EQ(open.back()->readUntilDoneOrError().size(), 2u);  // its thread is serving it
  }
  Terminal extra(port_);
  const Reply r = extra.read();
  EXPECT_EQ(r.type, kReplyError);
  EXPECT_EQ(r.code, kErrSystem);
  EXPECT_TRUE(extra.closedByPeer());
  // Once one ends, a new terminal is served again.
  open.pop_back();
  bool served = false;
  for (int attempt = 0; attempt < 100 && !served; ++attempt) {
    Terminal again(port_);
    again.sendAnnounce();
    served = again.read().type == kReplyAnnounce;
    if (!served) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(served);
}

}  // namespace
}  // namespace tlld::test

namespace tlld::test {
namespace {

// The account step's verdicts, as a PAM module gives them, become their error codes.
TEST_F(TlldTest, AccountStateCodes) {
  const struct {
    const char* account;
    int code;
  } cases[] = {
      {"pam_debug.so acct=new_authtok_reqd", kErrPasswordExpired},
      {"pam_debug.so acct=acct_expired", kErrAccountDisabled},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.account);
    box_->usePamAccountStep(c.account);
    start();
    Terminal t(port_);
    const auto r = signOn(t, "bob", "bob-secret-2");
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].type, kReplyError);
    EXPECT_EQ(r[0].code, c.code);
    EXPECT_EQ(stop(), 0);
  }
}

}  // namespace
}  // namespace tlld::test
