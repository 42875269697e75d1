// PendingFile: making, naming and committing pending files (pending_file.h). The work
// names and the sweeps of what killed writers left are in pending_work.cpp and
// abandoned_work.cpp, the folder syncs of many commits in folder_sync_batch.cpp.
#include "ntshim/rewrite/pending_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <string_view>

#include "ntshim/rewrite/access_list_copy.h"
#include "ntshim/rewrite/folder_sync_batch.h"
#include "ntshim/rewrite/pending_work.h"
#include "ntshim/door/tree_access.h"
#include "ntshim/bypath/within_folder.h"

namespace ntshim {

using namespace pending_work;

PendingFile::PendingFile(std::string target)
    : target_(std::move(target)), base_(baseOf(target_)) {}

PendingFile::PendingFile(int folder, std::string name, std::string shown)
    : target_(shown.empty() ? name : std::move(shown)), base_(std::move(name)), folderGiven_(true) {
  if (!tree_access::isSingleName(base_)) {
    refusal_ = {EINVAL, target_};
    return;
  }
  dirFd_ = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
  if (dirFd_ < 0) {
    refusal_ = {errno, target_};
    return;
  }
  folderKey_ = folderKey(dirFd_);
}

PendingFile::~PendingFile() {
  discard();
  if (dirFd_ >= 0) ::close(dirFd_);
}

int PendingFile::openFolder() {
  if (dirFd_ >= 0) return 0;
  if (folderGiven_) return refusal_.error != 0 ? refusal_.error : EBADF;
  tree_access::Fd dir = tree_access::openParent(target_, base_, refusal_);
  if (!dir.valid() || base_.empty()) return refusal_.error != 0 ? refusal_.error : EISDIR;
  dirFd_ = dir.release();
  folderKey_ = folderKey(dirFd_);
  return 0;
}

int PendingFile::create(mode_t mode, bool readable) {
  discard();
  synced_ = false;
  if (int rc = openFolder()) return rc;
  const int access = readable ? O_RDWR : O_WRONLY;
  sweepIfRecordSays(dirFd_);
  mode &= 07777;
  if (allowUnnamed() && procFdUsable()) {
    const int fd = bypath::openIn(dirFd_, ".", O_TMPFILE | access | O_CLOEXEC, mode);
    if (fd >= 0) {
      // Nobody else can reach the file before it is linked; the lock is held for the
      // moment it gets a name.
      if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fchmod(fd, mode) != 0) {
        const int err = errno;
        ::close(fd);
        return err;
      }
      fd_ = fd;
      reach(PendingPoint::kCreated, target_);
      return 0;
    }
    // EOPNOTSUPP: the file system cannot; EISDIR: the kernel predates O_TMPFILE.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return errno;
  }
  if (int rc = createNamed(mode, access)) return rc;
  reach(PendingPoint::kCreated, target_);
  return 0;
}

int PendingFile::takeWorkName(const std::function<int(const std::string& name)>& make,
                              const std::function<int(const std::string& name)>& hold) {
  const std::string prefix = pendingNamePrefix(base_);
  const std::string& key = folderKey_;
  auto note = std::make_unique<WorkNote>();
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::string chars = randomChars();
    const std::string name = prefix + chars;
    markLive(key + name);
    note->note(dirFd_, chars);
    int err = make(name);
    if (err == 0) {
      note->confirm();
      if (hold) err = hold(name);
      if (err == 0) {
        name_ = name;
        note_ = std::move(note);
        return 0;
      }
    }
    markGone(key + name);
    if (err != EEXIST) return err;
  }
  return EEXIST;
}

int PendingFile::createNamed(mode_t mode, int access) {
  int fd = -1;
  const auto make = [&](const std::string& name) {
    fd = bypath::openIn(dirFd_, name.c_str(), access | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, mode);
    return fd < 0 ? errno : 0;
  };
  const auto hold = [&](const std::string& name) {
    // Another process's sweep may take the new file between its creation and the
    // lock: then it removes the file, and a fresh name is tried.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || !stillNamed(dirFd_, name, fd)) {
      ::close(fd);
      return EEXIST;
    }
    if (::fchmod(fd, mode) != 0) {
      const int err = errno;
      // The mode's failure is the one told; a pending file that stays is left to the sweeps.
      (void)bypath::removeIn(dirFd_, name.c_str(), 0);
      ::close(fd);
      return err;
    }
    fd_ = fd;
    return 0;
  };
  return takeWorkName(make, hold);
}

int PendingFile::createReplacing(mode_t modeIfNew, bool readable, bool* carried) {
  if (carried != nullptr) *carried = false;
  if (int rc = openFolder()) return rc;
  // The target itself, looked at and opened as one through the door, so its mode and
  // its list come from the same file even when another is put in its place meanwhile:
  // nothing there, a link, or anything but a regular file gives nothing of its own to
  // the new file and is replaced by it; a file this process may not read, its mode.
  struct stat old {};
  int error = 0;
  const int oldFd = tree_access::openRegularAt(dirFd_, base_.c_str(), O_RDONLY, false, false, 0, &old, error);
  if (oldFd < 0) {
    if (error == ENOENT || error == EISDIR || tree_access::isRefused(error)) return create(modeIfNew, readable);
    if ((error != EACCES && error != EPERM) || bypath::statIn(dirFd_, base_.c_str(), &old) != 0 ||
        !S_ISREG(old.st_mode))
      return error;
  }
  // Data files never carry set-user or set-group bits, whatever the old file had.
  const mode_t mode = old.st_mode & 0777;
  if (const int made = create(mode, readable); made != 0) {
    if (oldFd >= 0) ::close(oldFd);
    return made;
  }
  if (carried != nullptr) *carried = true;
  int rc = 0;
  if (oldFd >= 0) {
    rc = copyAccessList(oldFd, fd_);
    if (rc == EOPNOTSUPP || rc == ENOTSUP) rc = 0;
    ::close(oldFd);
  }
  struct stat made {};
  if (rc == 0 && ::fstat(fd_, &made) == 0 && (made.st_mode & (S_ISUID | S_ISGID)) != 0 &&
      ::fchmod(fd_, made.st_mode & 0777) != 0) {
    rc = errno;
  }
  if (rc != 0) discard();
  return rc;
}

int PendingFile::writeAll(std::string_view bytes) {
  if (fd_ < 0) return EBADF;
  synced_ = false;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

int PendingFile::linkUnder() {
  return takeWorkName([&](const std::string& name) {
    return bypath::linkOpenFileIn(fd_, dirFd_, name.c_str()) == 0 ? 0 : errno;
  });
}

int PendingFile::sync() {
  if (fd_ < 0) return EBADF;
  // A batch that syncs per batch syncs the content with its file system.
  FolderSyncBatch* const batch = FolderSyncBatch::innermost();
  if ((batch == nullptr || !batch->syncsContent()) && ::fsync(fd_) != 0) return errno;
  synced_ = true;
  return 0;
}

int PendingFile::commit() {
  if (fd_ < 0) return EBADF;
  int rc = synced_ ? 0 : sync();
  if (rc == 0 && name_.empty()) rc = linkUnder();
  if (rc == 0) {
    reach(PendingPoint::kBeforeReplace, target_);
    // The name is replaced as it stands: a link there is replaced, never followed.
    if (bypath::renameIn(dirFd_, name_.c_str(), dirFd_, base_.c_str()) != 0) rc = errno;
  }
  if (rc != 0) {
    discard();
    return rc;
  }
  // The lock goes only now: until the rename the pending name must not look abandoned.
  markGone(folderKey_ + name_);
  name_.clear();
  // Under a batch that syncs per batch the content is not on disk yet, and close() may
  // be where its write-back fails: the file renamed into place may not hold it, so the
  // save is not done. After an fsync, close() has nothing left to say of the content.
  FolderSyncBatch* const batch = FolderSyncBatch::innermost();
  const bool contentUnsynced = batch != nullptr && batch->syncsContent();
  const int closed = ::close(fd_) == 0 || errno == EINTR ? 0 : errno;
  fd_ = -1;
  synced_ = false;
  note_.reset();
  if (batch != nullptr) batch->note(dirFd_, folderKey_);
  // The new content has its name, but a folder that is not on disk may lose the rename:
  // the save is not done, and the caller must not say it is.
  else if (::fsync(dirFd_) != 0) return errno;
  return contentUnsynced ? closed : 0;
}

void PendingFile::discard() {
  if (fd_ >= 0) {
    if (!name_.empty()) {
      (void)bypath::removeIn(dirFd_, name_.c_str(), 0);  // still ours: the lock kept every sweep away
      markGone(folderKey_ + name_);
      name_.clear();
    }
    ::close(fd_);
    fd_ = -1;
  }
  synced_ = false;
  note_.reset();
}


}  // namespace ntshim
