// GroupInfo over the fake accounts: alice in kvtadmin, bob in kvtuser (listed),
// carol in kvtuser through her primary group, mallory in neither; groups root,
// staff, kvtadmin, kvtuser.
#include "pages/framework/group_info.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "ntshim/registry/registry.h"
#include "pages/framework/page_test_support.h"

namespace {

std::vector<std::string> names(const KvtStringSet& set) {
  std::vector<std::string> out;
  KvtStringSet::Cursor cursor(set);
  for (cursor.setToFirst(); cursor.isValid(); cursor.setToNext())
    out.emplace_back(static_cast<const char*>(cursor.element()));
  return out;
}

void expectWin32Error(const error_code_struct& err, long code) {
  EXPECT_EQ(err.bytesAvailable, 271);
  EXPECT_EQ(std::string(err.messageId, 7), "KVT7501");
  EXPECT_EQ(std::string(err.messageData),
            "Win32 API error encountered.  GetLastError code = " + std::to_string(code));
}

class GroupInfoTest : public ::testing::Test {
 protected:
  void TearDown() override { setenv("KVT_LOGIN_DEFS", savedLoginDefs.c_str(), 1); }
  // Account settings of the test's own, "" for the fixture's; a GroupInfo made after
  // this reads them (each object reads them once).
  void useLoginDefs(const char* text) {
    if (text[0] == '\0') {
      setenv("KVT_LOGIN_DEFS", savedLoginDefs.c_str(), 1);
      return;
    }
    tree.file("login.defs", text);
    setenv("KVT_LOGIN_DEFS", (tree.root + "/login.defs").c_str(), 1);
  }

  kvt_test::InstallTree tree;  // its own registry: the default product group names
  GroupInfo info;
  error_code_struct err{};
  const std::string savedLoginDefs =
      std::getenv("KVT_LOGIN_DEFS") != nullptr ? std::getenv("KVT_LOGIN_DEFS") : "";
};

TEST(GroupNameRule, AcceptsPrintableNamesUpToTwentyBytes) {
  struct Case {
    std::string name;
    int valid;
  } cases[] = {
      {"", 1},
      {"sales", 1},
      {std::string(20, 'g'), 1},
      {std::string(21, 'g'), 0},
      {"Power Users", 0},
      {"tab\tname", 0},
      {"caf\xC3\xA9", 0},
      {"a.b-c_d~!#$%&'()=@^", 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(GroupInfo::isValidGroupName(KVTString(c.name.c_str())), c.valid) << c.name;
  for (char bad : std::string("/\\:;*?\"<>[]|,+"))
    EXPECT_EQ(GroupInfo::isValidGroupName(KVTString(std::string("a").append(1, bad).c_str())), 0)
        << bad;
}

TEST_F(GroupInfoTest, GroupListHoldsEveryGroupSorted) {
  KvtStringSet groups(200);
  ASSERT_EQ(info.getGroupList(groups, err), 0);
  EXPECT_EQ(err.bytesAvailable, 0);
  EXPECT_EQ(names(groups), (std::vector<std::string>{"kvtadmin", "kvtuser", "root", "staff"}));
  // The groups read for the list serve the later questions that need the accounts too.
  KvtStringSet users(200);
  ASSERT_EQ(info.getLocalUsers(KVTString("KVTUser"), users, err), 0);
  EXPECT_EQ(names(users), (std::vector<std::string>{"bob", "carol"}));
  groups.removeAll();
  ASSERT_EQ(info.getGroupList(groups, err), 0);
  EXPECT_EQ(names(groups), (std::vector<std::string>{"kvtadmin", "kvtuser", "root", "staff"}));
}

TEST_F(GroupInfoTest, IsGroupComparesExactly) {
  struct Case {
    const char* name;
    int flag;
  } cases[] = {{"kvtuser", 1},  {"staff", 1},  {"root", 1},      {"KVTUSER", 0}, {"KVTUser", 0},
               {"alice", 0},    {"nosuch", 0}, {"DOM\\root", 0}, {"a/staff", 0},  {"", 0}};
  for (const Case& c : cases) {
    KVTString name(c.name);
    int flag = -1;
    EXPECT_EQ(info.isGroup(name, flag, err), 0);
    EXPECT_EQ(flag, c.flag) << c.name;
    // One look-up gives the same flag; only the empty name is left to the whole list.
    int direct = -1;
    EXPECT_EQ(GroupInfo().findIsGroup(name, direct), c.name[0] != '\0') << c.name;
    if (c.name[0] != '\0') {
      EXPECT_EQ(direct, c.flag) << c.name;
    }
  }
}

TEST_F(GroupInfoTest, LocalUsersCountPrimaryAndListedMembersOnce) {
  struct Case {
    const char* group;
    std::vector<std::string> users;
  } cases[] = {
      {"KVTUser", {"bob", "carol"}},  // carol only through her primary group
      {"kvtuser", {"bob", "carol"}},
      {"KVTAdmin", {"alice"}},
      {"staff", {"alice", "bob", "mallory"}},
  };
  for (const Case& c : cases) {
    KvtStringSet users(200);
    EXPECT_EQ(info.getLocalUsers(KVTString(c.group), users, err), 0) << c.group;
    EXPECT_EQ(names(users), c.users) << c.group;
  }
  // The set is added to, and a member already held is not added twice, whether it comes
  // first or last among the members; names held that are no members stay.
  struct Held {
    std::vector<const char*> held;
    std::vector<std::string> after;
  } helds[] = {{{"bob"}, {"bob", "carol"}},
               {{"carol"}, {"bob", "carol"}},
               {{"zed", "carol", "alice", "bob"}, {"alice", "bob", "carol", "zed"}}};
  for (const Held& h : helds) {
    KvtStringSet users(200);
    for (const char* name : h.held) users.add(KVTString(name));
    ASSERT_EQ(info.getLocalUsers(KVTString("KVTUser"), users, err), 0);
    EXPECT_EQ(names(users), h.after) << h.held.size();
  }
}

TEST_F(GroupInfoTest, UnknownGroupsAreReportedNotEmpty) {
  KvtStringSet users(200);
  EXPECT_EQ(info.getLocalUsers(KVTString("nosuch"), users, err), 5);
  expectWin32Error(err, 1376);
  EXPECT_EQ(users.numberOfElements(), 0);

  err = error_code_struct{};
  EXPECT_EQ(info.getGlobalUsers(KVTString("nosuch"), users, err), 9);
  expectWin32Error(err, 2220);
}

TEST_F(GroupInfoTest, GlobalUsersAreAnsweredByTheLocalComputer) {
  KvtStringSet users(200);
  ASSERT_EQ(info.getGlobalUsers(KVTString("KVTUser"), users, err), 0);
  EXPECT_EQ(err.bytesAvailable, 0);
  EXPECT_EQ(names(users), (std::vector<std::string>{"bob", "carol"}));
}

TEST_F(GroupInfoTest, UserGroupListHasPrimaryAndSupplementaryGroups) {
  struct Case {
    const char* user;
    std::vector<std::string> groups;
  } cases[] = {
      {"alice", {"kvtadmin", "staff"}},
      {"bob", {"kvtuser", "staff"}},
      {"carol", {"kvtuser"}},
      {"mallory", {"staff"}},
  };
  for (const Case& c : cases) {
    KVTString user(c.user), unused;
    KvtStringSet groups(200);
    EXPECT_EQ(info.getUserGroupList(user, unused, groups, err), 0) << c.user;
    EXPECT_EQ(names(groups), c.groups) << c.user;
  }
}

// A user's groups as the lists show them: those of the group range and the product
// groups, from the one reading of the accounts.
TEST_F(GroupInfoTest, ListedUserGroupsFollowTheGroupRange) {
  struct Case {
    const char* loginDefs;  // "" for the fixture's own
    const char* user;
    std::vector<std::string> groups;
  } cases[] = {
      {"", "alice", {"kvtadmin", "staff"}},
      {"", "carol", {"kvtuser"}},
      // staff (2000) below the range; the product groups stay whatever their gid.
      {"GID_MIN 2050\n", "alice", {"kvtadmin"}},
      {"GID_MIN 2050\nGID_MAX 2060\n", "bob", {"kvtuser"}},
      {"GID_MIN 2050\n", "mallory", {}},
      // A file rewritten at once with a text of the same size is read afresh.
      {"GID_MIN 1999\n", "alice", {"kvtadmin", "staff"}},
  };
  for (const Case& c : cases) {
    useLoginDefs(c.loginDefs);
    GroupInfo fresh;
    KvtStringSet groups(200);
    EXPECT_EQ(fresh.getListedUserGroups(KVTString(c.user), groups, err), 0) << c.user;
    EXPECT_EQ(names(groups), c.groups) << c.user << " " << c.loginDefs;
  }
  KvtStringSet groups(200);
  EXPECT_EQ(info.getListedUserGroups(KVTString("nosuch"), groups, err), 3);
  expectWin32Error(err, 1332);
  EXPECT_EQ(groups.numberOfElements(), 0);
}

TEST_F(GroupInfoTest, UserGroupListRefusesLongAndUnknownNames) {
  KVTString unused;
  KvtStringSet groups(200);
  KVTString longName(std::string(42, 'u').c_str());
  EXPECT_EQ(info.getUserGroupList(longName, unused, groups, err), 1);
  expectWin32Error(err, 122);
  KVTString unknown("nosuch");
  EXPECT_EQ(info.getUserGroupList(unknown, unused, groups, err), 3);
  expectWin32Error(err, 1332);
  EXPECT_EQ(groups.numberOfElements(), 0);
}

TEST_F(GroupInfoTest, DirectAnswersForOneUserOrGroupAgreeWithTheLists) {
  struct Setting {
    const char* loginDefs;   // "" for the fixture's own
    const char* adminGroup;  // "" for the default
  } settings[] = {
      {"", ""},
      {"UID_MIN 2002\n", ""},             // alice below the login range
      {"UID_MAX 2002\n", ""},             // carol and mallory above it
      {"", "staff"},                      // a primary group as the administrators'
      {"UID_MIN 2003\nGID_MIN 2001\n", "staff"},
      {"GID_MIN 2050\n", ""},             // staff below the group range
  };
  const char* candidates[] = {"root",  "alice", "bob",     "carol",    "mallory", "ALICE",
                              "staff", "STAFF", "kvtuser", "kvtadmin", "nosuch",  ""};
  for (const Setting& c : settings) {
    useLoginDefs(c.loginDefs);
    if (c.adminGroup[0] != '\0') {
      ASSERT_EQ(ntshim::regSetString(ntshim::kProductKey, "AdminGroup", c.adminGroup),
                ntshim::kRegOk);
    }
    GroupInfo lists;
    KvtStringSet listed(200), listedGroups(200);
    ASSERT_EQ(lists.getListedUsers(KVTString("KVTUser"), listed, err), 0);
    ASSERT_EQ(lists.getListedUsers(KVTString("KVTAdmin"), listed, err), 0);
    ASSERT_EQ(lists.getListedGroups(listedGroups, err), 0);
    const std::vector<std::string> all = names(listed), allGroups = names(listedGroups);
    for (const char* name : candidates) {
      const bool userInList = std::find(all.begin(), all.end(), name) != all.end();
      EXPECT_EQ(GroupInfo().productGroupListsUser(KVTString(name)), userInList)
          << name << " / " << c.loginDefs << " / " << c.adminGroup;
      const bool groupInList =
          std::find(allGroups.begin(), allGroups.end(), name) != allGroups.end();
      EXPECT_EQ(GroupInfo().listsShowGroup(KVTString(name)), groupInList)
          << name << " / " << c.loginDefs << " / " << c.adminGroup;
      // A user's groups: every account is answered directly, with the reading's answer
      // (primary group only, listed in groups, a product group as primary, none); a
      // name that is no account is left to the reading, which says so.
      KvtStringSet direct(200), read(200);
      const bool answered = GroupInfo().findListedUserGroups(KVTString(name), direct);
      const int readResult = lists.getListedUserGroups(KVTString(name), read, err);
      EXPECT_EQ(answered, readResult == 0) << name << " / " << c.loginDefs << " / " << c.adminGroup;
      EXPECT_EQ(names(direct), names(read)) << name << " / " << c.loginDefs << " / " << c.adminGroup;
    }
  }
}

TEST_F(GroupInfoTest, ProductGroupNamesComeFromTheRegistry) {
  // The registry may name other Unix groups for KVTAdmin and KVTUser.
  ASSERT_EQ(ntshim::regSetString(ntshim::kProductKey, "AdminGroup", "staff"), ntshim::kRegOk);
  KvtStringSet users(200);
  ASSERT_EQ(info.getLocalUsers(KVTString("KVTAdmin"), users, err), 0);
  EXPECT_EQ(names(users), (std::vector<std::string>{"alice", "bob", "mallory"}));
}

// Account settings that are there but cannot be read (here a folder) make the lists that
// show by the login range fail and say why, rather than show what the defaults would.
TEST_F(GroupInfoTest, UnreadableAccountSettingsFailTheListsThatUseThem) {
  tree.mkdirs("login.defs");
  setenv("KVT_LOGIN_DEFS", (tree.root + "/login.defs").c_str(), 1);
  KvtStringSet listed(200), groups(200);
  GroupInfo lists;
  EXPECT_NE(lists.getListedGroups(groups, err), 0);
  expectWin32Error(err, EISDIR);
  EXPECT_NE(lists.getListedUsers(KVTString("KVTUser"), listed, err), 0);
  EXPECT_EQ(groups.numberOfElements(), 0);
  EXPECT_EQ(listed.numberOfElements(), 0);
  EXPECT_FALSE(GroupInfo().listsShowGroup(KVTString("kvtuser")));
  // Every group, whatever its range, is still listed.
  EXPECT_EQ(lists.getGroupList(groups, err), 0);
}

}  // namespace
