// FolderSyncBatch: the folder syncs, and per batch the content syncs, of many commits of
// pending files (pending_file.h) made once.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace ntshim {

class PendingFile;

// While a FolderSyncBatch lives, the commits made on its thread leave the sync of their
// folder to it, and it syncs each of those folders once at flush(): a page that
// replaces several files of one folder together syncs the folder once, after the last
// rename, instead of once per file. Make one on the stack around the commits and
// flush() before reporting them done, checking what it returns: a commit whose folder
// sync failed may not be on disk. A batch that ends with commits no flush() covered is
// a caller that would report them done unchecked: it still syncs them, but one whose
// sync failed then ends the process (abort, after a line on standard error), so the
// failure cannot pass unseen; builds with assertions abort for an uncovered commit
// too, so that such a caller is found by its tests. (Unwinding from an exception is
// left alone: the exception already says the work did not end.) Batches nest; each syncs what was committed
// while it was the innermost one. A batch holds each folder open until it syncs it, so
// it syncs the very folder committed into, however it was given (a descriptor may be
// closed by then).
//
// A batch holds at most kFolderSyncBatchLimit folders open: the one that would be one
// more first syncs (and closes) those it holds, so a run that writes into any number
// of folders needs a fixed number of descriptors.
//
// A batch made with Durability::kPerBatch also takes over the sync of each committed
// file's content: sync() and commit() made while it is the innermost batch leave the
// content unsynced, and the batch syncs the file systems committed into (syncfs: contents, names and folders
// together) once kPerBatchFolderLimit folders have been committed into since its last
// sync, and when it ends or at flush(). It holds one descriptor per file system. What
// a killed writer leaves is the same either way (the target is the old file or the new
// one, whole, as the rename is one step); a loss of power before the batch's sync may
// find a file renamed in that batch without its content. For a writer of many files
// (the migration) that is a few syncs per batch instead of two per file.
inline constexpr std::size_t kFolderSyncBatchLimit = 64;
inline constexpr std::size_t kPerBatchFolderLimit = 1024;

class FolderSyncBatch {
 public:
  enum class Durability { kPerFile, kPerBatch };
  explicit FolderSyncBatch(Durability durability = Durability::kPerFile);
  ~FolderSyncBatch();
  FolderSyncBatch(const FolderSyncBatch&) = delete;
  FolderSyncBatch& operator=(const FolderSyncBatch&) = delete;

  // Syncs every folder noted so far, each once (and, per batch, their file systems).
  // 0, or the errno value of the first sync that failed since the last flush(),
  // including those the batch made by itself when it was full.
  [[nodiscard]] int flush();

 private:
  friend class PendingFile;
  // The innermost batch of the calling thread; nullptr outside every batch.
  static FolderSyncBatch* innermost();
  void note(int dir, const std::string& key);
  bool syncsContent() const { return durability_ == Durability::kPerBatch; }
  // Syncs and closes what the batch holds, keeping the first failure for flush().
  void syncHeld();
  // Keeps errno as the batch's failure when rc (a sync's result) is not 0 and none is kept.
  void keepFailure(int rc);

  std::vector<std::pair<std::string, int>> folders_;  // by folder key, held open
  std::set<std::string> noted_;                        // per batch: the folders' keys
  std::vector<std::pair<dev_t, int>> fileSystems_;     // per batch: one folder of each, open
  Durability durability_;
  FolderSyncBatch* outer_;
  int failed_ = 0;  // the first sync that failed since the last flush()
  bool uncovered_ = false;  // a commit noted since the last flush()
};

}  // namespace ntshim
