// Against the fake accounts of tests/fixtures/accounts (see the README there).
#include "ntshim/accounts/account_directory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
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

// The groups read alone answer the questions about groups; reading the accounts later
// takes them over.
TEST(AccountDirectory, GroupsReadAloneAreTakenOverByTheWholeReading) {
  AccountDirectory dir;
  ASSERT_EQ(dir.loadGroups(), 0);
  EXPECT_FALSE(dir.hasAccounts());
  ASSERT_NE(dir.group("kvtuser"), nullptr);
  EXPECT_EQ(dir.groupById(2000)->name, "staff");
  EXPECT_EQ(dir.groups().size(), 4u);
  ASSERT_EQ(dir.load(), 0);
  EXPECT_TRUE(dir.hasAccounts());
  EXPECT_EQ(dir.groups().size(), 4u);
  Names members;
  for (const AccountIds* a : dir.members(*dir.group("kvtuser"))) members.push_back(a->name);
  EXPECT_EQ(members, (Names{"bob", "carol"}));
  EXPECT_EQ(groupNames(dir.groupsOf(*dir.account("alice"))), (Names{"kvtadmin", "staff"}));
}

// Account files are seldom in order: members come sorted as their names compare, each
// once, whatever the order of the files, among names that share their first bytes,
// are the start of one another or hold bytes above 0x7f.
TEST(AccountDirectory, MembersOfUnorderedFilesComeSortedByName) {
  const Names stems = {"u", "user", "username", "usernames", "usernameX", "userna\xc3\xa9",
                       "\xff", "a", "Z", "user.name-1", "u0000000", "u00000000"};
  std::deque<AccountIds> accounts;
  Names listed, expected;
  unsigned seed = 12345;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
  for (int i = 0; i < 600; ++i) {
    std::string name = stems[next() % stems.size()] + std::to_string(next() % 1000);
    if (std::find(expected.begin(), expected.end(), name) != expected.end()) continue;
    expected.push_back(name);
    if (i % 3 != 0) accounts.push_back({name, static_cast<uid_t>(4000 + i), 100});  // primary
    else accounts.push_back({name, static_cast<uid_t>(4000 + i), 200});
    if (i % 3 != 1) listed.push_back(name);  // listed too: some both ways
  }
  AccountDirectory dir;
  dir.assign(std::move(accounts), {{"one", 100, "", listed}, {"two", 200, "", {}}});
  std::vector<std::string> wanted;
  for (const std::string& n : expected) wanted.push_back(n);
  std::sort(wanted.begin(), wanted.end());
  Names members;
  for (const AccountIds* a : dir.members(*dir.group("one"))) members.push_back(a->name);
  EXPECT_EQ(members, wanted);
}

// Files that grow at their end: accounts in name order with others made after them,
// and a group listing its members so; the ones behind go into their places, before,
// between and after the ordered ones, among names that share their first bytes.
TEST(AccountDirectory, MembersInOrderButForSomeBehindComeSortedByName) {
  const Names stems = {"u", "user", "username", "usernameX", "userna\xc3\xa9", "\xff", "a", "u0000000"};
  for (size_t behind : {1u, 10u, 100u, 101u, 300u}) {  // of 400 in order: at a quarter and over
    Names ordered, later;
    unsigned seed = 4242 + static_cast<unsigned>(behind);
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
    for (size_t i = 0; i < 400 + behind; ++i) {
      (i < 400 ? ordered : later).push_back(stems[next() % stems.size()] + std::to_string(i));
    }
    std::sort(ordered.begin(), ordered.end());
    std::deque<AccountIds> accounts;
    Names all = ordered;
    all.insert(all.end(), later.begin(), later.end());
    for (size_t i = 0; i < all.size(); ++i) accounts.push_back({all[i], static_cast<uid_t>(6000 + i), 100});
    AccountDirectory dir;
    dir.assign(std::move(accounts), {{"primary", 100, "", {}}, {"listed", 200, "", all}});
    std::sort(all.begin(), all.end());
    for (const char* group : {"primary", "listed"}) {
      Names members;
      for (const AccountIds* a : dir.members(*dir.group(group))) members.push_back(a->name);
      EXPECT_EQ(members, all) << group << ", " << behind << " behind";
    }
  }
}

// An account's groups are found among thousands of listed names in no order.
TEST(AccountDirectory, GroupsOfAccountsListedInNoOrder) {
  const Names stems = {"u", "user", "username", "usernameX", "userna\xc3\xa9", "\xff", "Z"};
  std::deque<AccountIds> accounts;
  std::vector<GroupInfoEntry> groups = {{"blue", 300, "", {}}, {"green", 301, "", {}},
                                        {"main", 100, "", {}}, {"red", 302, "", {}}};
  unsigned seed = 777;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
  for (int i = 0; i < 900; ++i) {
    const std::string name = stems[next() % stems.size()] + std::to_string(i);
    accounts.push_back({name, static_cast<uid_t>(5000 + i), 100});
    for (size_t g : {0u, 1u, 3u}) {
      if (next() % 3 == 0) groups[g].listedMembers.push_back(name);
    }
  }
  for (GroupInfoEntry& g : groups) {  // listed in no order
    for (size_t i = g.listedMembers.size(); i > 1; --i) std::swap(g.listedMembers[i - 1], g.listedMembers[next() % i]);
  }
  const std::vector<GroupInfoEntry> listed = groups;
  AccountDirectory dir;
  dir.assign(accounts, groups);
  for (const AccountIds& a : accounts) {
    Names wanted;
    for (const GroupInfoEntry& g : listed) {
      if (g.gid == a.gid || std::find(g.listedMembers.begin(), g.listedMembers.end(), a.name) != g.listedMembers.end())
        wanted.push_back(g.name);
    }
    EXPECT_EQ(groupNames(dir.groupsOf(*dir.account(a.name))), wanted) << a.name;
  }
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

// Accounts in no order of their gids, as files edited over the years hold them, and
// thousands of names that differ only at their ends: every name is found, every
// member once under its gid, and of groups sharing a gid the first by name answers.
TEST(AccountDirectory, ThousandsOfAccountsInNoGidOrder) {
  // Of 3000 accounts, the first ones in gid order (100, 200, 300 by thirds), the rest
  // in none: all in order, a few behind (under a quarter), many behind.
  for (int inOrder : {3000, 2500, 2000}) {
    std::deque<AccountIds> accounts;
    std::vector<GroupInfoEntry> groups = {{"alpha", 300, "", {}}, {"beta", 100, "", {}},
                                          {"delta", 300, "", {}}, {"gamma", 200, "", {}}};
    std::vector<Names> byGid(3);  // the members of gids 100, 200 and 300
    unsigned seed = 99;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
    for (int i = 0; i < 3000; ++i) {
      const std::string name = "user" + std::to_string(100000 + i);
      const size_t g = i < inOrder ? static_cast<size_t>(i * 3 / inOrder) : next() % 3;
      accounts.push_back({name, static_cast<uid_t>(7000 + i), static_cast<gid_t>(100 * (g + 1))});
      byGid[g].push_back(name);
    }
    AccountDirectory dir;
    dir.assign(accounts, groups);
    for (const AccountIds& a : accounts) {
      ASSERT_NE(dir.account(a.name), nullptr) << a.name;
      EXPECT_EQ(dir.account(a.name)->uid, a.uid);
      EXPECT_EQ(dir.account(a.name + "0"), nullptr);
    }
    EXPECT_EQ(dir.groupById(300)->name, "alpha");
    EXPECT_EQ(dir.groupById(100)->name, "beta");
    EXPECT_EQ(dir.groupById(400), nullptr);
    for (const char* group : {"beta", "gamma", "delta"}) {
      const GroupInfoEntry* g = dir.group(group);
      ASSERT_NE(g, nullptr);
      Names wanted = byGid[g->gid / 100 - 1], members;
      std::sort(wanted.begin(), wanted.end());
      for (const AccountIds* a : dir.members(*g)) members.push_back(a->name);
      EXPECT_EQ(members, wanted) << group << ", " << inOrder << " in order";
    }
  }
}

}  // namespace
}  // namespace ntshim
