// The account functions over the fake accounts (alice in kvtadmin, bob in kvtuser,
// carol in kvtuser through her primary group, mallory in neither; passwords in the
// fixture's passdb) and a small install tree.
#include "pages/framework/kvt_accounts.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "ntshim/accounts/accounts.h"
#include "pages/framework/page_test_support.h"
#include "tests/support/kvt_temp_dir.h"

namespace {

// The string is built from the returned count, not up to a NUL, so a wrong length shows in the
// comparison. A size above 256 would overstate the room in out.
std::string decode(const char* in, int size = 256) {
  unsigned char out[256];
  int n = decodeBase64(in, out, size);
  return std::string(reinterpret_cast<char*>(out), static_cast<size_t>(n));
}

TEST(DecodeBase64, DecodesUpToTheFirstByteOutsideTheAlphabet) {
  struct Case {
    const char* in;
    std::string out;
  } cases[] = {
      {"YWJj", "abc"},
      {"YWI=", "ab"},  // padding: exactly two bytes
      {"YQ==", "a"},
      {" \t YWJj", "abc"},       // leading blanks and tabs are skipped
      {"YWJj ZGVm", "abc"},      // a blank ends the input
      {"YWJj\r\nZGVm", "abc"},   // so does a line end
      {"Ym9iOmE6Yjpj", "bob:a:b:c"},
      {"", ""},
      {"Y", ""},  // a lone character is no byte
  };
  for (const Case& c : cases) EXPECT_EQ(decode(c.in), c.out) << c.in;
  // The whole input stands for the six bytes "abcdef". A size of 4 ends the output inside the
  // second group of four characters, after its first byte.
  EXPECT_EQ(decode("YWJjZGVm", 4), "abcd");  // never more than the buffer holds
}

TEST(AuthType, IsBasic) { EXPECT_EQ(std::string(getAuthType()), "Basic"); }

TEST(RemoteUser, IsTheEnvironmentValue) {
  setenv("REMOTE_USER", "bob", 1);
  // The argument has no say in the answer: the environment's "bob" comes back, not "ignored".
  EXPECT_EQ(std::string(getRemoteUser(KVTString("ignored"))), "bob");
  unsetenv("REMOTE_USER");
  // With the variable unset the answer is an empty text, not a null pointer, which std::string
  // could not be built from.
  EXPECT_EQ(std::string(getRemoteUser(KVTString())), "");
}

class AccountsTest : public ::testing::Test {
 protected:
  // GoogleTest makes a new fixture object for each test, so each test has its own tree object and
  // may remove directories from it.
  kvt_test::InstallTree tree;
};

TEST_F(AccountsTest, NamesTakeTheAccountDatabasesSpelling) {
  struct Case {
    const char* in;
    const char* user;
    const char* group;
  } cases[] = {
      {"alice", "alice", "alice"},
      {"SERVER\\alice", "alice", "SERVER\\alice"},
      {"DOMAIN\\kvtuser", "DOMAIN\\kvtuser", "kvtuser"},
      {"ALICE", "ALICE", "ALICE"},  // the account database here tells case apart
      {"nosuch", "nosuch", "nosuch"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    // Both functions change their argument in place, so each needs its own copy. A prefix goes
    // only when the rest names an account of the right kind: "SERVER\alice" is shortened as a user
    // but not as a group, and "DOMAIN\kvtuser" the other way round.
    KVTString user(c.in), group(c.in);
    normalizeUserName(user);
    normalizeGroupName(group);
    EXPECT_EQ(std::string(user), c.user) << c.in;
    EXPECT_EQ(std::string(group), c.group) << c.in;
  }
  KVTString withNul("alice\0x", 7);  // a name with a NUL names no account
  normalizeUserName(withNul);
  // A length still at 7 shows that the name was not cut at its NUL to "alice", which would have
  // made it a real account.
  EXPECT_EQ(withNul.length(), 7u);
  KVTString terminal("TERM01:Ab");
  normalizeTerminalName(terminal);
  EXPECT_EQ(std::string(terminal), "term01:ab");
}

TEST_F(AccountsTest, MembershipFollowsPrimaryAndSupplementaryGroups) {
  struct Case {
    const char* user;
    int admin;
    int user_group;
  } cases[] = {
      {"alice", 1, 0},   {"bob", 0, 1},      {"carol", 0, 1},  // carol: primary group
      {"mallory", 0, 0}, {"ALICE", 0, 0},    {"DOM\\alice", 0, 0},
      {"nosuch", 0, 0},  {"", 0, 0},
  };
  for (const Case& c : cases) {
    // The membership checks take the name as it stands: "DOM\alice" and "ALICE" are in no group
    // although alice is an administrator. A prefixed name has to go through normalizeUserName
    // first.
    EXPECT_EQ(isAdministrator(KVTString(c.user)), c.admin) << c.user;
    EXPECT_EQ(isInUserGrp(KVTString(c.user)), c.user_group) << c.user;
  }
}

// A result of 0 has two meanings, told apart by rc: with rc 0 the name is not in the list, with
// any other rc the list could not be made. Members of either product group count as users, so
// alice passes, while mallory and root do not.
TEST_F(AccountsTest, VerifyUserAndGroupTellUnknownFromFailedLists) {
  tree.mkdirs("tessel/userbase/users");
  tree.mkdirs("tessel/userbase/groups");
  struct Case {
    const char* name;
    int user;
    int group;
  } cases[] = {{"bob", 1, 0},     {"alice", 1, 0}, {"carol", 1, 0},  {"Bob", 0, 0},
               {"mallory", 0, 0}, {"root", 0, 0},  {"staff", 0, 1}, {"kvtuser", 0, 1}};
  for (const Case& c : cases) {
    KVTString name(c.name);
    error_code_struct err{};
    err.reset();
    int rc = 0;
    EXPECT_EQ(verifyUser(name, nullptr, err, rc), c.user) << c.name;
    EXPECT_EQ(err.bytesAvailable, 0);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(verifyGrp(name, nullptr, err, rc), c.group) << c.name;
    EXPECT_EQ(err.bytesAvailable, 0);
    EXPECT_EQ(rc, 0);
  }
  tree.remove("tessel/userbase/users");
  KVTString bob("bob");
  error_code_struct err{};
  err.reset();
  int rc = 0;
  EXPECT_EQ(verifyUser(bob, nullptr, err, rc), 0);
  EXPECT_NE(rc, 0);  // the listing failed, and says so
  tree.remove("tessel/userbase/groups");
  KVTString staff("staff");
  // Set back to 0 because the failed verifyUser call left its own code here; otherwise the check
  // below would pass whatever verifyGrp did.
  rc = 0;
  EXPECT_EQ(verifyGrp(staff, nullptr, err, rc), 0);
  EXPECT_NE(rc, 0);
}

TEST_F(AccountsTest, VerifyTermMatchesWithoutCaseAndGivesTheListedName) {
  tree.file("tessel/prodbase/configs/term01.tlt");
  // The old value shows that verifyTerm sets the name itself: a match gives "term01", the file's
  // name without its ending, and a miss leaves it empty.
  KVTString listed("stale");
  int rc = 0;
  KVTString name("Term01");
  EXPECT_EQ(verifyTerm(name, nullptr, listed, rc), 1);
  EXPECT_EQ(std::string(listed), "term01");
  KVTString other("term02");
  EXPECT_EQ(verifyTerm(other, nullptr, listed, rc), 0);
  EXPECT_EQ(std::string(listed), "");
  tree.remove("tessel/prodbase/configs");
  EXPECT_EQ(verifyTerm(name, nullptr, listed, rc), 0);  // no list: no match
  EXPECT_EQ(dspTermBrowse(), 1);
}

// The groupware web server's logon check, each case in its own environment.
class LogonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The verdict of a logon outlives the call, and a recorded refusal turns getAuthType() from
    // "Basic" to empty. Resetting here and in TearDown keeps one test's verdict out of the next.
    kvtResetLogonState();
    setenv("SERVER_SOFTWARE", "Kestrin-Groupware/4.6", 1);
    setenv("REMOTE_USER", "bob", 1);
    setenv("KVT_AUTH_STRING", "Ym5vXqSvQz8yCYYqSZXyOf==", 1);  // bob:bob-secret-2
  }
  void TearDown() override {
    for (const char* v : {"SERVER_SOFTWARE", "REMOTE_USER", "KVT_AUTH_STRING"}) unsetenv(v);
    kvtResetLogonState();
  }
};

TEST_F(LogonTest, RightPasswordIsAccepted) {
  EXPECT_EQ(KVTLogonUser(), 1);
  EXPECT_EQ(kvtLogonRefused(), 0);
  EXPECT_EQ(std::string(getAuthType()), "Basic");
  EXPECT_STREQ(std::getenv("REMOTE_USER"), "bob");
}

// Each case breaks one thing about the working set-up. The second sends bob's right name and
// password while REMOTE_USER says mallory, so a password that is good for someone else must not
// do.
TEST_F(LogonTest, EveryFailureIsRecordedAndRefused) {
  struct Case {
    const char* what;
    const char* remoteUser;  // null: unset
    const char* auth;        // null: unset
  } cases[] = {
      {"wrong password", "bob", "Ym9iOndyb25n"},              // bob:wrong
      {"another user's password", "mallory", "Ym5vXqSvQz8yCYYqSZXyOf=="},
      {"no colon", "bob", "Ym9ibm9jb2xvbg=="},                // bobnocolon
      {"no auth string", "bob", nullptr},
      {"no remote user", nullptr, "Ym5vXqSvQz8yCYYqSZXyOf=="},
      {"name longer than 19", "bobbobbobbobbobbobbobbob", "Ym5vXqSvQz8yCYYqSZXyOf=="},
  };
  for (const Case& c : cases) {
    // Without this the refusal recorded for the case before could stand in for this one's.
    kvtResetLogonState();
    if (c.remoteUser) setenv("REMOTE_USER", c.remoteUser, 1);
    else unsetenv("REMOTE_USER");
    if (c.auth) setenv("KVT_AUTH_STRING", c.auth, 1);
    else unsetenv("KVT_AUTH_STRING");
    EXPECT_EQ(KVTLogonUser(), 0) << c.what;
    EXPECT_EQ(kvtLogonRefused(), 1) << c.what;
    EXPECT_EQ(std::string(getAuthType()), "") << c.what;
    // REMOTE_USER is never rewritten, in particular never cut.
    if (c.remoteUser) {
      EXPECT_STREQ(std::getenv("REMOTE_USER"), c.remoteUser) << c.what;
    }
  }
  // These are 256 letters of the base64 alphabet, 192 bytes once decoded, so the decoder would not
  // stop early at a foreign character.
  std::string tooLong(256, 'Q');
  // The last case left the name that is too long in place; bob is put back so that the name is not
  // what fails here.
  setenv("REMOTE_USER", "bob", 1);
  setenv("KVT_AUTH_STRING", tooLong.c_str(), 1);
  kvtResetLogonState();
  EXPECT_EQ(KVTLogonUser(), 0);
  EXPECT_EQ(kvtLogonRefused(), 1);
}

// root's right password is refused, never handed to PAM (which would let it in): root
// never signs on with a password, told by its uid.
TEST_F(LogonTest, RootsRightPasswordIsRefused) {
  kvt::test::TempDir dir("kvt_root_logon_");
  const std::string passdb = dir.path() + "/passdb";
  const char* fixture = std::getenv("PAM_MATRIX_PASSWD");
  ASSERT_NE(fixture, nullptr);
  // Copied because the setenv call below may invalidate the pointer that getenv gave.
  const std::string saved = fixture;
  {
    // The inner block closes both streams, so the added root line has reached the file before PAM
    // reads it.
    std::ifstream in(saved);
    std::ofstream out(passdb);
    out << in.rdbuf() << "root:root-secret-0:any\n";
  }
  setenv("PAM_MATRIX_PASSWD", passdb.c_str(), 1);
  setenv("REMOTE_USER", "root", 1);
  setenv("KVT_AUTH_STRING", "cm2baBcxg766VGMiS1LjxW6e", 1);  // root:root-secret-0
  // Shows first that the password file does accept root, so the refusal below comes from
  // KVTLogonUser and not from a bad entry. The checks from here on are EXPECTs: a failing ASSERT
  // would leave the test before the password file is restored.
  EXPECT_EQ(ntshim::authenticate("kvtweb", "root", "root-secret-0"), ntshim::kAuthOk) << "PAM would let it in";
  kvtResetLogonState();
  EXPECT_EQ(KVTLogonUser(), 0);
  EXPECT_EQ(kvtLogonRefused(), 1);
  // TearDown does not touch this variable, so the test restores it for the tests that follow.
  setenv("PAM_MATRIX_PASSWD", saved.c_str(), 1);
}

TEST_F(LogonTest, OtherWebServersAreLeftAlone) {
  setenv("SERVER_SOFTWARE", "lighttpd/1.4.69", 1);
  setenv("KVT_AUTH_STRING", "Ym9iOndyb25n", 1);
  // Here 0 means that no check was made, not that the logon failed; kvtLogonRefused() tells the
  // two apart. The auth string is bob:wrong, which would be refused under the groupware server.
  EXPECT_EQ(KVTLogonUser(), 0);
  EXPECT_EQ(kvtLogonRefused(), 0);
  EXPECT_EQ(std::string(getAuthType()), "Basic");
  unsetenv("SERVER_SOFTWARE");
  EXPECT_EQ(KVTLogonUser(), 0);
  EXPECT_EQ(kvtLogonRefused(), 0);
}

}  // namespace
