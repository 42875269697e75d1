// Against the fake accounts of tests/fixtures/accounts (see the README there).
#include "ntshim/account_directory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ntshim {
namespace {

using Names = std::vector<std::string>;

Names groupNames(const std::vector<const GroupInfoEntry*>& groups) {
  Names names;
  for (const GroupInfoEntry* g : groups) names.push_back(g->name);
  return names;
}

TEST(AccountDirectory, AnswersMembersAndGroupsFromOneReading) {
  AccountDirectory dir;
  ASSERT_EQ(dir.load(), 0);
  ASSERT_NE(dir.account("alice"), nullptr);
  EXPECT_EQ(dir.account("alice")->uid, 2001u);
  EXPECT_EQ(dir.account("ALICE"), nullptr);  // names are exact
  EXPECT_EQ(dir.account("nosuch"), nullptr);
  ASSERT_NE(dir.groupById(2000), nullptr);
  EXPECT_EQ(dir.groupById(2000)->name, "staff");

  struct Case {
    const char* group;
    Names members;  // primary and listed, each once, sorted
  } cases[] = {{"kvtuser", {"bob", "carol"}},
               {"kvtadmin", {"alice"}},
               {"staff", {"alice", "bob", "mallory"}},
               {"root", {"root"}}};
  for (const Case& c : cases) {
    const GroupInfoEntry* g = dir.group(c.group);
    ASSERT_NE(g, nullptr) << c.group;
    Names members;
    for (const AccountIds* a : dir.members(*g)) members.push_back(a->name);
    EXPECT_EQ(members, c.members) << c.group;
  }
  EXPECT_EQ(groupNames(dir.groupsOf(*dir.account("alice"))), (Names{"kvtadmin", "staff"}));
  EXPECT_EQ(groupNames(dir.groupsOf(*dir.account("carol"))), (Names{"kvtuser"}));
}

// NSS may give a name twice (two sources, or a file edited by hand): the first entry is
// the account, the later one counts nowhere, not even through its own primary group.
TEST(AccountDirectory, TheFirstEntryOfANameIsTheAccount) {
  AccountDirectory dir;
  dir.assign({{"zed", 3001, 100}, {"amy", 3002, 200}, {"zed", 3999, 200}, {"bo", 3003, 100}},
             {{"one", 100, "", {}}, {"three", 300, "", {"zed"}}, {"two", 200, "", {}}});
  ASSERT_NE(dir.account("zed"), nullptr);
  EXPECT_EQ(dir.account("zed")->uid, 3001u);
  struct Case {
    const char* group;
    Names members;
  } cases[] = {{"one", {"bo", "zed"}}, {"two", {"amy"}}, {"three", {"zed"}}};
  for (const Case& c : cases) {
    Names members;
    for (const AccountIds* a : dir.members(*dir.group(c.group))) members.push_back(a->name);
    EXPECT_EQ(members, c.members) << c.group;
  }
  EXPECT_EQ(groupNames(dir.groupsOf(*dir.account("zed"))), (Names{"one", "three"}));
}

}  // namespace
}  // namespace ntshim
