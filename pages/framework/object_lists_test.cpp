// ObjectLists over the fake accounts and a small install tree: users alice
// (kvtadmin), bob and carol (kvtuser); preference folders below
// "tessel/userbase/", terminal files in "tessel/prodbase/configs/".
#include "pages/framework/object_lists.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pages/framework/page_test_support.h"

namespace {

// Copies the names in cursor order, so comparing the result checks the order as well as the
// contents.
std::vector<std::string> names(const KvtStringSet& set) {
  std::vector<std::string> out;
  KvtStringSet::Cursor cursor(set);
  for (cursor.setToFirst(); cursor.isValid(); cursor.setToNext())
    out.emplace_back(static_cast<const char*>(cursor.element()));
  return out;
}

using Names = std::vector<std::string>;

// What one fill produced, copied out so that it outlives the lists object. The result starts at
// -1, which is none of the fill codes.
struct Filled {
  int result = -1;
  int rc = 0;
  error_code_struct err{};
  Names withPrefs;
  Names noPrefs;
};

// Builds a new ObjectLists for each call, so every fill sees the tree as it is at that moment. The
// null converter leaves names and paths as written, and without a shared GroupInfo the accounts
// are read anew.
Filled fill(const char* client, const char* type) {
  ObjectLists lists(KVTString(client), KVTString(type), nullptr);
  Filled f;
  f.err.reset();
  f.result = lists.setObjectLists(f.err, f.rc);
  KvtStringSet set(200);
  lists.getObjsWithPrefs(set);
  f.withPrefs = names(set);
  lists.getObjsNoPrefs(set);
  f.noPrefs = names(set);
  return f;
}

class ObjectListsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // All three folders must exist even when empty, because a missing one makes its fill fail with
    // 50 or 60.
    tree.mkdirs("tessel/userbase/users");
    tree.mkdirs("tessel/userbase/groups");
    tree.mkdirs("tessel/prodbase/configs");
  }
  kvt_test::InstallTree tree;
};

TEST_F(ObjectListsTest, UsersAreSplitByTheirPreferenceFile) {
  tree.file("tessel/userbase/users/alice/TL5250/pref");
  // The folder listing matches bob, so this case reaches hasPrefFile and is turned down there.
  tree.mkdirs("tessel/userbase/users/bob");            // folder, no preference file
  tree.file("tessel/userbase/users/Carol/TL5250/pref");  // another case: not carol's
  Filled f = fill("TL5250", "USER");
  ASSERT_EQ(f.result, 0);
  EXPECT_EQ(f.withPrefs, (Names{"alice"}));
  EXPECT_EQ(f.noPrefs, (Names{"bob", "carol"}));  // mallory is in neither group
}

TEST_F(ObjectListsTest, PreferenceFileFollowsTheClientType) {
  struct Case {
    const char* client;
    const char* file;  // below alice's folder
  } cases[] = {
      {"TL3270", "TL3270/pref"},  {"DSKWM", "DSKwm/pref"},       {"NAV", "NAV/pref"},
      {"TERMINAL", "alice.tlu"},  {"JVMAV", "alice.tlu"},        {"PRINTER", "alice.tlu"},
      {"RUN", "startup.kvt"},     {"INET", "startup.kvt"},       {"LANG", "envvars.kvt"},
      {"USRGRP", "envvars.kvt"},
  };
  for (const Case& c : cases) {
    // Clears the file of the previous case. TERMINAL, JVMAV and PRINTER share alice.tlu, so a
    // leftover would make the check for an empty folder fail.
    tree.remove("tessel/userbase/users/alice");
    tree.mkdirs("tessel/userbase/users/alice");
    EXPECT_EQ(fill(c.client, "USER").withPrefs, Names{}) << c.client;
    tree.file(std::string("tessel/userbase/users/alice/") + c.file);
    EXPECT_EQ(fill(c.client, "USER").withPrefs, (Names{"alice"})) << c.client;
  }
  // A client type without a file of its own asks for the folder; the office suite's
  // marker is a file no part of the system writes.
  EXPECT_EQ(fill("TLB", "USER").withPrefs, (Names{"alice"}));
  // The path becomes "tessel/userbase/users/aliceBRINDLE", beside alice's folder rather than in
  // it, so the folder that satisfied TLB does not count here.
  EXPECT_EQ(fill("BRINDLE", "USER").withPrefs, Names{});
}

TEST_F(ObjectListsTest, PreferencePathsPerClientAndObjectType) {
  // No fill is needed: the path is built from the client type and the arguments alone, and ann
  // need not exist.
  ObjectLists users(KVTString("TERMINAL"), KVTString("USER"), nullptr);
  EXPECT_EQ(std::string(users.prefFilePath(KVTString("ann"), KVTString("USER"))),
            "tessel/userbase/users/ann/ann.tlu");
  EXPECT_EQ(std::string(users.prefFilePath(KVTString("sales"), KVTString("GROUP"))),
            "tessel/userbase/groups/sales/sales.tlg");
  // This client adds its marker without a slash, so it lands directly behind the group name.
  ObjectLists brindle(KVTString("BRINDLE"), KVTString("GROUP"), nullptr);
  EXPECT_EQ(std::string(brindle.prefFilePath(KVTString("sales"), KVTString("GROUP"))),
            "tessel/userbase/groups/salesBRINDLE");
}

TEST_F(ObjectListsTest, NameThatWouldLeaveItsFolderHasNoPreferences) {
  // Because this file exists, a plain existence test on the joined path would succeed; the 0 below
  // can only come from the check of the name.
  tree.file("tessel/userbase/TL5250/pref");  // what "users/../TL5250/pref" would reach
  ObjectLists lists(KVTString("TL5250"), KVTString("USER"), nullptr);
  EXPECT_EQ(lists.hasPrefFile(KVTString(".."), KVTString("USER")), 0);
  // The counterpart: an ordinary name with the same client and file layout is found, so the
  // refusal above is not a general failure.
  tree.file("tessel/userbase/users/bob/TL5250/pref");
  EXPECT_EQ(lists.hasPrefFile(KVTString("bob"), KVTString("USER")), 1);
}

// The system's own groups (root, gid 0) are below the group range and not listed.
TEST_F(ObjectListsTest, GroupsAreThePeoplesGroupsWithTheirFolders) {
  tree.file("tessel/userbase/groups/staff/TL5250/pref");
  Filled f = fill("TL5250", "GROUP");
  ASSERT_EQ(f.result, 0);
  EXPECT_EQ(f.withPrefs, (Names{"staff"}));
  // Groups without a folder entry are still listed, as objects without preferences.
  EXPECT_EQ(f.noPrefs, (Names{"kvtadmin", "kvtuser"}));
}

TEST_F(ObjectListsTest, MissingFoldersFailWithEmptySets) {
  // The accounts can still be read, so the fill gets as far as opening the folder and fails there,
  // with the error number in rc.
  tree.remove("tessel/userbase/groups");
  Filled groups = fill("TL5250", "GROUP");
  EXPECT_EQ(groups.result, 50);
  EXPECT_NE(groups.rc, 0);
  EXPECT_EQ(groups.withPrefs, Names{});
  EXPECT_EQ(groups.noPrefs, Names{});

  tree.remove("tessel/userbase/users");
  EXPECT_EQ(fill("TL5250", "USER").result, 50);

  tree.remove("tessel/prodbase/configs");
  Filled terminals = fill("TERMINAL", "TERMINAL");
  EXPECT_EQ(terminals.result, 60);
  EXPECT_NE(terminals.rc, 0);
}

TEST_F(ObjectListsTest, TerminalsAreTheConfigurationFiles) {
  // An empty folder is a success with no names, unlike the missing folder that gives 60.
  Filled empty = fill("TERMINAL", "TERMINAL");
  EXPECT_EQ(empty.result, 0);
  EXPECT_EQ(empty.withPrefs, Names{});

  // "b.TLT" fails on case and "notes.txt" on its extension, ".tlt" has nothing before the
  // extension, and "c.tlt.tlt" is cut at the first ".tlt".
  for (const char* f : {"a.tlt", "b.TLT", "c.tlt.tlt", "lab one.tlt", "notes.txt", ".tlt"})
    tree.file(std::string("tessel/prodbase/configs/") + f);
  Filled f = fill("TERMINAL", "TERMINAL");
  ASSERT_EQ(f.result, 0);
  EXPECT_EQ(f.withPrefs, (Names{"a", "c", "lab one"}));
  EXPECT_EQ(f.noPrefs, Names{});
  // Any object type other than USER and GROUP lists terminals.
  EXPECT_EQ(fill("TL5250", "PRINTER").withPrefs, (Names{"a", "c", "lab one"}));
}

TEST_F(ObjectListsTest, QueriesAreExactAndListPreferencesFirst) {
  tree.file("tessel/userbase/users/carol/TL5250/pref");
  ObjectLists lists(KVTString("TL5250"), KVTString("USER"), nullptr);
  error_code_struct err{};
  int rc = 0;
  ASSERT_EQ(lists.setObjectLists(err, rc), 0);
  KvtStringSet all(200);
  lists.getAllObjs(all);
  // carol comes first although she sorts last, because the set with preferences precedes the other
  // one.
  EXPECT_EQ(names(all), (Names{"carol", "alice", "bob"}));
  // Named variables are needed because the query methods take a non-const KVTString reference,
  // which cannot bind to a temporary.
  KVTString carol("carol"), bob("bob"), upper("Bob"), mallory("mallory");
  EXPECT_EQ(lists.isObjWithPrefs(carol), 1);
  EXPECT_EQ(lists.isObjNoPrefs(bob), 1);
  EXPECT_EQ(lists.isSystemObj(bob), 1);
  EXPECT_EQ(lists.isSystemObj(upper), 0);
  EXPECT_EQ(lists.isSystemObj(mallory), 0);
}

}  // namespace
