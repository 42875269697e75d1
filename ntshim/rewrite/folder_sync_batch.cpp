// Folder syncs of many commits made once (folder_sync_batch.h).
#include "ntshim/rewrite/folder_sync_batch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <utility>

namespace ntshim {
namespace {

// The innermost batch of this thread, which the commits made on it report to.
thread_local FolderSyncBatch* gFolderBatch = nullptr;

}  // namespace

FolderSyncBatch::FolderSyncBatch(Durability durability)
    : durability_(durability), outer_(gFolderBatch) {
  gFolderBatch = this;
}

FolderSyncBatch* FolderSyncBatch::innermost() { return gFolderBatch; }

FolderSyncBatch::~FolderSyncBatch() {
  const bool uncovered = uncovered_;
  const int failed = flush();
  gFolderBatch = outer_;
  if (std::uncaught_exceptions() != 0) return;
  if (failed != 0) {
    static const char kUnread[] = "FolderSyncBatch: a folder sync failed and no flush() reported it\n";
    (void)!::write(STDERR_FILENO, kUnread, sizeof kUnread - 1);  // said if it can be: the abort follows anyway
    std::abort();
  }
  assert(!uncovered && "a FolderSyncBatch ended with commits no flush() covered");
  static_cast<void>(uncovered);
}

void FolderSyncBatch::note(int dir, const std::string& key) {
  uncovered_ = true;
  if (syncsContent()) {
    // Only the file system is held: its sync covers every folder and file in it.
    if (key != "?" && !noted_.insert(key).second) return;
    struct stat st {};
    if (::fstat(dir, &st) != 0) {
      keepFailure(::syncfs(dir));
      return;
    }
    bool held = false;
    for (const auto& fs : fileSystems_) held = held || fs.first == st.st_dev;
    if (!held) {
      const int fd = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
      if (fd < 0) {
        keepFailure(::syncfs(dir));
        return;
      }
      fileSystems_.emplace_back(st.st_dev, fd);
    }
    if (noted_.size() >= kPerBatchFolderLimit) syncHeld();
    return;
  }
  for (const auto& known : folders_) {
    if (known.first == key) return;
  }
  // A folder the kernel would not describe cannot be told apart: synced at once.
  if (key == "?") {
    keepFailure(::fsync(dir));
    return;
  }
  // Bounded: the folders held so far are synced and closed before one more is held.
  if (folders_.size() >= kFolderSyncBatchLimit) syncHeld();
  const int held = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
  if (held < 0) {
    keepFailure(::fsync(dir));
    return;
  }
  folders_.emplace_back(key, held);
}

void FolderSyncBatch::keepFailure(int rc) {
  if (rc != 0 && failed_ == 0) failed_ = errno;
}

void FolderSyncBatch::syncHeld() {
  for (const auto& fs : fileSystems_) {
    keepFailure(::syncfs(fs.second));
    ::close(fs.second);
  }
  fileSystems_.clear();
  noted_.clear();
  for (const auto& folder : folders_) {
    keepFailure(::fsync(folder.second));
    ::close(folder.second);
  }
  folders_.clear();
}

int FolderSyncBatch::flush() {
  syncHeld();
  uncovered_ = false;
  return std::exchange(failed_, 0);
}


}  // namespace ntshim
