// End-to-end: the web server's sign-on (the sign-on service kvtwebauth). How long it
// keeps a password it has checked: a changed password, and an account that can no
// longer sign on (locked, expired, removed), must count within a minute. A wrong
// password, and the wait it costs, hold up no other client; the back-off after
// repeated failures falls on the address and the account; a header that breaks the
// rules is refused with a record of who sent it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/kvt_temp_dir.h"
#include "tests/web/web_server.h"

namespace kvt_web_test {
namespace {

const char kMain[] = "/tesquill/cgi-bin/kvtcgain.exe";

// The fake accounts' passwords in a copy of this test's own, which lighttpd (started
// after it is in place) checks with.
class SignOnCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("KVT_WEB_ROOT") == nullptr) GTEST_SKIP() << "needs the web_install fixture";
    const char* accounts = std::getenv("KVT_FAKE_ACCOUNTS_DIR");
    ASSERT_NE(accounts, nullptr);
    const char* old = std::getenv("PAM_MATRIX_PASSWD");
    if (old != nullptr) savedPassdb_ = old;
    passdb_ = passdbDir_.path() + "/passdb";
    std::filesystem::copy_file(std::string(accounts) + "/passdb", passdb_);
    setenv("PAM_MATRIX_PASSWD", passdb_.c_str(), 1);
    // Kept 2 seconds instead of the template's time, so the change shows soon.
    server_ = std::make_unique<WebServer>(std::nullopt, 2);
    ASSERT_TRUE(server_->started()) << server_->errorLog();
  }
  void TearDown() override {
    server_.reset();
    if (!savedPassdb_.empty()) setenv("PAM_MATRIX_PASSWD", savedPassdb_.c_str(), 1);
  }

  // Replaces bob's line of the password file (none: bob can no longer sign on), as
  // pam_matrix reads it: whole, at every check.
  void setBobsLine(const std::string& line) {
    std::ifstream in(passdb_);
    std::ostringstream out;
    for (std::string l; std::getline(in, l);) {
      if (l.rfind("bob:", 0) == 0) {
        if (!line.empty()) out << line << "\n";
      } else {
        out << l << "\n";
      }
    }
    std::ofstream(passdb_ + ".new") << out.str();
    std::filesystem::rename(passdb_ + ".new", passdb_);
  }

  int status(const std::string& password) const {
    return server_->get(kMain, "bob", password).status;
  }

  // Asks until the old password is refused and the new one (if any) signs on, for a
  // minute at most: true when that came.
  bool takenWithinAMinute(const std::string& oldPassword, const std::string& newPassword) const {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < giveUp) {
      if (status(oldPassword) == 401 && (newPassword.empty() || status(newPassword) == 302)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    return false;
  }

  kvt::test::TempDir passdbDir_{"kvt_passdb_"};
  std::string passdb_;
  std::string savedPassdb_;
  std::unique_ptr<WebServer> server_;
};

TEST_F(SignOnCacheTest, AChangedPasswordAndALockedAccountCountOnceTheKeptCheckAges) {
  // Signed on, so the web server keeps the check.
  ASSERT_EQ(status("bob-secret-2"), 302);
  setBobsLine("bob:bob-new-5:any");
  EXPECT_TRUE(takenWithinAMinute("bob-secret-2", "bob-new-5"));
  // Signed on with the new one; then the account can sign on no more.
  ASSERT_EQ(status("bob-new-5"), 302);
  setBobsLine("");
  EXPECT_TRUE(takenWithinAMinute("bob-new-5", ""));
  // Others were never affected.
  EXPECT_EQ(server_->get(kMain, "alice", "alice-secret-1").status, 302);
}

// A request sent in the background; answered() tells whether it has come back.
class Pending {
 public:
  explicit Pending(std::function<Response()> send)
      : thread_([this, send] {
          response_ = send();
          answered_ = true;
        }) {}
  ~Pending() {
    if (thread_.joinable()) thread_.join();
  }
  bool answered() const { return answered_; }
  Response wait() {
    thread_.join();
    return response_;
  }

 private:
  Response response_;
  std::atomic<bool> answered_{false};
  std::thread thread_;
};

std::string repeated(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

std::string readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Waits (a minute at most) until the service's records hold `text`.
bool logged(const WebServer& server, const std::string& text) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < giveUp) {
    if (server.signOnLog().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

class SignOnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("KVT_WEB_ROOT") == nullptr) GTEST_SKIP() << "needs the web_install fixture";
  }
};

TEST_F(SignOnTest, AWrongPasswordWaitsAloneWhileOthersAreAnswered) {
  // A refusal waits a minute: far longer than any page below takes.
  auto owned = std::make_unique<WebServer>(std::nullopt, std::nullopt, std::vector<std::string>{"-d", "60000"});
  WebServer& server = *owned;
  ASSERT_TRUE(server.started()) << server.errorLog();
  ASSERT_EQ(server.getFrom("127.0.0.2", kMain, "bob", "bob-secret-2").status, 302);  // its standing there
  Pending wrong([&] { return server.get(kMain, "bob", "wrong"); });
  ASSERT_TRUE(logged(server, "account \"bob\" from \"127.0.0.1\"")) << server.errorLog();

  // Checked, and its answer held: everyone else is answered meanwhile, bob too from
  // the address that signed him on. From this one, bob's next sign-on waits for that
  // answer, as any sign-on of an account and address does once one is checked (one at
  // a time), and so does one from an address without standing for bob.
  EXPECT_EQ(server.get(kMain, "alice", "alice-secret-1").status, 302);
  EXPECT_EQ(server.get("/tesquill/admin.htm").status, 200);
  EXPECT_EQ(server.getFrom("127.0.0.2", kMain, "bob", "bob-secret-2").status, 302);
  Pending bobsNext([&] { return server.get(kMain, "bob", "bob-secret-2"); });
  Pending bobFromANewAddress([&] { return server.getFrom("127.0.0.3", kMain, "bob", "bob-secret-2"); });
  EXPECT_FALSE(wrong.answered());
  // An unknown name waits as long as a wrong password.
  Pending unknown([&] { return server.get(kMain, "nosuch", "x"); });
  ASSERT_TRUE(logged(server, "account \"nosuch\" from \"127.0.0.1\"")) << server.errorLog();
  EXPECT_EQ(server.get(kMain, "alice", "alice-secret-1").status, 302);
  EXPECT_FALSE(unknown.answered());
  EXPECT_FALSE(wrong.answered());
  EXPECT_FALSE(bobsNext.answered());
  EXPECT_FALSE(bobFromANewAddress.answered());
  owned.reset();  // the waiting requests end with the server
}

TEST_F(SignOnTest, AFormIsAnsweredHoweverLongItsSignOnWaits) {
  // lighttpd leaves a form's body unread while its sign-on is checked and counts that
  // time as the client's pause: a pause allowed shorter than the longest sign-on answer
  // cut the connection without an answer. A refusal delayed 5 s is answered.
  WebServer server(std::nullopt, std::nullopt, std::vector<std::string>{"-d", "5000"});
  ASSERT_TRUE(server.started()) << server.errorLog();
  EXPECT_EQ(server.post(kMain, {{"KVT_USERID", "x"}}, "bob", "wrong").status, 401) << server.errorLog();
}

TEST_F(SignOnTest, TheBackOffFallsOnTheAddressAndTheAccount) {
  // Refusals are answered at once; after 5 failures, bob's next sign-on from that
  // address waits its turn, a minute, and so does one from any address without
  // standing for bob (they are bounded as one); the address that signed bob on, and
  // another account at the guesser's address, are not held.
  auto owned = std::make_unique<WebServer>(std::nullopt, std::nullopt, std::vector<std::string>{"-b", "60000"});
  WebServer& server = *owned;
  ASSERT_TRUE(server.started()) << server.errorLog();
  ASSERT_EQ(server.getFrom("127.0.0.2", kMain, "bob", "bob-secret-2").status, 302);  // its standing there
  for (int i = 0; i < 5; ++i) ASSERT_EQ(server.get(kMain, "bob", "wrong").status, 401);
  Pending held([&] { return server.get(kMain, "bob", "bob-secret-2"); });
  Pending fresh([&] { return server.getFrom("127.0.0.3", kMain, "bob", "bob-secret-2"); });
  // Let bob's requests reach the service: their turn is taken there, not here.
  ASSERT_TRUE(logged(server, "listening")) << server.errorLog();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  EXPECT_EQ(server.get(kMain, "alice", "alice-secret-1").status, 302) << "another account, the same address";
  EXPECT_EQ(server.getFrom("127.0.0.2", kMain, "bob", "bob-secret-2").status, 302)
      << "the same account, the address that signed it on";
  EXPECT_FALSE(held.answered());
  EXPECT_FALSE(fresh.answered()) << "the same account, an address without standing";
  owned.reset();  // the waiting request ends with the server
}

// The way in is the start page's form, a POST: its first signed-on answer carries the
// device cookie (the sign-on service hands it to the program, which sends it); with
// that cookie the owner signs on where guesses at its account from its own address
// keep the right password alone waiting its turn. A client cannot hand the program a
// cookie of its own choosing, and nothing is redirected to a path the client spelt.
TEST_F(SignOnTest, TheOwnersBrowserGetsItsDeviceCookieByTheFormAndPassesGuessesWithIt) {
  auto owned = std::make_unique<WebServer>(std::nullopt, std::nullopt, std::vector<std::string>{"-b", "60000"});
  WebServer& server = *owned;
  ASSERT_TRUE(server.started()) << server.errorLog();
  Response first = server.post(kMain, {}, "bob", "bob-secret-2");
  ASSERT_NE(first.status, 401) << server.signOnLog();
  EXPECT_EQ(first.headers.count("location"), 0u);
  const std::string setCookie = first.headers["set-cookie"];
  ASSERT_EQ(setCookie.rfind("kvtdevice=", 0), 0u) << setCookie << "\n" << first.body;
  EXPECT_NE(setCookie.find("; Path=/; Max-Age=2592000; HttpOnly; SameSite=Strict"), std::string::npos) << setCookie;
  const std::string cookie = "Cookie: " + setCookie.substr(0, setCookie.find(';'));
  Response withCookie = server.get(kMain, "bob", "bob-secret-2", {cookie, "KVT_SET_COOKIE: kvtdevice=chosen"});
  EXPECT_EQ(withCookie.status, 302);
  EXPECT_EQ(withCookie.headers.count("set-cookie"), 0u) << withCookie.headers["set-cookie"];

  for (int i = 0; i < 5; ++i) ASSERT_EQ(server.get(kMain, "bob", "wrong").status, 401);
  Pending alone([&] { return server.get(kMain, "bob", "bob-secret-2"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // an order, not a measurement
  EXPECT_EQ(server.get(kMain, "bob", "bob-secret-2", {cookie}).status, 302);
  EXPECT_FALSE(alone.answered()) << "the password alone waits its turn with the guesses";
  owned.reset();  // the waiting request ends with the server
}

// root never signs on with a password: its right password is answered as a wrong one,
// and PAM, which would have let it in, is never asked. root is told by its uid, not by
// its name: another name of uid 0 and a prefixed "d\\root" fare alike. Others sign on
// as before, their checks made by PAM.
TEST_F(SignOnTest, RootsRightPasswordIsRefusedWithoutAskingPam) {
  const char* accounts = std::getenv("KVT_FAKE_ACCOUNTS_DIR");
  ASSERT_NE(accounts, nullptr);
  kvt::test::TempDir dir("kvt_root_signon_");
  const std::string fixture(accounts);
  // The fixture's accounts, root and a second name of uid 0 with passwords PAM takes,
  // and a PAM service that records every check it makes.
  std::ofstream(dir.path() + "/passdb") << readWhole(fixture + "/passdb") << "root:root-secret-0:any\n"
                                         << "toor:root-secret-0:any\n";
  std::ofstream(dir.path() + "/passwd") << readWhole(fixture + "/passwd") << "toor:x:0:0:root:/root:/bin/sh\n";
  std::filesystem::create_directory(dir.path() + "/pam.d");
  const std::string checks = dir.path() + "/checks.log";
  std::ofstream(dir.path() + "/pam.d/kvtweb") << "auth optional " << fixture << "/pam_kvt_test_step.so log=" << checks
                                              << "\n"
                                              << readWhole(fixture + "/pam.d/kvtweb");
  std::ofstream(dir.path() + "/pam.d/other") << readWhole(fixture + "/pam.d/other");
  std::vector<std::pair<std::string, std::string>> saved;
  for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
           {"PAM_MATRIX_PASSWD", dir.path() + "/passdb"},
           {"NSS_WRAPPER_PASSWD", dir.path() + "/passwd"},
           {"PAM_WRAPPER_SERVICE_DIR", dir.path() + "/pam.d"}}) {
    const char* old = std::getenv(name.c_str());
    saved.emplace_back(name, old != nullptr ? old : "");
    setenv(name.c_str(), value.c_str(), 1);
  }
  {
    WebServer server;
    ASSERT_TRUE(server.started()) << server.errorLog();
    for (const char* root : {"root", "d\\root", "toor"})
      EXPECT_EQ(server.get(kMain, root, "root-secret-0").status, 401) << root;
    EXPECT_EQ(readWhole(checks).find("PAM_USER="), std::string::npos) << readWhole(checks);
    EXPECT_TRUE(logged(server, "sign-on refused: a wrong password or an unknown account, account \"toor\""))
        << server.signOnLog();
    // The record works: another account's check is in it.
    EXPECT_EQ(server.get(kMain, "bob", "bob-secret-2").status, 302);
    EXPECT_NE(readWhole(checks).find("PAM_USER=bob"), std::string::npos) << readWhole(checks);
  }
  for (const auto& [name, value] : saved) setenv(name.c_str(), value.c_str(), 1);
}

TEST_F(SignOnTest, AHeaderThatBreaksTheRulesIsRefusedAndRecorded) {
  WebServer server;
  ASSERT_TRUE(server.started()) << server.errorLog();
  struct Case {
    const char* what;
    std::string authorization;
    std::string record;  // what the service's record says of the account; "": none yet
  };
  const Case cases[] = {
      // "PWMARKnocolon1": what has no colon may be a password sent alone.
      {"no colon", "Basic UFdNQVJLbm9jb2xvbjE=", "an account not read from \"127.0.0.1\""},
      {"another scheme", "Digest username=\"alice\"", "not HTTP Basic"},
      {"not Base64", "Basic ###", "is not Base64"},
      // Of the same cause as "not Base64", from the same address within the minute:
      // summed with it, its record comes with the minute's sum, not at once.
      {"not Base64 either", "Basic a", ""},
      // "al<LF>ice:alice-secret-1" and "al<NUL>ice:alice-secret-1"
      {"a line feed in the name", "Basic YWwKaWNlOmFsaWNlLXNlY3JldC0x", "account \"al\\x0aice\""},
      // The line feed's cause from the same address within the minute: summed with it,
      // its record comes with the minute's sum, not at once.
      {"a NUL in the name", "Basic YWwAaWNlOmFsaWNlLXNlY3JldC0x", ""},
      {"a name too long", "Basic " + repeated("YWFh", 100) + "OnB3", "the name is too long"},  // 300 "a"
  };
  for (const Case& c : cases) {
    Response r = server.get(kMain, "", "", {"Authorization: " + c.authorization});
    EXPECT_EQ(r.status, 401) << c.what;
    EXPECT_EQ(r.headers["www-authenticate"], "Basic realm=\"Tessel Manager\", charset=\"UTF-8\"") << c.what;
    if (!c.record.empty()) {
      EXPECT_TRUE(logged(server, c.record)) << c.what << "\n" << server.signOnLog();
    }
  }
  const std::string records = server.signOnLog();
  for (const char* cause : {"control character", "not Base64"})
    EXPECT_EQ(records.find(cause), records.rfind(cause)) << "one record at once for both\n" << records;
  // Nothing of the colon-less header is written anywhere: the service's records, the
  // web server's log, the pages' event log.
  for (const std::string& written : {records, server.errorLog(), readWhole(server.pagesEventLog())})
    EXPECT_EQ(written.find("PWMARK"), std::string::npos) << written;
  EXPECT_EQ(server.get(kMain, "alice", "alice-secret-1").status, 302);
}

}  // namespace
}  // namespace kvt_web_test
