// Access lists of new files and folders, read back through libacl, against the fake
// accounts of tests/fixtures/accounts (alice 2001, bob 2002, mallory 2004; groups
// kvtadmin 2100, kvtuser 2101). The service account is mallory; root stands for
// Administrators.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "foundation/file_test_support.h"
#include "foundation/kvt_factory.h"
#include "foundation/kvt_file.h"
#include "foundation/kvt_message.h"
#include "foundation/kvt_message_test_log.h"
#include "ntshim/acl/file_acl.h"
#include "ntshim/rewrite/pending_file.h"
#include "ntshim/registry/registry.h"
#include "tests/support/kvt_killed_writer.h"
#include "tests/support/kvt_small_fs.h"

namespace {

using ntshim::AclEntry;
using ntshim::AclPrincipal;

// (group?, id, rights) of each named entry, in libacl's order: users, then groups.
using Entries = std::vector<std::tuple<bool, unsigned, unsigned>>;

Entries named(const std::string& path, bool defaultList = false) {
  std::vector<AclEntry> entries;
  EXPECT_EQ(0, ntshim::readAccessList(path, defaultList, entries)) << path;
  Entries out;
  for (const AclEntry& e : entries) out.emplace_back(e.who.isGroup, e.who.id, e.rights);
  return out;
}

constexpr bool U = false;
constexpr bool G = true;
constexpr unsigned RW = ntshim::kAclRead | ntshim::kAclWrite;
constexpr unsigned RWX = ntshim::kAclAll;
constexpr unsigned R = ntshim::kAclRead;
constexpr unsigned RX = ntshim::kAclRead | ntshim::kAclExecute;
constexpr unsigned X = ntshim::kAclExecute;

class FileAclTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (getenv("NSS_WRAPPER_PASSWD") == nullptr) GTEST_SKIP() << "needs the fake accounts";
    setenv("KVT_REGISTRY", (dir_ / "registry.txt").c_str(), 1);
    ASSERT_EQ(ntshim::kRegOk, ntshim::regSetString(ntshim::kProductKey, "ServiceAccount", "mallory"));
  }

  // Creates path through the file layer and writes one line.
  int create(const std::string& path, unsigned ownerAccess, unsigned otherAccess,
             const char* owner, ownertype type, int& rc) {
    KVTString name(path.c_str());
    KvtFile* f = KVTFactory::createSimpleFile(name, nullptr);
    int result = f->openFile(2, rc, 1, 1, ownerAccess, 0, otherAccess, KVTString(owner), type);
    if (result == 1) {
      KVTString line("line\n");
      int n = 0;
      result = f->writeFile(line, n, rc);
      if (result == 1) result = f->closeFile(rc);
    }
    KVTFactory::deleteKvtFile(f);
    return result;
  }

  filetest::TempDir dir_;
};

TEST_F(FileAclTest, NewSystemFileAndItsFolders) {
  int rc = -1;
  ASSERT_EQ(1, create(dir_ / "sys/configs/defaults.kvt", 4, 5, "KVTAdmin", OWNER_SYSTEM, rc)) << rc;
  // The owner KVTAdmin and the KVTAdmin entry are one entry.
  EXPECT_EQ((Entries{{U, 0, RW}, {U, 2004, RW}, {G, 2100, RW}, {G, 2101, R}}),
            named(dir_ / "sys/configs/defaults.kvt"));
  for (const char* folder : {"sys", "sys/configs"}) {
    const Entries expected{{U, 0, RWX}, {U, 2004, RWX}, {G, 2100, RWX}, {G, 2101, RX}};
    EXPECT_EQ(expected, named(dir_ / folder)) << folder;
    EXPECT_EQ(expected, named(dir_ / folder, true)) << folder;
  }
}

TEST_F(FileAclTest, NewUserFileKeepsOtherUsersOut) {
  int rc = -1;
  ASSERT_EQ(0, mkdir((dir_ / "users").c_str(), 0755));  // an existing folder keeps its list
  ASSERT_EQ(1, create(dir_ / "users/alice/alice.tlu", 4, 0, "alice", OWNER_USER, rc)) << rc;
  EXPECT_EQ((Entries{{U, 0, RW}, {U, 2001, RW}, {U, 2004, RW}, {G, 2100, RW}}),
            named(dir_ / "users/alice/alice.tlu"));
  EXPECT_EQ((Entries{{U, 0, RWX}, {U, 2001, RWX}, {U, 2004, RWX}, {G, 2100, RWX}, {G, 2101, X}}),
            named(dir_ / "users/alice"));
  EXPECT_EQ((Entries{{U, 0, RWX}, {U, 2001, RWX}, {U, 2004, RWX}, {G, 2100, RWX}}),
            named(dir_ / "users/alice", true));
  EXPECT_EQ(Entries{}, named(dir_ / "users"));
}

TEST_F(FileAclTest, OwnerKindsAndNames) {
  int rc = -1;
  ASSERT_EQ(1, create(dir_ / "g.kvt", 6, 0, "kvtuser", OWNER_GROUP, rc)) << rc;
  EXPECT_EQ((Entries{{U, 0, RW}, {U, 2004, RW}, {G, 2100, RW}, {G, 2101, RW}}), named(dir_ / "g.kvt"));
  ASSERT_EQ(1, create(dir_ / "b.kvt", 1, 0, "SERVER\\bob", OWNER_USER, rc)) << rc;
  EXPECT_EQ((Entries{{U, 0, RW}, {U, 2002, R}, {U, 2004, RW}, {G, 2100, RW}}), named(dir_ / "b.kvt"));
}

TEST_F(FileAclTest, AnUnknownOwnerFailsTheOpenBeforeAnythingIsMade) {
  int rc = -1;
  ASSERT_EQ(0, mkdir((dir_ / "users").c_str(), 0755));
  EXPECT_EQ(0, create(dir_ / "users/nobody/nobody.tlu", 4, 0, "nobody-such", OWNER_USER, rc));
  EXPECT_NE(0, rc);
  EXPECT_EQ(std::vector<std::string>{}, filetest::listNames(dir_ / "users"));
}

TEST_F(FileAclTest, AMissingUserGroupLeavesItsEntryOut) {
  ASSERT_EQ(ntshim::kRegOk, ntshim::regSetString(ntshim::kProductKey, "UserGroup", "no-such-group"));
  int rc = -1;
  ASSERT_EQ(1, create(dir_ / "s.kvt", 4, 5, "KVTAdmin", OWNER_SYSTEM, rc)) << rc;
  EXPECT_EQ((Entries{{U, 0, RW}, {U, 2004, RW}, {G, 2100, RW}}), named(dir_ / "s.kvt"));
}

TEST_F(FileAclTest, ARewriteKeepsTheListAndTheOwnerOfTheFileItReplaces) {
  int rc = -1;
  const std::string p = dir_ / "startup.kvt";
  ASSERT_EQ(1, create(p, 4, 5, "KVTAdmin", OWNER_SYSTEM, rc)) << rc;
  ASSERT_EQ(0, chown(p.c_str(), 2001, 2100));
  const Entries before = named(p);
  ASSERT_EQ(1, create(p, 4, 0, "alice", OWNER_USER, rc)) << rc;  // owner ignored: the file exists
  EXPECT_EQ(before, named(p));
  struct stat st {};
  ASSERT_EQ(0, stat(p.c_str(), &st));
  if (geteuid() == 0) {
    EXPECT_EQ(2001u, st.st_uid);
    EXPECT_EQ(2100u, st.st_gid);
  }
  EXPECT_EQ("line\n", filetest::readBytes(p));
}

TEST_F(FileAclTest, NewFiles) {
  using namespace std::string_literals;
  int rc = -1;
  KVTString ucs2((dir_ / "new.kvt").c_str());
  KvtFile* f = KVTFactory::createEnvVarFile(ucs2, nullptr);
  ASSERT_EQ(1, f->openFile(2, rc, 2, 0, 4, 0, 0, KVTString("bob"), OWNER_USER)) << rc;
  ASSERT_EQ(1, f->closeFile(rc));
  EXPECT_EQ("\xFE\xFF"s, filetest::readBytes(dir_ / "new.kvt"));
  KVTFactory::deleteKvtFile(f);

  KVTString nested((dir_ / "missing/new.kvt").c_str());
  f = KVTFactory::createSimpleFile(nested, nullptr);
  EXPECT_EQ(0, f->openFile(2, rc, 1, 0, 4, 0, 0, KVTString("bob"), OWNER_USER));
  EXPECT_EQ(23, rc);  // no folder made without createDirs
  ASSERT_EQ(1, f->openFile(3, rc, 1, 1, 4, 0, 0, KVTString("bob"), OWNER_USER)) << rc;
  KVTString text;
  int n = -1;
  EXPECT_EQ(1, f->readFile(text, 10, n, rc));  // nothing stored yet to read
  EXPECT_EQ(0, n);
  ASSERT_EQ(1, f->closeFile(rc));
  EXPECT_EQ("", filetest::readBytes(dir_ / "missing/new.kvt"));
  KVTFactory::deleteKvtFile(f);
}

// A first save stopped at any step of making its folders or its file leaves no folder
// without its list: each folder is there complete or not at all, and the next save
// makes the rest, leaving nothing of the stopped one behind.
TEST_F(FileAclTest, AStoppedFirstSaveLeavesNoHalfMadeFolder) {
  using ntshim::PendingPoint;
  const Entries folderList{{U, 0, RWX}, {U, 2001, RWX}, {U, 2004, RWX}, {G, 2100, RWX}, {G, 2101, X}};
  const std::pair<PendingPoint, int> stops[] = {
      {PendingPoint::kFolderMade, 1},     {PendingPoint::kFolderPrepared, 1},
      {PendingPoint::kFolderMade, 2},     {PendingPoint::kFolderPrepared, 2},
      {PendingPoint::kCreated, 1},        {PendingPoint::kBeforeReplace, 1},
  };
  for (const auto& [point, occurrence] : stops) {
    SCOPED_TRACE("stop " + std::to_string(static_cast<int>(point)) + " #" + std::to_string(occurrence));
    filetest::TempDir dir("kvt_stopped_save_");
    const std::string users = dir.path() + "/users";
    const std::string file = users + "/alice/alice.tlu";
    const int status = kvt::test::runKilledAtPoint(
        [&] {
          int rc = 0;
          create(file, 4, 0, "alice", OWNER_USER, rc);
        },
        point, occurrence);
    ASSERT_TRUE(kvt::test::killedBySignal(status));
    for (const std::string& folder : {users, users + "/alice"}) {
      struct stat st {};
      if (stat(folder.c_str(), &st) == 0) {
        EXPECT_EQ(folderList, named(folder)) << folder;
      }
    }
    int rc = -1;
    ASSERT_EQ(1, create(file, 4, 0, "alice", OWNER_USER, rc)) << rc;
    EXPECT_EQ(folderList, named(users));
    EXPECT_EQ(folderList, named(users + "/alice"));
    EXPECT_EQ(std::vector<std::string>{"users"}, filetest::listNames(dir.path()));
    EXPECT_EQ(std::vector<std::string>{"alice"}, filetest::listNames(users));
    EXPECT_EQ(std::vector<std::string>{"alice.tlu"}, filetest::listNames(users + "/alice"));
  }
}

// A full or read-only file system fails a save with the file layer's number, and the
// message shown for that number carries the system's own reason; a first save that
// fails leaves none of the folders it made.
TEST_F(FileAclTest, WriteFailuresCarryTheSystemsReason) {
  ASSERT_TRUE(kvtOpenTestCatalogue());
  const struct {
    const char* what;
    bool readOnly;
    int fileError;
    const char* reason;
  } cases[] = {
      {"full", false, 45, "No space left on device"},
      {"read-only", true, 24, "Read-only file system"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    kvt::test::SmallFileSystem fs;
    if (!fs.mounted()) GTEST_SKIP() << "cannot mount a file system here";
    ASSERT_EQ(0, mkdir((fs.path() + "/users").c_str(), 0755));
    ASSERT_TRUE(c.readOnly ? fs.readOnly() : fs.fill());
    KVTString name((fs.path() + "/users/alice/alice.tlu").c_str());
    KvtFile* f = KVTFactory::createSimpleFile(name, nullptr);
    int rc = 0;
    if (f->openFile(2, rc, 1, 1, 4, 0, 0, KVTString("alice"), OWNER_USER) == 1) {
      KVTString text("line\n");
      int n = 0;
      // The outcome is read from rc below, whichever step failed.
      if (f->writeFile(text, n, rc) == 1) (void)f->closeFile(rc);
    }
    int abortRc = 0;
    f->closeFileAbort(abortRc);
    KVTFactory::deleteKvtFile(f);
    EXPECT_EQ(c.fileError, rc);
    KvtMessage diagnostic(rc);
    KVTString first, second;
    ASSERT_EQ(0, diagnostic.getMsg(first, second));
    const std::string text(static_cast<const char*>(second), second.length());
    EXPECT_NE(text.find("rc=" + std::to_string(c.fileError) + " (" + c.reason + ")"),
              std::string::npos)
        << text;
    EXPECT_EQ(std::vector<std::string>{}, filetest::listNames(fs.path() + "/users"));
  }
}

// A user's folder that an earlier release left without its list (made 0700, never
// given one) gets it at the next save of a new file there; a folder of the same name
// elsewhere, and the parent, are left alone.
TEST_F(FileAclTest, AnOwnFolderLeftWithoutItsListIsMended) {
  const Entries folderList{{U, 0, RWX}, {U, 2001, RWX}, {U, 2004, RWX}, {G, 2100, RWX}, {G, 2101, X}};
  for (const char* folder : {"users", "users/alice", "other", "other/alice"})
    ASSERT_EQ(0, mkdir((dir_ / folder).c_str(), folder[0] == 'u' ? 0755 : 0700)) << folder;
  ASSERT_EQ(0, chmod((dir_ / "users/alice").c_str(), 0700));
  int rc = -1;
  ASSERT_EQ(1, create(dir_ / "users/alice/alice.tlu", 4, 0, "alice", OWNER_USER, rc)) << rc;
  ASSERT_EQ(1, create(dir_ / "other/alice/alice.tlu", 4, 0, "alice", OWNER_USER, rc)) << rc;
  EXPECT_EQ(folderList, named(dir_ / "users/alice"));
  EXPECT_EQ(Entries{}, named(dir_ / "users"));
  EXPECT_EQ(Entries{}, named(dir_ / "other/alice"));
}

TEST_F(FileAclTest, PrincipalsAndRights) {
  struct {
    const char* name;
    int type;
    AclPrincipal expected;
  } table[] = {
      {"alice", ntshim::kAclOwnerUser, {false, 2001}},
      {"kvtadmin", ntshim::kAclOwnerGroup, {true, 2100}},
      {"KVTUSER", ntshim::kAclOwnerUser, {true, 2101}},  // the product groups by product name
      {"staff", ntshim::kAclOwnerSystem, {true, 2000}},
      {"bob", ntshim::kAclOwnerGroup, {false, 2002}},    // no such group: the account
  };
  for (const auto& row : table) {
    AclPrincipal who;
    EXPECT_EQ(0, ntshim::lookupPrincipal(row.name, row.type, who)) << row.name;
    EXPECT_EQ(row.expected, who) << row.name;
  }
  AclPrincipal who;
  EXPECT_EQ(ENOENT, ntshim::lookupPrincipal("", ntshim::kAclOwnerUser, who));
  ASSERT_EQ(0, ntshim::systemPrincipal(who));
  EXPECT_EQ((AclPrincipal{false, 2004}), who);

  const unsigned rights[] = {0, R, ntshim::kAclWrite, X, RWX, RX, RW, ntshim::kAclWrite | X, 0};
  for (unsigned code = 0; code <= 8; ++code) EXPECT_EQ(rights[code], ntshim::rightsOfAccessCode(code));
}

}  // namespace
