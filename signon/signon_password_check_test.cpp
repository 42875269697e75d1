#include "signon/signon_password_check.h"

#include <crypt.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace signon {
namespace {

// An unknown name passes the same check steps as a real one: a hash of its password is
// made either way (PAM's for a known name, the stand-in's for an unknown one), and it
// is refused as a wrong password is. root, by its uid whatever its name, is refused as
// an unknown name is: its password never reaches PAM, whose answer would have let it
// in. A name that could not be looked up may be root's: PAM is not asked, and the
// answer is an error, no verdict on the password. A change of password passes the
// same gate.
TEST(PasswordCheck, AnUnknownNameAndRootCostAHashAsARealOneDoes) {
  const struct {
    const char* name;
    ntshim::Lookup found;
    uid_t uid;
    ntshim::AuthResult pam;
    ntshim::AuthResult answer;
    const char* hashed;  // by whom; "" for nobody
  } cases[] = {
      {"bob", ntshim::Lookup::kFound, 2002, ntshim::kAuthBadPassword, ntshim::kAuthBadPassword, "pam"},
      {"bob", ntshim::Lookup::kFound, 2002, ntshim::kAuthOk, ntshim::kAuthOk, "pam"},
      {"d\\no-such", ntshim::Lookup::kNotFound, 0, ntshim::kAuthOk, ntshim::kAuthBadPassword, "stand-in"},
      {"bob", ntshim::Lookup::kFailed, 2002, ntshim::kAuthOk, ntshim::kAuthError, ""},
      {"root", ntshim::Lookup::kFound, 0, ntshim::kAuthOk, ntshim::kAuthBadPassword, "stand-in"},
      {"d\\ROOT", ntshim::Lookup::kFound, 0, ntshim::kAuthOk, ntshim::kAuthBadPassword, "stand-in"},
      {"toor", ntshim::Lookup::kFound, 0, ntshim::kAuthOk, ntshim::kAuthBadPassword, "stand-in"},
      {"root", ntshim::Lookup::kFound, 1000, ntshim::kAuthOk, ntshim::kAuthOk, "pam"},  // a name is no uid
  };
  // An empty password, which PAM refuses without hashing, costs the stand-in's hash.
  std::vector<std::string> hashes;
  PasswordCheckSteps empty{[](const std::string&, uid_t& uid) {
                             uid = 2002;
                             return ntshim::Lookup::kFound;
                           },
                           [&](const std::string&, const std::string&) {
                             hashes.push_back("pam");
                             return ntshim::kAuthBadPassword;
                           },
                           [&](const std::string&, const std::string&, const std::string&) {
                             hashes.push_back("pam");
                             return ntshim::kAuthBadPassword;
                           },
                           [&](const std::string&) { hashes.push_back("stand-in"); }};
  EXPECT_EQ(checkPassword(empty, "bob", ""), ntshim::kAuthBadPassword);
  EXPECT_EQ(changePassword(empty, "bob", "", "new"), ntshim::kAuthBadPassword);
  EXPECT_EQ(hashes, (std::vector<std::string>{"stand-in", "stand-in"}));
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " uid " + std::to_string(c.uid));
    std::vector<std::string> hashes;
    PasswordCheckSteps steps;
    steps.find = [&](const std::string&, uid_t& uid) {
      uid = c.uid;
      return c.found;
    };
    steps.authenticate = [&](const std::string&, const std::string& password) {
      hashes.push_back("pam:" + password);
      return c.pam;
    };
    steps.change = [&](const std::string&, const std::string& oldPassword, const std::string&) {
      hashes.push_back("pam:" + oldPassword);
      return c.pam;
    };
    steps.standIn = [&](const std::string& password) { hashes.push_back("stand-in:" + password); };
    const std::vector<std::string> expected =
        *c.hashed != '\0' ? std::vector<std::string>{std::string(c.hashed) + ":guess"} : std::vector<std::string>{};
    EXPECT_EQ(checkPassword(steps, c.name, "guess"), c.answer);
    EXPECT_EQ(hashes, expected);
    hashes.clear();
    EXPECT_EQ(changePassword(steps, c.name, "guess", "new"), c.answer);
    EXPECT_EQ(hashes, expected);
  }
  EXPECT_FALSE(signsOnWithPassword(0));
  EXPECT_TRUE(signsOnWithPassword(1));
}

// The system's stand-in hashes for real, with the system's crypt(3), and no password
// is refused before hashing.
TEST(PasswordCheck, TheStandInHashRunsTheSystemsCrypt) {
  for (const char* password : {"", "guess", "a long guess of many words, far past a block"})
    EXPECT_TRUE(StandInHash::system().spend(password)) << password;
}

TEST(PasswordCheck, ANameCountsWithoutItsDomainPrefixInLowerCase) {
  for (const char* name : {"bob", "d\\bob", "x/Bob", "x/y\\BOB", "\\bob"}) EXPECT_EQ(accountKey(name), "bob") << name;
  EXPECT_EQ(accountKey("d\\"), "");
}

}  // namespace
}  // namespace signon

namespace signon {
namespace {

// The stand-in keeps of the system's hash only its method and cost: the setting it
// hashes with names them, holds a salt of its own in place of the hash's, and holds
// nothing of the hash; crypt(3) takes it and hashes at that cost.
TEST(PasswordCheck, TheStandInKeepsOnlyTheMethodAndCostOfTheSystemsHash) {
  const struct {
    const char* prefix;  // crypt_gensalt's method
    unsigned long cost;
    std::size_t kept;    // characters of the hash kept: the method and cost
  } cases[] = {{"$6$", 8000, 15}, {"$6$", 0, 3}, {"$y$", 7, 7}, {"$2b$", 5, 7}, {"$1$", 0, 3}};
  for (const auto& c : cases) {
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    ASSERT_NE(crypt_gensalt_rn(c.prefix, c.cost, nullptr, 0, setting, sizeof setting), nullptr) << c.prefix;
    crypt_data data{};
    const std::string hash = crypt_rn("the system's password", setting, &data, sizeof data);
    const std::string like = StandInHash::settingLike(hash);
    SCOPED_TRACE(hash + " -> " + like);
    ASSERT_GT(like.size(), c.kept);
    EXPECT_EQ(like.substr(0, c.kept), hash.substr(0, c.kept));
    EXPECT_NE(like, hash.substr(0, like.size())) << "a salt of its own";
    EXPECT_EQ(hash.find(like.substr(c.kept)), std::string::npos);
    crypt_data made{};
    const char* standIn = crypt_rn("anything", like.c_str(), &made, sizeof made);
    ASSERT_NE(standIn, nullptr);
    EXPECT_NE(standIn[0], '*');
    EXPECT_EQ(std::string(standIn).substr(0, c.kept), hash.substr(0, c.kept));
  }
  for (const char* none : {"", "x", "$6$", "!", "*"}) EXPECT_EQ(StandInHash::settingLike(none), "") << none;
}

}  // namespace
}  // namespace signon
