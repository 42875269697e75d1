#include "foundation/kvt_settings_lock.h"
#include "ntshim/files/tree_access.h"

#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <utility>

#include "ntshim/files/tree_access.h"

namespace {

// The process's hold: the locked folder's descriptor and how many holders share it.
int heldFd = -1;
int holders = 0;

}  // namespace

KvtSettingsLock::WaitPolicy& KvtSettingsLock::waitPolicy() {
  static WaitPolicy policy;
  return policy;
}

KvtSettingsLock::KvtSettingsLock(std::string folder) : folder_(std::move(folder)) {
  while (folder_.size() > 1 && folder_.back() == '/') folder_.pop_back();
}

KvtSettingsLock::~KvtSettingsLock() { release(); }

int KvtSettingsLock::acquire() {
  if (held_) return 0;
  if (holders > 0) {
    ++holders;
    held_ = true;
    return 0;
  }
  // Reached through the door (ntshim/files/tree_access.h): a link put in the folder's place
  // is refused, never locked.
  tree_access::Refusal refusal;
  const int fd = tree_access::openFolder(folder_, refusal).release();
  if (fd < 0) return refusal.error != 0 ? refusal.error : ENOENT;
  const WaitPolicy& policy = waitPolicy();
  int err = EWOULDBLOCK;
  for (int attempt = 0; attempt < policy.attempts; ++attempt) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      heldFd = fd;
      holders = 1;
      held_ = true;
      return 0;
    }
    err = errno;
    if (err != EWOULDBLOCK && err != EINTR) break;
    if (attempt + 1 < policy.attempts) std::this_thread::sleep_for(std::chrono::milliseconds(policy.pauseMs));
  }
  close(fd);
  return err == EINTR ? EWOULDBLOCK : err;
}

int KvtSettingsLock::acquireUnlessNoFolder() {
  const int err = acquire();
  return err == ENOENT ? 0 : err;
}

void KvtSettingsLock::release() {
  if (!held_) return;
  held_ = false;
  if (--holders > 0) return;
  close(heldFd);  // closing the only descriptor of the open file drops its flock
  heldFd = -1;
}
