// End-to-end: how long the web server's sign-on keeps a password it has checked. A
// changed password, and an account that can no longer sign on (locked, expired,
// removed), must count within a minute.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "tests/support/kvt_temp_dir.h"
#include "tests/web/web_server.h"

namespace kvt_web_test {
namespace {

const char kMain[] = "/tesquill/cgi-bin/kvtcgain.exe";

// lighttpd looks for aged entries of its password cache every 8 seconds, so a kept
// check lasts at most max-age and 8 seconds more.
constexpr int kCacheSweepSeconds = 8;

TEST(SignOnCacheSetting, KeepsACheckedPasswordUnderAMinute) {
  // No cache at all would do too: every request then checks the password.
  const std::optional<int> seconds = templateAuthCacheSeconds();
  if (seconds) {
    EXPECT_LE(*seconds + kCacheSweepSeconds, 60) << *seconds;
  }
}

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

}  // namespace
}  // namespace kvt_web_test
