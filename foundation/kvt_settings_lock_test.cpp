#include "foundation/kvt_settings_lock.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>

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

}  // namespace
