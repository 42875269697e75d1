#include "foundation/kvt_settings_lock.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "ntshim/door/tree_access.h"
#include "tests/support/kvt_lock_holder.h"
#include "tests/support/kvt_temp_dir.h"

namespace {

// Whether another process's writer (another open of the lock file) could take the lock now.
bool freeForOthers(const std::string& folder) {
  const int fd = ::open(KvtSettingsLock::lockFile(folder).c_str(), O_RDONLY | O_CLOEXEC);
  const bool free = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  if (fd >= 0) ::close(fd);
  return free;
}

// A second holder in the process (a page whose files' model holds the lock too, a
// migration step inside another) takes it at once, and the lock goes only with the
// last holder.
TEST(KvtSettingsLock, IsSharedWithinTheProcessUntilTheLastHolderLetsGo) {
  kvt::test::TempDir dir("settingslock");
  const std::string folder = dir.path();
  const KvtSettingsLock::WaitPolicy waits = KvtSettingsLock::waitPolicy();
  KvtSettingsLock::waitPolicy() = {1, 0};
  {
    KvtSettingsLock outer(folder);
    ASSERT_EQ(outer.acquire(), 0);
    {
      KvtSettingsLock inner(folder);
      EXPECT_EQ(inner.acquire(), 0);
      EXPECT_TRUE(inner.held());
    }
    EXPECT_TRUE(outer.held());
    EXPECT_FALSE(freeForOthers(folder)) << "the inner holder's end let go of the outer one's lock";
  }
  EXPECT_TRUE(freeForOthers(folder));
  KvtSettingsLock::waitPolicy() = waits;
}

// A page's process keeps the folders it walked to; once it takes the settings lock to
// write, it walks afresh, so it writes into the folder that stands now.
TEST(KvtSettingsLock, AWriterWalksAfreshWhatAPageKept) {
  kvt::test::TempDir dir("settingslock");
  const std::string settings = dir.path() + "/settings";
  ASSERT_EQ(::mkdir(settings.c_str(), 0700), 0);
  const std::string user = dir.path() + "/user";
  ASSERT_EQ(::mkdir(user.c_str(), 0700), 0);
  auto walkedInode = [&user] {
    tree_access::Refusal refusal;
    const tree_access::Fd folder = tree_access::openFolder(user, refusal);
    struct stat st {};
    return folder.valid() && ::fstat(folder.get(), &st) == 0 ? st.st_ino : 0;
  };
  tree_access::keepWalkedFolders();
  const ino_t viewed = walkedInode();
  // Another process puts a new folder in its place meanwhile.
  ASSERT_EQ(::rename(user.c_str(), (user + ".old").c_str()), 0);
  ASSERT_EQ(::mkdir(user.c_str(), 0700), 0);
  EXPECT_EQ(walkedInode(), viewed) << "the view walks to what it kept";
  KvtSettingsLock lock(settings);
  ASSERT_EQ(lock.acquire(), 0);
  struct stat now {};
  ASSERT_EQ(::stat(user.c_str(), &now), 0);
  EXPECT_EQ(walkedInode(), now.st_ino);
  tree_access::stopKeepingWalkedFolders();
}

}  // namespace

namespace {

// The settings lock is the web account's lock file in root's settings folder: an
// account in neither group and an ordinary user cannot even open it, so they cannot
// hold up a save; the web account (whose saves it orders) can, and then a writer of
// root's fails after its wait, naming the lock. A file others could open at its name
// is refused, not locked through.
TEST(KvtSettingsLock, OnlyItsHoldersCanOpenItAndAWriterNamesWhatHeldIt) {
  kvt::test::TempDir dir("settingslock");
  const std::string folder = dir.path() + "/userbase";
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  // The web account's settings folder beside it gives the lock its owner.
  ASSERT_EQ(::mkdir((folder + "/SysDef").c_str(), 0755), 0);
  ASSERT_EQ(::chown((folder + "/SysDef").c_str(), kvt::test::kWebAccount.uid, kvt::test::kWebAccount.gid), 0);
  const KvtSettingsLock::WaitPolicy waits = KvtSettingsLock::waitPolicy();
  KvtSettingsLock::waitPolicy() = {2, 50};
  {
    KvtSettingsLock first(folder);
    ASSERT_EQ(first.acquire(), 0);  // makes the lock file
  }
  const std::string lock = KvtSettingsLock::lockFile(folder);
  struct stat st {};
  ASSERT_EQ(::lstat(lock.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kvt::test::kWebAccount.uid);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  for (const auto& c : kvt::test::kWebFileHolders) {
    SCOPED_TRACE(c.holder.what);
    kvt::test::LockHolder held(lock, c.holder);
    ASSERT_TRUE(held.ready());
    EXPECT_EQ(held.openError(), c.openError);
    KvtSettingsLock writer(folder);
    if (c.openError != 0) {
      EXPECT_EQ(writer.acquire(), 0);
    } else {
      ASSERT_TRUE(held.held());
      EXPECT_EQ(writer.acquire(), EWOULDBLOCK);
      EXPECT_NE(writer.problem().find(lock + ": another process held it"), std::string::npos) << writer.problem();
    }
  }

  ASSERT_EQ(::chmod(lock.c_str(), 0644), 0);
  {
    kvt::test::LockHolder held(lock, kvt::test::kNeitherGroup);
    ASSERT_TRUE(held.held());
    KvtSettingsLock writer(folder);
    EXPECT_EQ(writer.acquire(), EPERM);
    EXPECT_NE(writer.problem().find("lets other accounts open it"), std::string::npos) << writer.problem();
  }
  KvtSettingsLock::waitPolicy() = waits;
}

}  // namespace
