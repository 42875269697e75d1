// POSIX ACLs of the access-list layer, by numeric ids (no account look-ups).
#include "ntshim/acl/file_acl.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <tuple>
#include <vector>

#include "ntshim/rewrite/access_list_copy.h"
#include "tests/support/kvt_temp_dir.h"

namespace {

using ntshim::AclEntry;
using ntshim::AclPrincipal;
using Entries = std::vector<std::tuple<bool, unsigned, unsigned>>;

Entries named(const std::string& path, bool defaultList) {
  std::vector<AclEntry> entries;
  EXPECT_EQ(0, ntshim::readAccessList(path, defaultList, entries));
  Entries out;
  for (const AclEntry& e : entries) out.emplace_back(e.who.isGroup, e.who.id, e.rights);
  return out;
}

class FileAclIdTest : public ::testing::Test {
 protected:
  kvt::test::TempDir temp_{"kvtacl."};
  std::string dir_ = temp_.path();
};

constexpr unsigned RWX = ntshim::kAclAll;
constexpr unsigned RW = ntshim::kAclRead | ntshim::kAclWrite;
constexpr unsigned RX = ntshim::kAclRead | ntshim::kAclExecute;
constexpr unsigned X = ntshim::kAclExecute;

TEST_F(FileAclIdTest, FoldersInheritOnlyInheritedEntries) {
  const std::string sub = dir_ + "/sub";
  ASSERT_EQ(0, mkdir(sub.c_str(), 0700));
  const int folder = open(sub.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(folder, 0);
  const AclPrincipal user{false, 54321};
  const AclPrincipal group{true, 54322};
  ASSERT_EQ(0, ntshim::applyAccessList(folder, {{user, RWX, true}, {group, X, false}, {user, RX, true}}, true));
  EXPECT_EQ((Entries{{false, 54321, RWX}, {true, 54322, X}}), named(sub, false));
  EXPECT_EQ((Entries{{false, 54321, RWX}}), named(sub, true));
  // A file made below starts with the inherited entries.
  int fd = open((sub + "/a").c_str(), O_CREAT | O_WRONLY, 0666);
  ASSERT_GE(fd, 0);
  close(fd);
  EXPECT_EQ((Entries{{false, 54321, RW}}), named(sub + "/a", false));
  unlink((sub + "/a").c_str());

  ASSERT_EQ(0, ntshim::applyAccessList(folder, {{group, X, false}}, true));
  EXPECT_EQ(Entries{}, named(sub, true));  // nothing inherited: no default list
  close(folder);
}

TEST_F(FileAclIdTest, FilesGetNoExecuteAndCopiesCarryTheList) {
  const std::string a = dir_ + "/a";
  const std::string b = dir_ + "/b";
  int fa = open(a.c_str(), O_CREAT | O_RDWR, 0600);
  int fb = open(b.c_str(), O_CREAT | O_RDWR, 0644);
  ASSERT_GE(fa, 0);
  ASSERT_GE(fb, 0);
  ASSERT_EQ(0, ntshim::applyAccessList(fa, {{{true, 54322}, RWX, true}, {{false, 54321}, ntshim::kAclRead, true}}));
  EXPECT_EQ((Entries{{false, 54321, ntshim::kAclRead}, {true, 54322, RW}}), named(a, false));
  struct stat st {};
  ASSERT_EQ(0, fstat(fa, &st));
  EXPECT_EQ(0600u, st.st_mode & 0707);  // owner rw, others nothing (group bits: the mask)

  ASSERT_EQ(0, ntshim::copyAccessList(fa, fb));
  EXPECT_EQ(named(a, false), named(b, false));
  struct stat copied {};
  ASSERT_EQ(0, fstat(fb, &copied));
  EXPECT_EQ(st.st_mode, copied.st_mode);
  close(fa);
  close(fb);

  // From a file with no list beyond its mode, onto one that inherited a list from its
  // folder: the copy has none either, and the same mode.
  const std::string sub = dir_ + "/sub";
  ASSERT_EQ(0, mkdir(sub.c_str(), 0700));
  const int folder = open(sub.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(folder, 0);
  ASSERT_EQ(0, ntshim::applyAccessList(folder, {{{false, 54321}, RWX, true}}, true));
  close(folder);
  const std::string plain = dir_ + "/plain";
  const std::string inheriting = sub + "/c";
  int fp = open(plain.c_str(), O_CREAT | O_RDWR, 0640);
  int fc = open(inheriting.c_str(), O_CREAT | O_RDWR, 0660);
  ASSERT_GE(fp, 0);
  ASSERT_GE(fc, 0);
  ASSERT_EQ(0, fchmod(fp, 0640));
  ASSERT_EQ((Entries{{false, 54321, RW}}), named(inheriting, false));
  ASSERT_EQ(0, ntshim::copyAccessList(fp, fc));
  EXPECT_EQ(Entries{}, named(inheriting, false));
  ASSERT_EQ(0, fstat(fc, &copied));
  EXPECT_EQ(0640u, copied.st_mode & 07777);
  close(fp);
  close(fc);
}

// Every page is a process of its own: one that shows a page, or saves a file over
// another, must not pay for loading libacl. It is opened by the first access list read
// or set.
TEST_F(FileAclIdTest, LibaclIsOpenedByTheFirstAccessList) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process
  const std::string dir = dir_;
  EXPECT_EXIT(
      {
        auto loaded = [] { return dlopen("libacl.so.1", RTLD_NOW | RTLD_NOLOAD) != nullptr; };
        const bool before = loaded();
        const int from = open((dir + "/from").c_str(), O_CREAT | O_RDWR, 0600);
        const int to = open((dir + "/to").c_str(), O_CREAT | O_RDWR, 0600);
        const bool copied = ntshim::copyAccessList(from, to) == 0 && !loaded();
        std::vector<AclEntry> entries;
        const int rc = ntshim::readAccessList(dir, false, entries);
        temp_.remove();  // _exit runs no destructor
        _exit(!before && copied && rc == 0 && loaded() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
