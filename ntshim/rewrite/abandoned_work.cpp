// The folder's record of work under way, and the sweep of what killed writers left
// (pending_file.h).
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <string_view>
#include <vector>

#include "ntshim/rewrite/pending_file.h"
#include "ntshim/rewrite/pending_work.h"
#include "ntshim/door/tree_access.h"
#include "ntshim/bypath/within_folder.h"
#include "ntshim/locks/lock_file.h"

namespace ntshim {

using namespace pending_work;
using tree_access::Fd;

namespace {

// The folder's record (pending_file.h): attributes of the folder itself.
constexpr char kSweptAttribute[] = "user.kvt.swept";
constexpr char kWorkAttributePrefix[] = "user.kvt.work.";
// How long a writer waits for its share of the folder's lock while a sweep holds it
// alone (for one reading of the folder).
constexpr int kShareWaitMs = 210;

// The folder a path names, for the *at calls below, reached through the door
// (tree_access.h): no link on the way is followed. -1 with errno on failure.
int openFolder(const std::string& folder) {
  tree_access::Refusal refusal;
  tree_access::Fd fd = tree_access::openFolder(folder, refusal);
  if (!fd.valid()) errno = refusal.error != 0 ? refusal.error : ENOENT;
  return fd.release();
}

// ---- The folder's record -------------------------------------------------------------

struct Record {
  bool readable = false;  // the file system keeps the attributes
  bool swept = false;
  std::vector<std::string> notes;  // the work notes' attribute names, in order
};

Record readRecord(int dir) {
  Record record;
  std::vector<char> names(512);
  ssize_t n;
  while ((n = ::flistxattr(dir, names.data(), names.size())) < 0) {
    if (errno != ERANGE) return record;
    const ssize_t needed = ::flistxattr(dir, nullptr, 0);
    if (needed < 0) return record;
    names.resize(static_cast<std::size_t>(needed) + 64);
  }
  record.readable = true;
  const std::string_view prefix(kWorkAttributePrefix);
  for (std::size_t at = 0; at < static_cast<std::size_t>(n);) {
    const std::string name(names.data() + at);
    at += name.size() + 1;
    if (name == kSweptAttribute) {
      record.swept = true;
    } else if (std::string_view(name).substr(0, prefix.size()) == prefix) {
      record.notes.push_back(name);
    }
  }
  std::sort(record.notes.begin(), record.notes.end());
  return record;
}

bool recordSaysClean(const Record& record) {
  return record.readable && record.swept && record.notes.empty();
}

// What the record says, as one text that changes whenever the record does.
std::string recordText(const Record& record) {
  if (!record.readable) return "?";
  std::string text = record.swept ? "swept" : "unsure";
  for (const std::string& note : record.notes) text += "|" + note;
  return text;
}

// Asks for a share of the folder's lock. False when a sweep holds it alone for longer
// than a sweep takes, or the file system has no such lock.
bool shareFolderLock(int dir) {
  return lock_file::waitForLock(dir, LOCK_SH, lock_file::Deadline::after(kShareWaitMs)) == 0;
}

}  // namespace

void WorkNote::note(int dir, const std::string& chars) {
  if (dir_ < 0) {
    dir_ = dir;
    locked_ = shareFolderLock(dir);
  }
  if (!attribute_.empty()) ::fremovexattr(dir_, attribute_.c_str());
  attribute_ = kWorkAttributePrefix + chars;
  write();
}

void WorkNote::confirm() {
  if (dir_ >= 0 && !locked_) write();
}

void WorkNote::end() {
  if (dir_ < 0) return;
  if (!attribute_.empty()) ::fremovexattr(dir_, attribute_.c_str());
  if (locked_) ::flock(dir_, LOCK_UN);
  dir_ = -1;
  locked_ = false;
  attribute_.clear();
}

void WorkNote::write() {
  // A note that cannot be kept makes the record unsure, so the next writer sweeps.
  if (::fsetxattr(dir_, attribute_.c_str(), "", 0, 0) != 0) {
    ::fremovexattr(dir_, kSweptAttribute);
  }
}

namespace {

// True when `name` is "." + something + mark + kRandomChars characters.
bool hasWorkName(const std::string& name, std::string_view mark) {
  const std::size_t tail = mark.size() + kRandomChars;
  return name.size() > tail + 1 && name[0] == '.' &&
         std::string_view(name).substr(name.size() - tail, mark.size()) == mark;
}

enum class Work { kNone, kFile, kFolder };

Work anyWork(const std::string& name) {
  if (hasWorkName(name, kPendingMark)) return Work::kFile;
  return hasWorkName(name, kMakingMark) ? Work::kFolder : Work::kNone;
}

struct SweepResult {
  int removed = 0;
  std::vector<std::string> live;  // the random characters of work still held
};

// Removes the entries of the folder that `pick` chooses and whose makers are gone.
SweepResult sweepEntries(int dir, const std::function<Work(const std::string&)>& pick) {
  SweepResult result;
  std::vector<std::string> names;
  // A folder read in part is swept as far as it was read; the next write sweeps again.
  (void)tree_access::listNames(dir, names);
  const std::string key = folderKey(dir);
  for (const std::string& name : names) {
    const Work kind = pick(name);
    if (kind == Work::kNone) continue;
    const std::string chars = name.substr(name.size() - kRandomChars);
    if (isLive(key + name)) {
      result.live.push_back(chars);
      continue;
    }
    // Only what this code makes is opened: a device or a FIFO under a work name (a
    // sweep may run as root in a folder a user can write to) is not ours to judge.
    struct stat named {};
    if (bypath::statIn(dir, name.c_str(), &named) != 0 ||
        !(kind == Work::kFolder ? S_ISDIR(named.st_mode) : S_ISREG(named.st_mode))) {
      continue;
    }
    // A file through the door, which opens only the regular file it looked at (one put
    // in its place meanwhile is looked at again, never opened unseen).
    int error = 0;
    const int fd = kind == Work::kFolder
                       ? bypath::openIn(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW)
                       : tree_access::openRegularAt(dir, name.c_str(), O_RDONLY, false, false, 0, nullptr, error);
    if (fd < 0) continue;
    // A free lock means the maker is gone; the name is checked again under the lock,
    // since a maker may have put a new one there meanwhile. A work folder that holds
    // anything is not ours to empty: unlinkat leaves it.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      result.live.push_back(chars);
    } else if (stillNamed(dir, name, fd) &&
               bypath::removeIn(dir, name.c_str(), kind == Work::kFolder ? AT_REMOVEDIR : 0) == 0) {
      ++result.removed;
    }
    ::close(fd);
  }
  return result;
}

// Sweeps the whole folder and, when no writer holds a share of its lock, makes its
// record say what the sweep found: the notes of dead writers go, work still held by a
// writer outside this scheme is noted for it, and the folder counts as swept.
int sweepFolder(int dir) {
  const bool alone = ::flock(dir, LOCK_EX | LOCK_NB) == 0;
  Record before;
  if (alone) {
    before = readRecord(dir);
    for (const std::string& note : before.notes) ::fremovexattr(dir, note.c_str());
  }
  const SweepResult result = sweepEntries(dir, anyWork);
  if (alone) {
    for (const std::string& chars : result.live) {
      ::fsetxattr(dir, (kWorkAttributePrefix + chars).c_str(), "", 0, 0);
    }
    if (before.readable && !before.swept) ::fsetxattr(dir, kSweptAttribute, "", 0, 0);
    ::flock(dir, LOCK_UN);
  }
  return result.removed;
}

// The record each folder had when this process last swept it, by folderKey.
std::mutex gSweptMutex;
std::map<std::string, std::string> gSweptHere;

}  // namespace

void pending_work::sweepIfRecordSays(int dir) {
  const Record record = readRecord(dir);
  if (recordSaysClean(record)) return;
  const std::string key = folderKey(dir);
  {
    std::lock_guard<std::mutex> lock(gSweptMutex);
    const auto it = gSweptHere.find(key);
    if (it != gSweptHere.end() && it->second == recordText(record)) return;
  }
  sweepFolder(dir);
  const Record after = readRecord(dir);
  std::lock_guard<std::mutex> lock(gSweptMutex);
  // A folder whose record now says it is clean is not looked up here again until its
  // record changes, and then it is swept anyway: only the others are kept, so a process
  // that writes into thousands of folders (the migration) does not hold one entry for each.
  if (recordSaysClean(after))
    gSweptHere.erase(key);
  else
    gSweptHere[key] = recordText(after);
}

int removeAbandonedPendingFiles(const std::string& target) {
  Fd dir(openFolder(folderOf(target)));
  if (dir.get() < 0) return 0;
  const std::string prefix = pendingNamePrefix(target);
  // Only this target's: the record, which speaks for the whole folder, stays.
  return sweepEntries(dir.get(), [&prefix](const std::string& name) {
           return name.size() == prefix.size() + kRandomChars &&
                          name.compare(0, prefix.size(), prefix) == 0
                      ? Work::kFile
                      : Work::kNone;
         }).removed;
}

int removeAbandonedWork(const std::string& folder) {
  Fd dir(openFolder(folder));
  if (dir.get() < 0) return 0;
  return sweepFolder(dir.get());
}

}  // namespace ntshim
