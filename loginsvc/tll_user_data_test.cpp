// Sign-on data against the fake accounts: NFS ids from NSS or the entry store, the uid
// search, the user folders with their lists, and the account-text rule.
#include "loginsvc/tll_user_data.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "loginsvc/tll_accounts.h"
#include "loginsvc/tll_settings.h"
#include "loginsvc/tll_user_dirs.h"
#include "ntshim/door/tree_access.h"
#include "ntshim/accounts/accounts.h"
#include "ntshim/acl/file_acl.h"
#include "ntshim/rewrite/pending_file.h"
#include "ntshim/accounts/nfs_user_entries.h"
#include "ntshim/registry/registry.h"
#include "tests/support/kvt_access_list.h"
#include "tests/support/kvt_killed_writer.h"
#include "tests/support/kvt_temp_dir.h"

namespace tlld {
namespace {

using kvt::test::KillAt;

// Drives the sign-on code against a registry and an entry store held as files in a temporary
// folder. The fixture points the environment and the shared settings at that folder before a test
// body runs; the tests then set nextUID, add entries or make folders, and look at what came back
// and what is on disk. Two tests kill a writer at chosen points and check both what it left and
// what the next run makes of it. The account-text test needs no fixture.
class UserDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("KVT_REGISTRY", (dir_ + "/registry.ini").c_str(), 1);
    setenv("KVT_NFS_USER_ENTRIES", (dir_ + "/nfs").c_str(), 1);
    for (const char* d : {"/userbase", "/userbase/home", "/userbase/users"})
      ::mkdir((dir_ + d).c_str(), 0755);
    // The settings outlive a single test, so they are set anew here; otherwise a test would work
    // in the folder of the one before.
    tllSettings().location = dir_;
    tllSettings().userGroup = ntshim::userGroupName();
  }

  void addEntry(const char* name, std::uint32_t uid, const char* password = "") {
    ntshim::NfsUserEntry e;
    // The name and password are fixed-size fields filled by strcpy without a length check, so
    // names passed in must fit. A failed ASSERT here ends only this helper, not the calling test.
    std::memset(&e, 0, sizeof e);
    std::strcpy(e.name, name);
    std::strcpy(e.password, password);
    e.uid = uid;
    e.gid = 1;
    ASSERT_EQ(ntshim::add_user_entry_file(&e), 1);
  }
  std::uint32_t nextUid() {
    std::uint32_t v = 0;
    // EXPECT, since gtest's ASSERT macros cannot be used in a function that returns a value.
    EXPECT_EQ(ntshim::regQueryDword(ntshim::kTlldKey, "nextUID", v), ntshim::kRegOk);
    return v;
  }
  bool isDir(const std::string& p) {
    struct stat st {};
    // stat follows links, so a link to a folder would count as a folder here too.
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }

  kvt::test::TempDir temp_{"tlld_userdata_"};
  // Initialised from temp_, so it must stay declared after it.
  std::string dir_ = temp_.path();
};

TEST_F(UserDataTest, AccountsOfNssKeepTheirOwnIds) {
  // 5000 is a marker: bob's ids come from NSS, so the uid search must not run and the value must
  // stay put.
  EXPECT_EQ(ntshim::regSetDword(ntshim::kTlldKey, "nextUID", 5000), ntshim::kRegOk);
  UserData d;
  ASSERT_EQ(getNFSData("bob", d), 0);
  EXPECT_EQ(d.uid, 2002u);
  EXPECT_EQ(d.gid, 2000u);
  EXPECT_EQ(nextUid(), 5000u);
}

TEST_F(UserDataTest, NewEntryTakesTheFirstFreeUidAndMovesNextUid) {
  // The search starts at 5, finds 5 and 6 taken by the two entries and settles on 7; nextUID then
  // becomes 8.
  EXPECT_EQ(ntshim::regSetDword(ntshim::kTlldKey, "nextUID", 5), ntshim::kRegOk);
  addEntry("term5", 5);
  addEntry("term6", 6);
  UserData d;
  ASSERT_EQ(getNFSData("term7", d), 0);
  EXPECT_EQ(d.uid, 7u);
  EXPECT_EQ(d.gid, 1u);
  EXPECT_EQ(nextUid(), 8u);
  UserData again;
  // The second call finds the entry stored by the first, so it gives 7 again and uses up no
  // further number.
  ASSERT_EQ(getNFSData("term7", again), 0);
  EXPECT_EQ(again.uid, 7u);
  EXPECT_EQ(nextUid(), 8u);
}

TEST_F(UserDataTest, UidSearchWrapsPastTheLimit) {
  EXPECT_EQ(ntshim::regSetDword(ntshim::kTlldKey, "nextUID", 32768), ntshim::kRegOk);
  // With 32768 taken, the search goes on at 1, not at 32769.
  addEntry("top", 32768);
  std::uint32_t uid = 0;
  ASSERT_EQ(getNextAvailableUID(uid), 0);
  EXPECT_EQ(uid, 1u);
  // Above the limit the stored value itself is still tried first.
  EXPECT_EQ(ntshim::regSetDword(ntshim::kTlldKey, "nextUID", 40000), ntshim::kRegOk);
  ASSERT_EQ(getNextAvailableUID(uid), 0);
  EXPECT_EQ(uid, 40000u);
}

TEST_F(UserDataTest, EntryStoreRefusesLongNamesAndKeepsNoPassword) {
  addEntry("term9", 9, "pw-in-entry");
  std::ifstream in(dir_ + "/nfs");
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(text.find("term9"), std::string::npos);
  EXPECT_EQ(text.find("pw-in-entry"), std::string::npos);

  ntshim::NfsUserEntry e;
  std::memset(&e, 0, sizeof e);
  // Fills the whole field, so code that looked for the end of the name by strlen would read past
  // it.
  std::memset(e.name, 'x', sizeof e.name);  // no terminator within the field
  e.uid = 10;
  EXPECT_NE(ntshim::add_user_entry_file(&e), 1);
  EXPECT_NE(ntshim::get_user_entry_file_by_name(std::string(30, 'x').c_str(), &e), 1);
  // A name NSS knows, or a uid it knows, never gets an entry of its own.
  std::memset(&e, 0, sizeof e);
  // The name is new but 2002 is bob's uid in NSS, so the uid alone must cause the refusal.
  std::strcpy(e.name, "other");
  e.uid = 2002;
  EXPECT_NE(ntshim::add_user_entry_file(&e), 1);
}

// A writer of the entry store stopped at any point loses no entry stored before it,
// and what it left is gone once the next writer has run.
TEST_F(UserDataTest, EntryStoreWriterStoppedAnywhereLosesNoEntry) {
  {
    // Written directly, one "name uid gid" line per entry, to give the file enough bulk to be cut
    // in the middle. The uids from 100000 up stay clear of the 90000 range and of 99999 used
    // below.
    std::ofstream bulk(dir_ + "/nfs");
    for (int i = 0; i < 3000; ++i) bulk << "bulk" << i << " " << 100000 + i << " 1\n";
  }
  std::uint32_t uid = 90000;
  for (KillAt at : {KillAt::kBeforeWrite, KillAt::kMidWrite, KillAt::kBeforeReplace}) {
    SCOPED_TRACE(kvt::test::killAtName(at));
    const std::string done = "done" + std::to_string(uid);
    // Each round first completes one write, so the killed writer has a fresh entry to endanger;
    // uid ends the loop at 90003, free for "next".
    addEntry(done.c_str(), uid++);
    const int status = kvt::test::runKilledWriter(
        [] {
          ntshim::NfsUserEntry e;
          std::memset(&e, 0, sizeof e);
          std::strcpy(e.name, "lost");
          e.uid = 99999;
          (void)ntshim::add_user_entry_file(&e);  // killed before it returns
        },
        at, std::filesystem::file_size(dir_ + "/nfs") / 2);
    ASSERT_TRUE(kvt::test::killedAsPlanned(status, at)) << status;
    ntshim::NfsUserEntry e;
    // Even a writer stopped just before the replacement must not show its entry, and bulk2999, the
    // last of the bulk lines, shows that the tail was not cut off.
    EXPECT_EQ(ntshim::get_user_entry_file_by_name("lost", &e), 0);
    EXPECT_EQ(ntshim::get_user_entry_file_by_name("bulk2999", &e), 1);
    for (std::uint32_t u = 90000; u < uid; ++u)
      EXPECT_EQ(ntshim::get_user_entry_file_by_uid(u, &e), 1) << u;
  }
  std::ofstream(dir_ + "/nfs.tmp") << "left by an earlier release\n";
  addEntry("next", uid);
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/nfs.tmp"));
  for (const auto& entry : std::filesystem::directory_iterator(dir_))
    EXPECT_NE(entry.path().filename().string().rfind(".nfs.pending-", 0), 0u) << entry.path();
}

TEST_F(UserDataTest, FoldersAreMadeOnceWithTheirLists) {
  // An existing folder whose list names the user is left exactly as it is.
  const std::string home = dir_ + "/userbase/home/bob";
  ::mkdir(home.c_str(), 0755);
  ntshim::AclPrincipal bob;
  ASSERT_EQ(ntshim::lookupPrincipal("bob", ntshim::kAclOwnerUser, bob), 0);
  // Read and traverse alone differ from the full access the service would give, so a replaced list
  // would show up in the checks below.
  ASSERT_EQ(kvt::test::applyAccessList(home, {{bob, ntshim::kAclRead | ntshim::kAclExecute, false}}, true), 0);
  struct stat before {};
  ASSERT_EQ(::stat(home.c_str(), &before), 0);
  std::string name = "bob";
  ASSERT_EQ(makeUserDirs(dir_, name), 0);
  struct stat st {};
  ASSERT_EQ(::stat(home.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode, before.st_mode);
  std::vector<ntshim::AclEntry> entries;
  ASSERT_EQ(ntshim::readAccessList(home, false, entries), 0);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].rights, ntshim::kAclRead | ntshim::kAclExecute);
  EXPECT_TRUE(isDir(dir_ + "/userbase/users/bob"));
  EXPECT_TRUE(userDirsExist(dir_, name));
}

// A folder an earlier release left without its list (0700, made but never given one)
// gets the service's list at the next sign-on.
TEST_F(UserDataTest, FolderLeftWithoutItsListIsMended) {
  const std::string users = dir_ + "/userbase/users/bob";
  ASSERT_EQ(::mkdir((dir_ + "/userbase/home/bob").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(users.c_str(), 0700), 0);
  // Both folders exist, but neither list names bob, and userDirsExist asks for both.
  EXPECT_FALSE(userDirsExist(dir_, "bob"));
  ASSERT_EQ(makeUserDirs(dir_, "bob"), 0);
  EXPECT_TRUE(userDirsExist(dir_, "bob"));
  std::vector<ntshim::AclEntry> entries;
  ASSERT_EQ(ntshim::readAccessList(users, false, entries), 0);
  ntshim::AclPrincipal kvtUser;
  ASSERT_EQ(ntshim::userGroupPrincipal(kvtUser), 0);
  bool namesKvtUser = false;
  // The users folder is the one checked because only there does the service's list hold the user
  // group.
  for (const auto& e : entries) namesKvtUser = namesKvtUser || e.who == kvtUser;
  EXPECT_TRUE(namesKvtUser);
}

TEST_F(UserDataTest, FolderWhoseListCannotBeSetIsRemoved) {
  // With an admin group that cannot be resolved, setUserDirSecurity fails on the home folder, and
  // makeUserDirs returns 1 before it tries the second.
  EXPECT_EQ(ntshim::regSetString(ntshim::kProductKey, "AdminGroup", "no-such-group"), ntshim::kRegOk);
  std::string name = "carol";
  EXPECT_EQ(makeUserDirs(dir_, name), 1);
  EXPECT_FALSE(isDir(dir_ + "/userbase/home/carol"));
}

// A service stopped at any step of a first sign-on's folders leaves each folder
// complete with its list or not there at all; the next sign-on makes the rest and
// leaves nothing of the stopped one behind.
TEST_F(UserDataTest, StoppedFolderMakingLeavesNoFolderWithoutItsList) {
  using ntshim::PendingPoint;
  using Entries = std::vector<std::pair<bool, unsigned>>;
  // Reduces a list to (is group, id) pairs in their order; rights are left out, so comparisons do
  // not notice a change in them.
  auto list = [](const std::string& path) {
    std::vector<ntshim::AclEntry> entries;
    EXPECT_EQ(ntshim::readAccessList(path, false, entries), 0) << path;
    Entries out;
    for (const auto& e : entries) out.emplace_back(e.who.isGroup, e.who.id);
    return out;
  };
  // The lists of folders made without a stop, in a second location.
  kvt::test::TempDir reference{"tlld_userdirs_ref_"};
  for (const char* d : {"/userbase", "/userbase/home", "/userbase/users"})
    ::mkdir((reference.path() + d).c_str(), 0755);
  ASSERT_EQ(makeUserDirs(reference.path(), "bob"), 0);
  const Entries homeList = list(reference.path() + "/userbase/home/bob");
  const Entries usersList = list(reference.path() + "/userbase/users/bob");
  // Guards the later comparisons: two empty lists would also be equal. 2002 is bob, 2101 a group.
  ASSERT_NE(std::find(homeList.begin(), homeList.end(), std::make_pair(false, 2002u)),
            homeList.end());
  ASSERT_NE(std::find(usersList.begin(), usersList.end(), std::make_pair(true, 2101u)),
            usersList.end());
  // home/bob is made first, then users/bob.
  const std::string home = dir_ + "/userbase/home/bob", users = dir_ + "/userbase/users/bob";
  // The number says which folder is hit: a first pass through a point belongs to home/bob, a
  // second to users/bob.
  const std::pair<PendingPoint, int> stops[] = {{PendingPoint::kFolderMade, 1},
                                               {PendingPoint::kFolderPrepared, 1},
                                               {PendingPoint::kFolderMade, 2},
                                               {PendingPoint::kFolderPrepared, 2}};
  for (const auto& [point, occurrence] : stops) {
    SCOPED_TRACE(std::to_string(static_cast<int>(point)) + " #" + std::to_string(occurrence));
    // Both folders go, so that every stop falls in a first sign-on and the count starts with
    // home/bob.
    std::filesystem::remove_all(home);
    std::filesystem::remove_all(users);
    const int status =
        kvt::test::runKilledAtPoint([&] { makeUserDirs(dir_, "bob"); }, point, occurrence);
    ASSERT_TRUE(kvt::test::killedBySignal(status));
    // A stop in the second folder comes after home/bob has its name; a stop in the first leaves
    // neither.
    EXPECT_EQ(isDir(home), occurrence == 2);
    EXPECT_FALSE(isDir(users));
    if (isDir(home)) {
      EXPECT_EQ(list(home), homeList);
    }
    ASSERT_EQ(makeUserDirs(dir_, "bob"), 0);
    EXPECT_EQ(list(home), homeList);
    EXPECT_EQ(list(users), usersList);
    for (const char* parent : {"/userbase/home", "/userbase/users"}) {
      std::vector<std::string> names;
      // The iterator lists dot names too, so a work folder left by the killed run would appear
      // beside "bob".
      for (const auto& e : std::filesystem::directory_iterator(dir_ + parent))
        names.push_back(e.path().filename());
      EXPECT_EQ(names, std::vector<std::string>{"bob"}) << parent;
    }
  }
}

TEST(AccountText, Rule) {
  EXPECT_TRUE(isValidAccountText(""));
  EXPECT_TRUE(isValidAccountText("Ann.O'Neil-1_x@y=z!"));
  // One forbidden character per text, the last being a letter outside ASCII, written as its two
  // UTF-8 bytes.
  for (const char* bad : {"a b", "a:b", "a;b", "a*", "a?", "<a", "a>", "[a", "a]", "a|b", "a,b",
                          "a+b", "a/b", "a\"b", "a\\b", "a\tb", "\xC3\xA9"})
    EXPECT_FALSE(isValidAccountText(bad)) << bad;
  // makeUserDirs relies on this check before it joins a name to a path: ".." or a slash would lead
  // out of the parent folder.
  EXPECT_FALSE(tree_access::isSingleName(".."));
  EXPECT_FALSE(tree_access::isSingleName("a/b"));
  EXPECT_FALSE(tree_access::isSingleName("a\x7F"));
  EXPECT_TRUE(tree_access::isSingleName("bob"));
}

}  // namespace
}  // namespace tlld
