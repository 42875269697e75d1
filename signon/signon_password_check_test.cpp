#include "signon/signon_password_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace signon {
namespace {

// An unknown name passes the same check path as a real one: a hash of its password is
// made either way (PAM's for a known name, the stand-in's for an unknown one), and it
// is refused as a wrong password is. A name that could not be looked up goes to PAM,
// which says what it says.
TEST(PasswordCheck, AnUnknownNameCostsAHashAsARealOneDoes) {
  const struct {
    const char* name;
    ntshim::Lookup found;
    ntshim::AuthResult pam;
    ntshim::AuthResult answer;
    const char* hashed;  // by whom
  } cases[] = {
      {"bob", ntshim::Lookup::kFound, ntshim::kAuthBadPassword, ntshim::kAuthBadPassword, "pam"},
      {"bob", ntshim::Lookup::kFound, ntshim::kAuthOk, ntshim::kAuthOk, "pam"},
      {"d\\no-such", ntshim::Lookup::kNotFound, ntshim::kAuthOk, ntshim::kAuthBadPassword, "stand-in"},
      {"bob", ntshim::Lookup::kFailed, ntshim::kAuthError, ntshim::kAuthError, "pam"},
  };
  // An empty password, which PAM refuses without hashing, costs the stand-in's hash.
  std::vector<std::string> hashes;
  CheckPath empty{[](const std::string&) { return ntshim::Lookup::kFound; },
                  [&](const std::string&, const std::string&) {
                    hashes.push_back("pam");
                    return ntshim::kAuthBadPassword;
                  },
                  [&](const std::string&) { hashes.push_back("stand-in"); }};
  EXPECT_EQ(checkPassword(empty, "bob", ""), ntshim::kAuthBadPassword);
  EXPECT_EQ(hashes, std::vector<std::string>{"stand-in"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> hashes;
    CheckPath path;
    path.find = [&](const std::string&) { return c.found; };
    path.authenticate = [&](const std::string&, const std::string& password) {
      hashes.push_back("pam:" + password);
      return c.pam;
    };
    path.standIn = [&](const std::string& password) { hashes.push_back("stand-in:" + password); };
    EXPECT_EQ(checkPassword(path, c.name, "guess"), c.answer);
    EXPECT_EQ(hashes, std::vector<std::string>{std::string(c.hashed) + ":guess"});
  }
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
