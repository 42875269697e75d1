#include "pages/startup/kvt_settings_lock.h"
#include "ntshim/files/tree_access.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace {

// How long a save waits for another one: far longer than a save takes, short
// enough that a stuck holder gives an error page rather than a hung request.
constexpr int kAttempts = 300;
constexpr auto kPause = std::chrono::milliseconds(50);

}  // namespace

const char* KvtSettingsLock::folder() { return "tessel/userbase"; }

KvtSettingsLock::~KvtSettingsLock() { release(); }

int KvtSettingsLock::acquire() {
  if (fd_ >= 0) return 0;
  // Reached through the door (ntshim/files/tree_access.h): a link put in the folder's place
  // is refused, never locked.
  tree_access::Refusal refusal;
  int fd = tree_access::openFolder(folder(), refusal).release();
  if (fd < 0) return refusal.error != 0 ? refusal.error : ENOENT;
  int err = EWOULDBLOCK;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      fd_ = fd;
      return 0;
    }
    err = errno;
    if (err != EWOULDBLOCK && err != EINTR) break;
    std::this_thread::sleep_for(kPause);
  }
  close(fd);
  return err == EINTR ? EWOULDBLOCK : err;
}

void KvtSettingsLock::release() {
  if (fd_ < 0) return;
  close(fd_);  // closing the only descriptor of the open file drops its flock
  fd_ = -1;
}
