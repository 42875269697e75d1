// What the pending files (pending_file.cpp), the sweeps of abandoned work
// (abandoned_work.cpp) and the complete folders (complete_folder.cpp) share: the work
// names, the work this process holds, the folder's record of work under way, and the
// test hooks. Internal to the rewrite concern; callers use pending_file.h.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <string>

#include "ntshim/rewrite/folder_sync_batch.h"
#include "ntshim/rewrite/pending_file.h"

namespace ntshim {
namespace pending_work {

// Longest part of the target's name that goes into a pending name, so that a pending
// name stays within NAME_MAX however long the target's name is.
constexpr std::size_t kNameKept = 200;
constexpr std::size_t kRandomChars = 6;
constexpr int kNameAttempts = 100;

// The marks of the work names: "." + the name + mark + kRandomChars characters.
constexpr char kPendingMark[] = ".pending-";
constexpr char kMakingMark[] = ".making-";

// The one spelling of a pending name's prefix: "." + the target's name (its first
// kNameKept bytes) + kPendingMark, and a NUL, into out; its length. Async-signal-safe,
// so the fatal-signal handler's pending names are PendingFile's and its sweeps find them.
constexpr std::size_t kPendingPrefixMax = 1 + kNameKept + sizeof kPendingMark - 1;
[[nodiscard]] std::size_t pendingPrefixInto(const char* name, char (&out)[kPendingPrefixMax + 1]);

// Calls the test hook (setPendingFileHook), if any, at `point`.
void reach(PendingPoint point, const std::string& target);
// False once a test asked for the named form only (allowUnnamedPendingFiles).
bool allowUnnamed();

// The folder part and the last name of a path.
std::string folderOf(const std::string& path);
std::string baseOf(const std::string& path);

// The folder as the kernel knows it: the same folder under any path, and (by its
// birth time, where the file system keeps one) not a later folder that got the number
// of a removed one. "?" when the kernel would not describe it.
std::string folderKey(int dir);

// The work names this process holds, by folderKey + name. flock keeps other
// processes' sweeps away from them; this set keeps this process's own sweeps away
// where flock is emulated by record locks, which do not exclude each other within one
// process (NFS).
void markLive(const std::string& name);
void markGone(const std::string& name);
bool isLive(const std::string& name);

// kRandomChars letters and digits for a work name.
std::string randomChars();
// The same into out[0..kRandomChars-1]. Async-signal-safe.
void randomCharsInto(char* out);

bool sameFile(const struct stat& a, const struct stat& b);
// True when `name` in the folder still names the file open as fd.
bool stillNamed(int dir, const std::string& name, int fd);
// Linking a file without a name needs /proc (or a privilege the programs lack).
bool procFdUsable();

// Sweeps the folder before a write when its record says something may have been left
// there, unless this process swept it already and the record has not changed since.
void sweepIfRecordSays(int dir);

}  // namespace pending_work

// A writer's note in its folder's record while it has work there under a name of its
// own (pending_file.h). The folder's descriptor is the caller's and must outlive it.
class WorkNote {
 public:
  WorkNote() = default;
  ~WorkNote() { end(); }
  WorkNote(const WorkNote&) = delete;
  WorkNote& operator=(const WorkNote&) = delete;

  // Notes work under a name ending in `chars` (instead of any earlier note); the first
  // note takes a share of the folder's lock.
  void note(int dir, const std::string& chars);
  // Once the name exists: a writer without its share of the lock notes again, since a
  // sweep may have cleared the note before it could see the name.
  void confirm();
  // The name is gone: the note goes, then the share of the lock.
  void end();

 private:
  void write();

  int dir_ = -1;
  bool locked_ = false;
  std::string attribute_;
};

}  // namespace ntshim
