#include "foundation/kvt_settings_lock.h"
#include "ntshim/door/tree_access.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "foundation/kvt_file_impl.h"
#include "ntshim/locks/lock_file.h"
#include "ntshim/bypath/within_folder.h"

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
  // A writer walks afresh from here on: what it writes lands in the folders that stand
  // now, not in those a view of this process walked to before another replaced them.
  tree_access::stopKeepingWalkedFolders();
  // Reached through the door (ntshim/door/tree_access.h): a link put in the folder's place
  // is refused, never locked.
  problem_.clear();
  tree_access::Refusal refusal;
  const tree_access::Fd folder = tree_access::openFolder(folder_, refusal);
  if (!folder.valid()) {
    problem_ = folder_ + ": " + (tree_access::isRefused(refusal.error)
                                     ? refusal.at + " is " + tree_access::refusedWhat(refusal.error)
                                     : std::strerror(refusal.error != 0 ? refusal.error : ENOENT));
    return refusal.error != 0 ? refusal.error : ENOENT;
  }
  // A lock file root makes is the web account's, as the install step makes it: the
  // account that owns the settings folders beside it.
  uid_t owner = static_cast<uid_t>(-1);
  gid_t group = static_cast<gid_t>(-1);
  struct stat beside {};
  if (bypath::statIn(folder.get(), "SysDef", &beside) == 0 && S_ISDIR(beside.st_mode) &&
      beside.st_uid != 0) {
    owner = beside.st_uid;
    group = beside.st_gid;
  }
  lock_file::Outcome outcome;
  tree_access::Fd fd = lock_file::open(folder.get(), folder_, kLockName, owner, group, outcome);
  const WaitPolicy& policy = waitPolicy();
  const lock_file::Deadline deadline = lock_file::Deadline::usual(policy.attempts * policy.pauseMs);
  if (fd.valid() && lock_file::lockWithin(fd.get(), deadline, outcome) == 0) {
    heldFd = fd.release();
    holders = 1;
    held_ = true;
    return 0;
  }
  problem_ = "the settings lock " + lock_file::describe(outcome);
  // A page answers with its message for a file held elsewhere; which lock held it goes
  // to the web server's error log (a page's standard error). The migration says it
  // with its own messages.
  if (std::getenv("GATEWAY_INTERFACE") != nullptr) std::fprintf(stderr, "%s\n", problem_.c_str());
  return outcome.error != 0 ? outcome.error : EWOULDBLOCK;
}

int KvtSettingsLock::saveRefusal(int acquireError) {
  return acquireError == EWOULDBLOCK ? kFileErrSettingsBusy : kFileErrAccess;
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
