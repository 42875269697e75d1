// PendingFile: making, naming, committing and sweeping up pending files (pending_file.h).
#include "ntshim/files/pending_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <ctime>
#include <map>
#include <mutex>
#include <set>
#include <string_view>

#include "ntshim/files/access_list_copy.h"
#include "ntshim/files/tree_access.h"

namespace ntshim {
namespace {

// Longest part of the target's name that goes into a pending name, so that a pending
// name stays within NAME_MAX however long the target's name is.
constexpr std::size_t kNameKept = 200;
constexpr std::size_t kRandomChars = 6;
constexpr int kNameAttempts = 100;

// The folder's record (pending_file.h): attributes of the folder itself.
constexpr char kSweptAttribute[] = "user.kvt.swept";
constexpr char kWorkAttributePrefix[] = "user.kvt.work.";
// How often a writer asks for its share of the folder's lock while a sweep holds it
// alone (for one reading of the folder), a millisecond longer each time.
constexpr int kShareAttempts = 20;

std::atomic<void (*)(PendingPoint, const std::string&)> gHook{nullptr};
thread_local FolderSyncBatch* gFolderBatch = nullptr;
std::atomic<bool> gAllowUnnamed{true};

void reach(PendingPoint point, const std::string& target) {
  if (auto hook = gHook.load()) hook(point, target);
}

std::string folderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The folder a path names, for the *at calls below, reached through the door
// (tree_access.h): no link on the way is followed. -1 with errno on failure.
int openFolder(const std::string& folder) {
  tree_access::Refusal refusal;
  tree_access::Fd fd = tree_access::openFolder(folder, refusal);
  if (!fd.valid()) errno = refusal.error != 0 ? refusal.error : ENOENT;
  return fd.release();
}

using tree_access::Fd;

// The folder as the kernel knows it: the same folder under any path, and (by its
// birth time, where the file system keeps one) not a later folder that got the number
// of a removed one.
std::string folderKey(int dir) {
  struct statx st {};
  if (::statx(dir, "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &st) != 0) return "?";
  std::string key = std::to_string(st.stx_dev_major) + ":" + std::to_string(st.stx_dev_minor) +
                    ":" + std::to_string(st.stx_ino);
  if ((st.stx_mask & STATX_BTIME) != 0) {
    key += "@" + std::to_string(st.stx_btime.tv_sec) + "." + std::to_string(st.stx_btime.tv_nsec);
  }
  return key + "/";
}

// The work names this process holds, by folderKey + name. flock keeps other
// processes' sweeps away from them; this set keeps this process's own sweeps away
// where flock is emulated by record locks, which do not exclude each other within one
// process (NFS).
std::mutex gLiveMutex;
std::set<std::string> gLive;

void markLive(const std::string& name) {
  std::lock_guard<std::mutex> lock(gLiveMutex);
  gLive.insert(name);
}
void markGone(const std::string& name) {
  std::lock_guard<std::mutex> lock(gLiveMutex);
  gLive.erase(name);
}
bool isLive(const std::string& name) {
  std::lock_guard<std::mutex> lock(gLiveMutex);
  return gLive.count(name) != 0;
}

std::string randomChars() {
  static const char kChars[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[kRandomChars];
  if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
    // Only uniqueness matters here; O_EXCL settles any collision.
    static std::atomic<unsigned> counter{0};
    unsigned long v = static_cast<unsigned long>(::getpid()) * 2654435761u ^
                      static_cast<unsigned long>(std::time(nullptr)) ^ counter++ * 40503u;
    for (auto& b : bytes) {
      b = static_cast<unsigned char>(v);
      v = v * 6364136223846793005ul + 1442695040888963407ul;
      b ^= static_cast<unsigned char>(v >> 33);
    }
  }
  std::string out;
  for (unsigned char b : bytes) out += kChars[b % (sizeof kChars - 1)];
  return out;
}

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// True when `name` in the folder still names the file open as fd.
bool stillNamed(int dir, const std::string& name, int fd) {
  struct stat byName {}, byFd {};
  return ::fstatat(dir, name.c_str(), &byName, AT_SYMLINK_NOFOLLOW) == 0 &&
         ::fstat(fd, &byFd) == 0 && sameFile(byName, byFd);
}

// Linking a file without a name needs /proc (or a privilege the programs lack).
bool procFdUsable() {
  static const bool usable = ::access("/proc/self/fd", X_OK) == 0;
  return usable;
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
  for (int attempt = 1; attempt <= kShareAttempts; ++attempt) {
    if (::flock(dir, LOCK_SH | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK) return false;
    const struct timespec pause {0, attempt * 1000000L};
    ::nanosleep(&pause, nullptr);
  }
  return false;
}

}  // namespace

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
  void note(int dir, const std::string& chars) {
    if (dir_ < 0) {
      dir_ = dir;
      locked_ = shareFolderLock(dir);
    }
    if (!attribute_.empty()) ::fremovexattr(dir_, attribute_.c_str());
    attribute_ = kWorkAttributePrefix + chars;
    write();
  }
  // Once the name exists: a writer without its share of the lock notes again, since a
  // sweep may have cleared the note before it could see the name.
  void confirm() {
    if (dir_ >= 0 && !locked_) write();
  }
  // The name is gone: the note goes, then the share of the lock.
  void end() {
    if (dir_ < 0) return;
    if (!attribute_.empty()) ::fremovexattr(dir_, attribute_.c_str());
    if (locked_) ::flock(dir_, LOCK_UN);
    dir_ = -1;
    locked_ = false;
    attribute_.clear();
  }

 private:
  void write() {
    // A note that cannot be kept makes the record unsure, so the next writer sweeps.
    if (::fsetxattr(dir_, attribute_.c_str(), "", 0, 0) != 0) {
      ::fremovexattr(dir_, kSweptAttribute);
    }
  }

  int dir_ = -1;
  bool locked_ = false;
  std::string attribute_;
};

std::string pendingNamePrefix(const std::string& target) {
  std::string base = baseOf(target);
  if (base.size() > kNameKept) base.resize(kNameKept);
  return "." + base + ".pending-";
}

namespace {

constexpr char kPendingMark[] = ".pending-";
constexpr char kMakingMark[] = ".making-";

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
  const int listFd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listFd < 0) return result;
  DIR* list = ::fdopendir(listFd);
  if (list == nullptr) {
    ::close(listFd);
    return result;
  }
  const std::string key = folderKey(dir);
  while (const dirent* entry = ::readdir(list)) {
    const std::string name = entry->d_name;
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
    if (::fstatat(dir, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        !(kind == Work::kFolder ? S_ISDIR(named.st_mode) : S_ISREG(named.st_mode))) {
      continue;
    }
    const int flags = kind == Work::kFolder ? O_RDONLY | O_DIRECTORY : O_RDONLY | O_NONBLOCK | O_NOCTTY;
    const int fd = ::openat(dir, name.c_str(), flags | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) continue;
    // A free lock means the maker is gone; the name is checked again under the lock,
    // since a maker may have put a new one there meanwhile. A work folder that holds
    // anything is not ours to empty: unlinkat leaves it.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      result.live.push_back(chars);
    } else if (stillNamed(dir, name, fd) &&
               ::unlinkat(dir, name.c_str(), kind == Work::kFolder ? AT_REMOVEDIR : 0) == 0) {
      ++result.removed;
    }
    ::close(fd);
  }
  ::closedir(list);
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

// Sweeps the folder before a write when its record says something may have been left
// there, unless this process swept it already and the record has not changed since.
void sweepIfRecordSays(int dir) {
  const Record record = readRecord(dir);
  if (recordSaysClean(record)) return;
  const std::string key = folderKey(dir);
  {
    std::lock_guard<std::mutex> lock(gSweptMutex);
    const auto it = gSweptHere.find(key);
    if (it != gSweptHere.end() && it->second == recordText(record)) return;
  }
  sweepFolder(dir);
  const std::string after = recordText(readRecord(dir));
  std::lock_guard<std::mutex> lock(gSweptMutex);
  gSweptHere[key] = after;
}

}  // namespace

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

int makeCompleteFolder(const std::string& path, mode_t mode,
                       const std::function<int(int workFd)>& prepare,
                       tree_access::Refusal* refused) {
  std::string name;
  tree_access::Refusal refusal;
  tree_access::Fd parent = tree_access::openParent(path, name, refusal);
  if (refused != nullptr) *refused = refusal;
  if (!parent.valid()) return refusal.error != 0 ? refusal.error : ENOENT;
  if (name.empty()) return EEXIST;
  return makeCompleteFolder(parent.get(), name, path, mode, prepare);
}

int makeCompleteFolder(int parent, const std::string& name, const std::string& path, mode_t mode,
                       const std::function<int(int workFd)>& prepare) {
  if (!tree_access::isSingleName(name)) return EINVAL;
  Fd dir(::fcntl(parent, F_DUPFD_CLOEXEC, 0));
  if (dir.get() < 0) return errno;
  // A folder that is there already is the usual answer (every folder on the way to a
  // file is asked for): the parent is neither read nor touched for it.
  struct stat there {};
  if (::fstatat(dir.get(), name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
  sweepIfRecordSays(dir.get());
  std::string kept = name;
  if (kept.size() > kNameKept) kept.resize(kNameKept);
  const std::string stem = "." + kept + kMakingMark;
  const std::string key = folderKey(dir.get());
  mode &= 07777;
  WorkNote note;
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::string chars = randomChars();
    const std::string workName = stem + chars;
    markLive(key + workName);
    note.note(dir.get(), chars);
    if (::mkdirat(dir.get(), workName.c_str(), mode) != 0) {
      const int err = errno;
      markGone(key + workName);
      if (err == EEXIST) continue;
      return err;
    }
    note.confirm();
    // Another process's sweep may take the new folder before the lock: then it removes
    // the folder, and a fresh name is tried.
    const int fd = ::openat(dir.get(), workName.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
      const int err = errno;
      ::unlinkat(dir.get(), workName.c_str(), AT_REMOVEDIR);
      markGone(key + workName);
      return err;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || !stillNamed(dir.get(), workName, fd)) {
      ::close(fd);
      markGone(key + workName);
      continue;
    }
    // mkdir narrows the mode by the umask.
    int rc = ::fchmod(fd, mode) == 0 ? 0 : errno;
    if (rc == 0) {
      reach(PendingPoint::kFolderMade, path);
      rc = prepare(fd);
    }
    if (rc == 0) {
      reach(PendingPoint::kFolderPrepared, path);
      if (::renameat2(dir.get(), workName.c_str(), dir.get(), name.c_str(), RENAME_NOREPLACE) != 0) {
        rc = errno;
        // A file system without the flag: a rename that cannot replace anything but an
        // empty folder, looked for just before.
        if (rc == EINVAL &&
            ::fstatat(dir.get(), name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0) {
          rc = ::renameat(dir.get(), workName.c_str(), dir.get(), name.c_str()) == 0 ? 0 : errno;
        } else if (rc == EINVAL) {
          rc = EEXIST;
        }
      }
    }
    if (rc != 0) ::unlinkat(dir.get(), workName.c_str(), AT_REMOVEDIR);
    ::close(fd);
    markGone(key + workName);
    note.end();
    if (rc == 0) ::fsync(dir.get());
    return rc;
  }
  return EEXIST;
}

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
  if (gAllowUnnamed.load() && procFdUsable()) {
    const int fd = ::openat(dirFd_, ".", O_TMPFILE | access | O_CLOEXEC, mode);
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

int PendingFile::createNamed(mode_t mode, int access) {
  const std::string prefix = pendingNamePrefix(base_);
  const std::string& key = folderKey_;
  auto note = std::make_unique<WorkNote>();
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::string chars = randomChars();
    const std::string name = prefix + chars;
    markLive(key + name);
    note->note(dirFd_, chars);
    const int fd = ::openat(dirFd_, name.c_str(),
                            access | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, mode);
    if (fd < 0) {
      const int err = errno;
      markGone(key + name);
      if (err == EEXIST) continue;
      return err;
    }
    note->confirm();
    // Another process's sweep may take the new file between its creation and the
    // lock: then it removes the file, and a fresh name is tried.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || !stillNamed(dirFd_, name, fd)) {
      ::close(fd);
      markGone(key + name);
      continue;
    }
    if (::fchmod(fd, mode) != 0) {
      const int err = errno;
      ::unlinkat(dirFd_, name.c_str(), 0);
      ::close(fd);
      markGone(key + name);
      return err;
    }
    fd_ = fd;
    name_ = name;
    note_ = std::move(note);
    return 0;
  }
  return EEXIST;
}

int PendingFile::createReplacing(mode_t modeIfNew, bool readable, bool* carried) {
  if (carried != nullptr) *carried = false;
  if (int rc = openFolder()) return rc;
  // The target itself: a link there, or anything but a regular file, gives nothing of
  // its own to the new file and is replaced by it.
  struct stat old {};
  if (::fstatat(dirFd_, base_.c_str(), &old, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(old.st_mode)) {
    return create(modeIfNew, readable);
  }
  // Data files never carry set-user or set-group bits, whatever the old file had.
  const mode_t mode = old.st_mode & 0777;
  if (int rc = create(mode, readable)) return rc;
  if (carried != nullptr) *carried = true;
  const int oldFd = ::openat(dirFd_, base_.c_str(),
                             O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
  if (oldFd < 0) return 0;  // the mode is all that can be carried over
  struct stat held {};
  int rc = 0;
  // Only from the file looked at: one put there since gives nothing.
  if (::fstat(oldFd, &held) == 0 && sameFile(held, old)) {
    rc = copyAccessList(oldFd, fd_);
    if (rc == EOPNOTSUPP || rc == ENOTSUP) rc = 0;
  }
  ::close(oldFd);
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
  const std::string prefix = pendingNamePrefix(base_);
  const std::string& key = folderKey_;
  const std::string self = "/proc/self/fd/" + std::to_string(fd_);
  auto note = std::make_unique<WorkNote>();
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::string chars = randomChars();
    const std::string name = prefix + chars;
    markLive(key + name);
    note->note(dirFd_, chars);
    if (::linkat(AT_FDCWD, self.c_str(), dirFd_, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      note->confirm();
      name_ = name;
      note_ = std::move(note);
      return 0;
    }
    const int err = errno;
    markGone(key + name);
    if (err != EEXIST) return err;
  }
  return EEXIST;
}

int PendingFile::sync() {
  if (fd_ < 0) return EBADF;
  // A batch that syncs per batch syncs the content with its file system.
  if ((gFolderBatch == nullptr || !gFolderBatch->syncsContent()) && ::fsync(fd_) != 0) return errno;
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
    if (::renameat(dirFd_, name_.c_str(), dirFd_, base_.c_str()) != 0) rc = errno;
  }
  if (rc != 0) {
    discard();
    return rc;
  }
  // The lock goes only now: until the rename the pending name must not look abandoned.
  markGone(folderKey_ + name_);
  name_.clear();
  ::close(fd_);
  fd_ = -1;
  synced_ = false;
  note_.reset();
  if (gFolderBatch != nullptr) gFolderBatch->note(dirFd_, folderKey_);
  // The new content has its name, but a folder that is not on disk may lose the rename:
  // the save is not done, and the caller must not say it is.
  else if (::fsync(dirFd_) != 0) return errno;
  return 0;
}

void PendingFile::discard() {
  if (fd_ >= 0) {
    if (!name_.empty()) {
      ::unlinkat(dirFd_, name_.c_str(), 0);  // still ours: the lock kept every sweep away
      markGone(folderKey_ + name_);
      name_.clear();
    }
    ::close(fd_);
    fd_ = -1;
  }
  synced_ = false;
  note_.reset();
}

FolderSyncBatch::FolderSyncBatch(Durability durability)
    : durability_(durability), outer_(gFolderBatch) {
  gFolderBatch = this;
}

FolderSyncBatch::~FolderSyncBatch() {
  const bool uncovered = uncovered_;
  const int failed = flush();
  gFolderBatch = outer_;
  if (std::uncaught_exceptions() != 0) return;
  if (failed != 0) {
    static const char kUnread[] = "FolderSyncBatch: a folder sync failed and no flush() reported it\n";
    static_cast<void>(::write(STDERR_FILENO, kUnread, sizeof kUnread - 1));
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

void setPendingFileHook(void (*hook)(PendingPoint, const std::string&)) { gHook.store(hook); }

void allowUnnamedPendingFiles(bool allow) { gAllowUnnamed.store(allow); }

}  // namespace ntshim
