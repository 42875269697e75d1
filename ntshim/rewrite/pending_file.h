// PendingFile: the new content of a stored file while it is being written, kept where
// no reader sees it and where it cannot outlive the process writing it.
//
// Every store that rewrites a file whole (the registry, the NFS user entries, the kiosk
// list, the file layer's atomic rewrite, the event log when it drops its oldest
// records, the message catalogues) writes the new content through a PendingFile and
// commits it:
//   - Where the file system can make a file without a name (O_TMPFILE), the content
//     has none until commit() links it in under a pending name and renames that over
//     the target; a writer that dies before commit leaves nothing behind.
//   - Elsewhere the file is made at once under a pending name beside the target:
//     "." + the target's name + ".pending-" + six random characters, with O_EXCL.
// Either way the writer holds an exclusive flock on its pending file for as long as
// the PendingFile lives.
//
// The target's folder is opened once, through the door (tree_access.h: no link on the
// way is followed), or given as a descriptor the caller opened, and everything below it
// is done relative to that descriptor without following a link: the pending file is made there, the
// target is looked at and replaced there. A writer may run as root over folders that
// others can write to, so the target's own name is never followed: a target that is a
// symbolic link is replaced by a new file of the store's own (see createReplacing),
// and the file the link points to is neither read for its mode, owner or access list
// nor changed. No existing file is ever given another mode, owner or access list: the
// new content is a new file that takes the name, so a target with other hard links
// leaves those links on the old file, untouched.
//
// The file is made with the final file's mode from the start (never wider; the umask
// does not narrow it), and commit() syncs the content, renames it over the target in
// one step and syncs the folder, so the target is always the old file or the new one,
// whole. A PendingFile that is destroyed or discarded without commit leaves the target
// as it was and removes what it wrote.
//
// Abandoned work. Only a named pending file (the named form, or the moment between
// linking an unnamed one under its pending name and the rename) and a work folder of
// makeCompleteFolder can outlive a killed writer. Reading a whole folder for them at
// every write would cost a folder of n files n readings to fill, so each folder keeps
// a record of its own, in extended attributes of the folder itself (no entry in it):
//   - "user.kvt.work.<six characters>" while a writer has work there under a name
//     ending in those characters. The writer sets it before the name exists and takes
//     it away once the name is gone; a killed writer leaves it.
//   - "user.kvt.swept" once a sweep has found the folder with nothing abandoned in it;
//     a writer that cannot set its own note takes this one away instead.
// A write looks at the record first (one call) and reads the folder only when the
// record is not "swept with no note", and a process reads a folder at most once as
// long as the record stays as its last sweep left it (the migration writes thousands
// of files into one folder). Writers hold the folder's flock shared from before their
// note until after it is gone; a sweep that gets it exclusively knows every note is a
// dead writer's and clears them, noting again any work that is still locked by a live
// writer (one of an earlier release, say). A writer that cannot get its share (a sweep
// holding the lock for long) notes again once its name exists, so a sweep that read
// the folder before the name was there cannot have taken its note for good. A folder
// whose file system keeps no such attributes is swept once per process, at its first
// write, as is one whose record a writer cannot change.
//
// The PendingFile owns its descriptors; callers may write through fd() but never close
// it. Not copyable. Functions return 0 or an errno value.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ntshim/rewrite/folder_sync_batch.h"
#include "ntshim/door/tree_access.h"

namespace ntshim {

class WorkNote;

class PendingFile {
 public:
  explicit PendingFile(std::string target);
  // The file `name` of the open folder `folder` (a copy of the descriptor is kept), as
  // `shown` names it in messages and to the test hooks (name itself when empty).
  PendingFile(int folder, std::string name, std::string shown = "");
  ~PendingFile();
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  // Makes the pending file with exactly `mode`, open for reading and writing, or for
  // writing only when `readable` is false.
  [[nodiscard]] int create(mode_t mode, bool readable = true);
  // Makes it as the successor of the target as it stands, when the target is a
  // regular file: its mode (without set-user and set-group bits: these are data
  // files), access list and (where the process may) owner and group, all taken from
  // the one file the door opens at the name (a file this process may not read gives
  // its mode alone; one that cannot be opened otherwise is an error, nothing made).
  // When there is no target yet, or the target is something else (a symbolic link
  // above all, whose file is never looked at), it is made as a new file of the
  // store's own: `modeIfNew`, the writer's owner, and what the folder gives a new file. A file system without
  // access lists keeps the mode alone. `carried`, when given, says which it was.
  [[nodiscard]] int createReplacing(mode_t modeIfNew, bool readable = true, bool* carried = nullptr);

  int fd() const { return fd_; }
  // Writes every byte (EIO when the file takes no more without saying why).
  [[nodiscard]] int writeAll(std::string_view bytes);
  // Syncs the content now, for a caller that reports a failed sync apart from a failed
  // rename; commit() then does not sync it again. The content must not change after,
  // other than through writeAll (which makes commit() sync once more).
  [[nodiscard]] int sync();
  // Puts the content in the target's place; afterwards the PendingFile is empty.
  [[nodiscard]] int commit();
  // Drops the content; the target stays as it was.
  void discard();

  const std::string& target() const { return target_; }
  // Where the walk to the target's folder was refused, when it was.
  const tree_access::Refusal& refusal() const { return refusal_; }
  // True while the content has no name of its own (the O_TMPFILE form).
  bool unnamed() const { return fd_ >= 0 && name_.empty(); }

 private:
  [[nodiscard]] int openFolder();
  // Gives the file a free work name in its folder: tries names until make(name) has
  // put it there and hold(name), when given, keeps it. Each answers 0, EEXIST for a
  // name that is taken or was lost (another is tried), or an errno value that is given
  // back (hold then has undone what make did). The folder's record notes each name
  // before the try and again once it exists (WorkNote).
  [[nodiscard]] int takeWorkName(const std::function<int(const std::string& name)>& make,
                                 const std::function<int(const std::string& name)>& hold = nullptr);
  [[nodiscard]] int createNamed(mode_t mode, int access);
  [[nodiscard]] int linkUnder();

  std::string target_;
  std::string base_;  // the target's name in its folder
  bool folderGiven_ = false;  // made on a folder's descriptor rather than a path
  tree_access::Refusal refusal_;
  std::string name_;  // the pending name in the folder, when the file has one
  int dirFd_ = -1;    // the target's folder
  std::string folderKey_;  // that folder as the kernel knows it
  int fd_ = -1;
  bool synced_ = false;  // the content is on disk as it stands
  std::unique_ptr<WorkNote> note_;  // the folder's record of the work under name_
};

// Removes the pending files of `target` whose writers are gone; returns how many.
// Stores may call it when they find nothing to write.
[[nodiscard]] int removeAbandonedPendingFiles(const std::string& target);
// Removes the pending files of every target in `folder`, and the work folders of
// makeCompleteFolder there, whose makers are gone (their flock is free; a folder only
// when it is empty), and brings the folder's record up to date; returns how many.
// create() and makeCompleteFolder() do the same for the folder they write into when
// its record says something may have been left there, so what a killed writer left is
// gone at the next write there, whichever file that writes.
[[nodiscard]] int removeAbandonedWork(const std::string& folder);

// Makes the folder `path` so that it appears only complete. The folder is made beside
// it under a work name ("." + its name + ".making-" + six random characters) with
// exactly `mode`, held under an exclusive flock while `prepare` gives the work folder
// (its open descriptor is the argument) its owner and access list, and only then
// renamed to `path`, never over anything that is there by then. The parent is reached
// through the door (tree_access.h); `refused` receives where a walk was refused. A process ended at any step
// leaves either no folder at `path` or the complete one; what it left under the work
// name goes at the next write or folder made in that parent folder. A call that finds
// something at `path` already neither reads nor changes the parent folder.
// Returns 0 when the folder was made, EEXIST when something is at `path` already (left
// as it is, like mkdir), prepare's own non-zero result, or another errno value.
[[nodiscard]] int makeCompleteFolder(const std::string& path, mode_t mode,
                                     const std::function<int(int workFd)>& prepare,
                                     tree_access::Refusal* refused = nullptr);
// The same for the entry `name` of the open folder `parent`; `path` names it for the
// test hooks.
[[nodiscard]] int makeCompleteFolder(int parent, const std::string& name, const std::string& path, mode_t mode,
                                     const std::function<int(int workFd)>& prepare);

// A PendingFile's replacement of the file `name` of the open folder `folder` with async-
// signal-safe calls alone, for a fatal-signal handler, which can neither allocate nor
// lock: the content is made with exactly `mode` without a name (O_TMPFILE), or, where
// the file system cannot, under a pending name made exclusively; fill(fd, context)
// writes it; it is synced, linked under a pending name and renamed over the target. It
// holds no lock and leaves no note in the folder's record, so what a writer killed
// meanwhile leaves (a named pending file) is swept by the folder's next full sweep.
// 0, or the errno value of the step that failed (the target is then as it was).
[[nodiscard]] int replaceFileInHandler(int folder, const char* name, mode_t mode,
                                       void (*fill)(int fd, void* context), void* context);

// The prefix of the target's pending names: "." + its name + ".pending-".
std::string pendingNamePrefix(const std::string& target);

// For tests. Where a writer may be stopped: right after its pending file was made,
// and after the content is synced and named, just before it replaces the target; and
// in makeCompleteFolder, right after the work folder was made (without its list yet)
// and after prepare, just before the rename (the target named is the folder's path).
enum class PendingPoint { kCreated, kBeforeReplace, kFolderMade, kFolderPrepared };
// Called at those points by every PendingFile of the process (null: nothing).
void setPendingFileHook(void (*hook)(PendingPoint point, const std::string& target));
// False makes every later create() use the named form, as on a file system
// without O_TMPFILE.
void allowUnnamedPendingFiles(bool allow);

}  // namespace ntshim
