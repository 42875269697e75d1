// Runs against the fake accounts of tests/fixtures/accounts (kvt_use_fake_accounts).
#include "ntshim/accounts/accounts.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ntshim/accounts/account_directory.h"
#include "ntshim/registry/registry.h"
#include "tests/support/kvt_temp_dir.h"

namespace ntshim {
namespace {

namespace fs = std::filesystem;

class AccountsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* fixture = std::getenv("KVT_FAKE_ACCOUNTS_DIR");
    ASSERT_NE(fixture, nullptr) << "run under kvt_use_fake_accounts, never the real accounts";
    fixture_ = fixture;
    ::setenv("KVT_REGISTRY", (dir_ + "/kvt_registry.ini").c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("KVT_REGISTRY");
    if (!savedPassdb_.empty()) ::setenv("PAM_MATRIX_PASSWD", savedPassdb_.c_str(), 1);
  }
  // Account files of the test's own, for a test that changes them (in a process of its
  // own: the test library keeps reading them).
  void usePrivateAccountFiles() {
    passwd_ = dir_ + "/passwd";
    groups_ = dir_ + "/group";
    fs::copy_file(fixture_ + "/passwd", passwd_);
    fs::copy_file(fixture_ + "/group", groups_);
    ::setenv("NSS_WRAPPER_PASSWD", passwd_.c_str(), 1);
    ::setenv("NSS_WRAPPER_GROUP", groups_.c_str(), 1);
  }
  // Expects `check` to hold in a fresh process of this test: what it changes (the look-up
  // memory, the test library's reading of the files, loaded libraries) is the
  // process's, and no other test sees it.
  void expectInFreshProcess(const std::function<bool()>& check) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
          const bool ok = check();
          temp_.remove();  // _exit runs no destructor
          _exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
  }
  // Rewritten whole under a new inode, so that the test library reads it again.
  static void rewrite(const std::string& name, const std::string& text) {
    std::ofstream(name + ".new") << text;
    fs::rename(name + ".new", name);
  }
  // pam_matrix rewrites its password file on a change: give this test its own copy.
  void usePrivatePassdb() {
    savedPassdb_ = std::getenv("PAM_MATRIX_PASSWD");
    std::string copy = dir_ + "/passdb";
    fs::copy_file(fixture_ + "/passdb", copy);
    ::setenv("PAM_MATRIX_PASSWD", copy.c_str(), 1);
  }

  std::string fixture_;
  kvt::test::TempDir temp_{"kvt_accounts_test_"};
  std::string dir_ = temp_.path();
  std::string savedPassdb_;
  std::string passwd_, groups_;  // usePrivateAccountFiles
};

TEST(StripDomainTest, Prefixes) {
  const std::pair<const char*, const char*> cases[] = {
      {"alice", "alice"}, {"CORP\\alice", "alice"}, {"corp/alice", "alice"},
      {"A\\B\\alice", "alice"}, {"CORP\\", ""}, {"", ""}};
  for (const auto& [in, out] : cases) EXPECT_EQ(stripDomain(in), out) << in;
}

TEST_F(AccountsTest, AccountLookups) {
  for (const char* name : {"alice", "CORP\\alice", "corp/alice"}) {
    AccountInfo a;
    ASSERT_TRUE(lookupAccount(name, a)) << name;
    EXPECT_EQ(a.name, "alice");
    EXPECT_EQ(a.uid, 2001u);
    EXPECT_EQ(a.gid, 2000u);
    EXPECT_EQ(a.fullName, "Alice Administrator");
    EXPECT_EQ(a.home, "/home/alice");
  }
  AccountInfo a;
  for (const char* name : {"ghost", "", "CORP\\", "Alice"}) {
    EXPECT_FALSE(lookupAccount(name, a)) << name;
  }
  ASSERT_TRUE(lookupAccountByUid(2003, a));
  EXPECT_EQ(a.name, "carol");
  EXPECT_EQ(a.gid, 2101u);
  EXPECT_FALSE(lookupAccountByUid(4242, a));
}

TEST_F(AccountsTest, GroupLookups) {
  GroupInfoEntry g;
  ASSERT_TRUE(lookupGroup("kvtuser", g));
  EXPECT_EQ(g.gid, 2101u);
  ASSERT_TRUE(lookupGroup("CORP\\kvtadmin", g));
  EXPECT_EQ(g.name, "kvtadmin");
  EXPECT_EQ(g.gid, 2100u);
  ASSERT_TRUE(lookupGroupByGid(2000, g));
  EXPECT_EQ(g.name, "staff");
  EXPECT_FALSE(lookupGroup("nogroup-here", g));
  EXPECT_FALSE(lookupGroup("", g));
  EXPECT_FALSE(lookupGroupByGid(4242, g));
}

TEST_F(AccountsTest, MembershipThroughPrimaryAndSupplementaryGroups) {
  struct Case {
    const char* account;
    const char* group;
    bool member;
  };
  const Case cases[] = {
      {"alice", "kvtadmin", true},     {"alice", "kvtuser", false},
      {"alice", "staff", true},        // primary group
      {"bob", "kvtuser", true},        // supplementary group
      {"bob", "kvtadmin", false},      {"carol", "kvtuser", true},  // primary group only
      {"carol", "staff", false},       {"mallory", "kvtuser", false},
      {"mallory", "kvtadmin", false},  {"CORP\\bob", "kvtuser", true},
      {"bob", "CORP\\kvtuser", true},  {"ghost", "kvtuser", false},
      {"bob", "nogroup-here", false},  {"", "kvtuser", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isMemberOfGroup(c.account, c.group), c.member) << c.account << " in " << c.group;
  }
}

TEST_F(AccountsTest, GroupsOfAccount) {
  struct Case {
    const char* account;
    std::set<std::string> groups;
  };
  const Case cases[] = {{"alice", {"staff", "kvtadmin"}},
                        {"bob", {"staff", "kvtuser"}},
                        {"carol", {"kvtuser"}},
                        {"mallory", {"staff"}}};
  for (const Case& c : cases) {
    std::vector<std::string> groups;
    ASSERT_TRUE(groupsOfAccount(c.account, groups)) << c.account;
    EXPECT_EQ(std::set<std::string>(groups.begin(), groups.end()), c.groups) << c.account;
    EXPECT_EQ(groups.size(), c.groups.size()) << c.account;
  }
  std::vector<std::string> groups;
  EXPECT_FALSE(groupsOfAccount("ghost", groups));
}

TEST_F(AccountsTest, ProductGroupNamesComeFromTheRegistry) {
  EXPECT_EQ(adminGroupName(), "kvtadmin");
  EXPECT_EQ(userGroupName(), "kvtuser");
  ASSERT_EQ(regSetString(kProductKey, "AdminGroup", "staff"), kRegOk);
  ASSERT_EQ(regSetString(kProductKey, "UserGroup", ""), kRegOk);  // empty: the default
  EXPECT_EQ(adminGroupName(), "staff");
  EXPECT_EQ(userGroupName(), "kvtuser");
}

TEST_F(AccountsTest, Enumerations) {
  std::vector<AccountInfo> accounts;
  ASSERT_EQ(listAccounts(accounts), 0);
  std::vector<std::string> names;
  for (const AccountInfo& a : accounts) names.push_back(a.name);
  EXPECT_EQ(names, (std::vector<std::string>{"alice", "bob", "carol", "mallory", "root"}));
  EXPECT_EQ(accounts[2].gid, 2101u);

  std::vector<GroupInfoEntry> groups;
  ASSERT_EQ(listGroups(groups), 0);
  names.clear();
  for (const GroupInfoEntry& g : groups) names.push_back(g.name);
  EXPECT_EQ(names, (std::vector<std::string>{"kvtadmin", "kvtuser", "root", "staff"}));
}

TEST_F(AccountsTest, GroupMembersIncludePrimaryMembers) {
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"kvtuser", {"bob", "carol"}},
      {"CORP\\kvtadmin", {"alice"}},
      {"staff", {"alice", "bob", "mallory"}},
  };
  for (const auto& [group, expected] : cases) {
    std::vector<std::string> members;
    ASSERT_EQ(listGroupMembers(group, members), 0) << group;
    EXPECT_EQ(members, expected) << group;
  }
  std::vector<std::string> members;
  EXPECT_EQ(listGroupMembers("nogroup-here", members), ENOENT);
}

TEST_F(AccountsTest, Authenticate) {
  struct Case {
    const char* service;
    const char* name;
    const char* password;
    AuthResult result;
  };
  const Case cases[] = {
      {"tlld", "alice", "alice-secret-1", kAuthOk},
      {"kvtweb", "bob", "bob-secret-2", kAuthOk},
      {"other", "CORP\\carol", "carol-secret-3", kAuthOk},
      {"tlld", "alice", "alice-secret-2", kAuthBadPassword},
      {"tlld", "bob", "alice-secret-1", kAuthBadPassword},
      {"tlld", "alice", "", kAuthBadPassword},
      {"kvtweb", "ghost", "anything", kAuthBadPassword},
      {"kvtweb", "", "anything", kAuthBadPassword},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(authenticate(c.service, c.name, c.password), c.result)
        << c.service << " " << c.name << " " << c.password;
  }
}

// A thread that defers PAM's failure delay is told the delay a failed check asked for
// (2 s, give or take the quarter libpam varies it by) instead of sleeping it; a
// successful check owes nothing, and the hold applies to its own thread only, for as
// long as it lives.
TEST_F(AccountsTest, DeferredFailDelayIsOwedNotSlept) {
  const struct {
    const char* password;
    bool owes;
  } cases[] = {
      {"bob-secret-2", false},
      {"wrong", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.password);
    DeferredFailDelay delay;
    authenticate("kvt-faildelay", "bob", c.password);
    if (c.owes) {
      EXPECT_GE(delay.microseconds(), 1000000u);
      EXPECT_LE(delay.microseconds(), 3000000u);
    } else {
      EXPECT_EQ(delay.microseconds(), 0u);
    }
  }
  DeferredFailDelay outer;
  {
    DeferredFailDelay inner;
    EXPECT_EQ(authenticate("kvt-faildelay", "bob", "wrong"), kAuthBadPassword);
    EXPECT_GT(inner.microseconds(), 0u);
  }
  unsigned long otherThread = 1;
  std::thread([&] {
    // Without a hold of its own this thread sleeps the delay.
    EXPECT_EQ(authenticate("kvt-faildelay", "bob", "wrong"), kAuthBadPassword);
    otherThread = outer.microseconds();
  }).join();
  EXPECT_EQ(otherThread, 0u);
  EXPECT_EQ(outer.microseconds(), 0u);
}

// Every page is a process of its own, and most never check a password: look-ups must
// not load PAM (and libaudit and libcap-ng behind it); the first password check does.
// A process that answers one request asks NSS once a name: later changes of the
// account files are not seen by names already asked (found or not), are by new ones,
// and by accounts whose answers were forgotten.
TEST_F(AccountsTest, RememberedLookupsAnswerAsTheFirstDid) {
  usePrivateAccountFiles();
  const std::string base = "root:x:0:0:root:/root:/bin/sh\nbob:x:2002:2000:Bob User:/home/bob:/bin/sh\n";
  expectInFreshProcess([&] {
    AccountInfo a;
    GroupInfoEntry g;
    bool ok = true;
    // Without remembering, a change is seen: the test would prove nothing otherwise.
    rewrite(passwd_, base + "alice:x:2001:2000:First:/home/alice:/bin/sh\n");
    ok = ok && lookupAccount("alice", a) && a.fullName == "First";
    rewrite(passwd_, base + "alice:x:2001:2000:Second:/home/alice:/bin/sh\n");
    ok = ok && lookupAccount("alice", a) && a.fullName == "Second";

    rememberAccountLookups();
    ok = ok && lookupAccount("CORP\\alice", a) && a.fullName == "Second";
    ok = ok && !lookupAccount("dave", a) && lookupGroup("kvtuser", g) && !lookupGroup("auditors", g);
    rewrite(passwd_, base + "alice:x:2001:2000:Third:/home/alice:/bin/sh\n"
                           "dave:x:2005:2000:Dave:/home/dave:/bin/sh\n"
                           "erin:x:2006:2000:Erin:/home/erin:/bin/sh\n");
    rewrite(groups_, "staff:x:2000:\nkvtuser:x:2101:bob,dave\nauditors:x:2200:\n");
    ok = ok && lookupAccount("alice", a) && a.fullName == "Second" && !lookupAccount("dave", a);
    ok = ok && lookupGroup("kvtuser", g) && g.listedMembers == std::vector<std::string>{"bob"};
    ok = ok && !lookupGroup("auditors", g);
    ok = ok && findMembership("alice", "kvtuser") == Lookup::kNotFound;
    ok = ok && lookupAccount("erin", a) && a.uid == 2006u;  // a name not asked before
    // Accounts forgotten are asked anew; the groups stay as first answered.
    forgetAccountLookups();
    ok = ok && lookupAccount("alice", a) && a.fullName == "Third" && lookupAccount("dave", a);
    ok = ok && lookupGroup("kvtuser", g) && g.listedMembers == std::vector<std::string>{"bob"};
    ok = ok && !lookupGroup("auditors", g);
    return ok;
  });
}

// A group's id alone is the id findGroup gives, asked of NSS each time or, once look-ups
// are remembered, as first answered (found or not) without its members, or as the
// group remembered whole says.
TEST_F(AccountsTest, GroupIdAnswersAsTheGroupLookUp) {
  usePrivateAccountFiles();
  rewrite(groups_, "staff:x:2000:\nkvtuser:x:2101:bob,carol\n");
  expectInFreshProcess([&] {
    gid_t gid = 0;
    GroupInfoEntry g;
    bool ok = findGroupId("kvtuser", gid) == Lookup::kFound && gid == 2101u;
    ok = ok && findGroupId("auditors", gid) == Lookup::kNotFound;
    rewrite(groups_, "staff:x:2000:\nkvtuser:x:2102:bob\n");
    ok = ok && findGroupId("kvtuser", gid) == Lookup::kFound && gid == 2102u;
    rememberAccountLookups();
    ok = ok && findGroupId("CORP\\kvtuser", gid) == Lookup::kFound && gid == 2102u;
    ok = ok && findGroupId("auditors", gid) == Lookup::kNotFound;
    rewrite(groups_, "staff:x:2000:\nkvtuser:x:2103:bob\nauditors:x:2200:\n");
    ok = ok && findGroupId("kvtuser", gid) == Lookup::kFound && gid == 2102u;
    ok = ok && findGroupId("auditors", gid) == Lookup::kNotFound;
    // A group remembered whole answers with its id.
    ok = ok && findGroup("staff", g) == Lookup::kFound && g.gid == 2000u;
    rewrite(groups_, "staff:x:2001:\nkvtuser:x:2103:bob\n");
    ok = ok && findGroupId("staff", gid) == Lookup::kFound && gid == 2000u;
    return ok;
  });
}

// A process that lists every account answers its look-ups by name from that one
// reading: a name it holds is not asked of NSS again (a later change is not seen even
// by a name not asked before), a name it lacks is, and the lists share the reading.
TEST_F(AccountsTest, LookupsAnsweredFromTheReadingOfEveryAccount) {
  usePrivateAccountFiles();
  rewrite(passwd_, "root:x:0:0:root:/root:/bin/sh\n"
                  "alice:x:2001:2000:Alice:/home/alice:/bin/sh\n"
                  "bob:x:2002:2000:Bob:/home/bob:/bin/sh\n"
                  "alice:x:2901:2000:Second alice:/home/alice2:/bin/sh\n");
  expectInFreshProcess([&] {
    AccountInfo a;
    GroupInfoEntry g;
    answerLookupsFromEveryAccount();  // nothing, where look-ups are not remembered
    bool ok = lookupAccount("alice", a) && everyAccountRead() == nullptr;
    rememberAccountLookups();
    answerLookupsFromEveryAccount();
    ok = ok && lookupAccount("CORP\\alice", a) && a.name == "alice" && a.uid == 2001u &&
         a.gid == 2000u && a.fullName.empty();  // the first entry of the name, as NSS's
    rewrite(passwd_, "bob:x:3002:2000:Bob:/home/bob:/bin/sh\n"
                    "dave:x:2005:2000:Dave:/home/dave:/bin/sh\n");
    rewrite(groups_, "kvtuser:x:2101:bob,dave\n");
    ok = ok && lookupAccount("bob", a) && a.uid == 2002u;  // first asked after the change
    ok = ok && lookupGroup("kvtuser", g) && g.listedMembers == std::vector<std::string>{"bob"};
    ok = ok && lookupAccount("dave", a) && a.uid == 2005u && a.fullName == "Dave";  // from NSS
    const AccountDirectory* read = everyAccountRead();
    ok = ok && read != nullptr && read->account("bob") != nullptr &&
         read->account("dave") == nullptr;
    return ok;
  });
}

// A group listing thousands of members does not fit the first buffer: the walk starts
// again with a larger one, and every group comes once, whole, with the long one.
TEST_F(AccountsTest, GroupsListedWithOneListingThousandsOfMembers) {
  usePrivateAccountFiles();
  std::string members;
  for (int i = 0; i < 3000; ++i)
    members += (i == 0 ? "" : ",") + std::string("member") + std::to_string(i);
  rewrite(groups_, "staff:x:2000:\nmany:x:2200:" + members + "\nkvtuser:x:2101:bob\n");
  expectInFreshProcess([&] {
    std::vector<GroupInfoEntry> groups;
    bool ok = listGroups(groups) == 0 && groups.size() == 3;
    ok = ok && groups[0].name == "kvtuser" && groups[1].name == "many" &&
         groups[2].name == "staff";
    ok = ok && groups[1].listedMembers.size() == 3000u &&
         groups[1].listedMembers.back() == "member2999";
    return ok;
  });
}

TEST_F(AccountsTest, PamIsOpenedByTheFirstPasswordCheck) {
  expectInFreshProcess([&] {
    auto loaded = [] { return dlopen("libpam.so.0", RTLD_NOW | RTLD_NOLOAD) != nullptr; };
    const bool before = loaded();
    AccountInfo account;
    const bool found = lookupAccount("alice", account) && isMemberOfGroup("alice", "kvtadmin");
    const bool afterLookups = loaded();
    const bool signedOn = authenticate("tlld", "alice", "alice-secret-1") == kAuthOk;
    return !before && found && !afterLookups && signedOn && loaded();
  });
}

TEST_F(AccountsTest, ChangePasswordChecksTheOldOneFirst) {
  usePrivatePassdb();
  EXPECT_EQ(changePassword("tlld", "bob", "wrong-old", "bob-new-5"), kAuthBadPassword);
  EXPECT_EQ(authenticate("tlld", "bob", "bob-secret-2"), kAuthOk);  // unchanged
  EXPECT_EQ(authenticate("tlld", "bob", "bob-new-5"), kAuthBadPassword);

  EXPECT_EQ(changePassword("tlld", "bob", "bob-secret-2", ""), kAuthPasswordRejected);
  EXPECT_EQ(changePassword("tlld", "ghost", "x", "y"), kAuthBadPassword);

  ASSERT_EQ(changePassword("tlld", "CORP\\bob", "bob-secret-2", "bob-new-5"), kAuthOk);
  EXPECT_EQ(authenticate("kvtweb", "bob", "bob-new-5"), kAuthOk);
  EXPECT_EQ(authenticate("kvtweb", "bob", "bob-secret-2"), kAuthBadPassword);
  EXPECT_EQ(authenticate("kvtweb", "alice", "alice-secret-1"), kAuthOk);  // others untouched
}

}  // namespace
}  // namespace ntshim
