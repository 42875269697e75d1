/*
 * Checks that sign-on keys are issued and verified as documented, using a throwaway secret file
 * and registry file that the fixture creates for each test. Both are found through environment
 * variables, so a test changes the outcome by rewriting the secret or setting a registry value
 * between two calls. Times are passed in as fixed numbers, so no expectation depends on the clock.
 */
#include "pages/framework/kvt_sign_key.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "ntshim/registry/registry.h"
#include "tests/support/kvt_temp_dir.h"

namespace {

using kvt::SignKeyStatus;

class SignKeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    secret_ = dir_ + "/tagkey";
    writeSecret(std::string(32, 'k'), 0600);
    setenv("KVT_TAGKEY_FILE", secret_.c_str(), 1);
    setenv("KVT_REGISTRY", (dir_ + "/registry.ini").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("KVT_TAGKEY_FILE");
    unsetenv("KVT_REGISTRY");
  }
  void writeSecret(const std::string& bytes, mode_t mode) {
    // Starts from a new file, so neither the mode nor the bytes of an earlier secret carry over.
    unlink(secret_.c_str());
    // The temporary stream closes at the end of this statement, so the bytes are on file before
    // the mode is set.
    std::ofstream(secret_, std::ios::binary) << bytes;
    chmod(secret_.c_str(), mode);
  }

  kvt::test::TempDir temp_{"kvt_signkey_"};
  // Initialised from temp_, so it must stay declared after it.
  std::string dir_ = temp_.path();
  std::string secret_;
};

constexpr std::time_t kNow = 1700000000;

TEST_F(SignKeyTest, IssuedKeyVerifiesForItsUserOnly) {
  std::string key;
  ASSERT_TRUE(kvt::issueSignKey("alice", kNow, key));
  // Ten digits and the dot make 11 characters; the 64 hex digits bring the key to 75.
  EXPECT_EQ(key.substr(0, 11), "1700000000.");
  EXPECT_EQ(key.size(), 11u + 64u);
  EXPECT_EQ(kvt::verifySignKey(key, "alice", kNow + 10), SignKeyStatus::kValid);
  EXPECT_EQ(kvt::verifySignKey(key, "bob", kNow + 10), SignKeyStatus::kBadSignature);
  EXPECT_EQ(kvt::verifySignKey(key, "alic", kNow + 10), SignKeyStatus::kBadSignature);
}

// Keys issued before an upgrade stay valid: the signature is plain HMAC-SHA256 over
// the user, a NUL and the time.
TEST_F(SignKeyTest, SignatureIsHmacSha256OfUserNulAndTime) {
  std::string key;
  ASSERT_TRUE(kvt::issueSignKey("alice", kNow, key));
  EXPECT_EQ(key, "1700000000.a33630365f4e96f3affedcd21bb205e7ca6327fb15bac0f405c861cde47cbf2e");
}

TEST_F(SignKeyTest, AlteredOrMalformedKeysAreRefused) {
  std::string key;
  ASSERT_TRUE(kvt::issueSignKey("alice", kNow, key));
  std::string laterTime = key;
  // Turns 1700000000 into 1700000009. Nine seconds ahead is within the 60 seconds of tolerated
  // skew, so the signature alone decides.
  laterTime[9] = '9';  // the sign-on time moved: the signature no longer fits
  EXPECT_EQ(kvt::verifySignKey(laterTime, "alice", kNow), SignKeyStatus::kBadSignature);
  for (const std::string& bad : {std::string("1700000000"), std::string(""),
                                 std::string("1700000000.") + std::string(63, 'a'),
                                 std::string("17x0000000.") + key.substr(11),
                                 std::string(".") + key.substr(11),
                                 key.substr(0, 11) + std::string(64, 'G')}) {
    EXPECT_EQ(kvt::verifySignKey(bad, "alice", kNow), SignKeyStatus::kMalformed) << bad;
  }
}

TEST_F(SignKeyTest, LifetimeComesFromTheRegistry) {
  std::string key;
  ASSERT_TRUE(kvt::issueSignKey("alice", kNow, key));
  // The limit is inclusive: an age of exactly 28800 seconds passes and 28801 does not.
  EXPECT_EQ(kvt::verifySignKey(key, "alice", kNow + 8 * 3600), SignKeyStatus::kValid);
  EXPECT_EQ(kvt::verifySignKey(key, "alice", kNow + 8 * 3600 + 1), SignKeyStatus::kExpired);
  // An hour ahead of now is far beyond the tolerated skew, and such a key reports kExpired too.
  EXPECT_EQ(kvt::verifySignKey(key, "alice", kNow - 3600), SignKeyStatus::kExpired);
  // Set after the key was issued: the lifetime applies at verification and is not part of the key.
  ASSERT_EQ(ntshim::regSetDword(ntshim::kProductKey, "KeyLifetime", 60), ntshim::kRegOk);
  EXPECT_EQ(kvt::signKeyLifetime(), 60u);
  EXPECT_EQ(kvt::verifySignKey(key, "alice", kNow + 61), SignKeyStatus::kExpired);
  EXPECT_EQ(kvt::verifySignKey(key, "alice", kNow + 60), SignKeyStatus::kValid);
}

TEST_F(SignKeyTest, AnotherSecretVoidsTheKey) {
  std::string key;
  ASSERT_TRUE(kvt::issueSignKey("alice", kNow, key));
  writeSecret(std::string(32, 'z'), 0600);
  EXPECT_EQ(kvt::verifySignKey(key, "alice", kNow), SignKeyStatus::kBadSignature);
}

TEST_F(SignKeyTest, UnsafeOrMissingSecretIsNeverUsed) {
  std::string key;
  ASSERT_TRUE(kvt::issueSignKey("alice", kNow, key));
  // The bytes equal the secret that signed the key, so only the file mode can cause the refusal.
  writeSecret(std::string(32, 'k'), 0644);  // readable by others
  EXPECT_EQ(kvt::verifySignKey(key, "alice", kNow), SignKeyStatus::kNoSecret);
  std::string none;
  EXPECT_FALSE(kvt::issueSignKey("alice", kNow, none));
  EXPECT_TRUE(none.empty());
  // Here the mode is right and the length is wrong: 5 bytes instead of 32.
  writeSecret("short", 0600);
  EXPECT_EQ(kvt::verifySignKey(key, "alice", kNow), SignKeyStatus::kNoSecret);
  unlink(secret_.c_str());
  EXPECT_EQ(kvt::verifySignKey(key, "alice", kNow), SignKeyStatus::kNoSecret);
}

TEST(SignKeyPath, DefaultsBelowTheInstallRoot) {
  unsetenv("KVT_TAGKEY_FILE");
  std::string path = kvt::signKeySecretPath();
  // The compared tail is 15 characters long; what precedes it depends on the install prefix.
  EXPECT_EQ(path.substr(path.size() - 15), "/etc/kvt_tagkey");
}

}  // namespace
