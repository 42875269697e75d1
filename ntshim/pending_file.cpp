// PendingFile: making, naming, committing and sweeping up pending files (pending_file.h).
#include "ntshim/pending_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cerrno>
#include <ctime>
#include <mutex>
#include <set>
#include <string_view>

#include "ntshim/file_acl.h"

namespace ntshim {
namespace {

// Longest part of the target's name that goes into a pending name, so that a pending
// name stays within NAME_MAX however long the target's name is.
constexpr std::size_t kNameKept = 200;
constexpr std::size_t kRandomChars = 6;
constexpr int kNameAttempts = 100;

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

// The pending names this process holds. flock keeps other processes' sweeps away from
// them; this set keeps this process's own sweeps away where flock is emulated by
// record locks, which do not exclude each other within one process (NFS).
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

// True when `name` still names the file open as fd.
bool stillNamed(const std::string& name, int fd) {
  struct stat byName {}, byFd {};
  return ::stat(name.c_str(), &byName) == 0 && ::fstat(fd, &byFd) == 0 && sameFile(byName, byFd);
}

void syncFolder(const std::string& path) {
  const int dir = ::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  ::fsync(dir);
  ::close(dir);
}

// Linking a file without a name needs /proc (or a privilege the programs lack).
bool procFdUsable() {
  static const bool usable = ::access("/proc/self/fd", X_OK) == 0;
  return usable;
}

}  // namespace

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

// Removes the entries of `folder` that `pick` chooses (given the name, true for work
// folders, false for pending files) and whose makers are gone.
int sweep(const std::string& folder, const std::function<int(const std::string&)>& pick) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return 0;
  int removed = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    const int kind = pick(name);  // 0 none, 1 pending file, 2 work folder
    if (kind == 0) continue;
    const std::string path = (folder == "/" ? "" : folder) + "/" + name;
    if (isLive(path)) continue;
    const int flags = kind == 2 ? O_RDONLY | O_DIRECTORY : O_RDONLY | O_NONBLOCK | O_NOCTTY;
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) continue;  // not ours to judge
    struct stat st {};
    // A free lock means the maker is gone; the name is checked again under the lock,
    // since a maker may have put a new one there meanwhile. A work folder that holds
    // anything is not ours to empty: rmdir leaves it.
    if (::fstat(fd, &st) == 0 && (kind == 2 ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode)) &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0 && stillNamed(path, fd) &&
        (kind == 2 ? ::rmdir(path.c_str()) : ::unlink(path.c_str())) == 0) {
      ++removed;
    }
    ::close(fd);
  }
  ::closedir(dir);
  return removed;
}

}  // namespace

int removeAbandonedPendingFiles(const std::string& target) {
  const std::string prefix = pendingNamePrefix(target);
  return sweep(folderOf(target), [&prefix](const std::string& name) {
    return name.size() == prefix.size() + kRandomChars && name.compare(0, prefix.size(), prefix) == 0
               ? 1
               : 0;
  });
}

int removeAbandonedWork(const std::string& folder) {
  return sweep(folder, [](const std::string& name) {
    if (hasWorkName(name, kPendingMark)) return 1;
    return hasWorkName(name, kMakingMark) ? 2 : 0;
  });
}

int makeCompleteFolder(const std::string& path, mode_t mode,
                       const std::function<int(const std::string& workPath)>& prepare) {
  const std::string parent = folderOf(path);
  removeAbandonedWork(parent);
  struct stat there {};
  if (::lstat(path.c_str(), &there) == 0) return EEXIST;
  std::string base = baseOf(path);
  if (base.size() > kNameKept) base.resize(kNameKept);
  const std::string stem = (parent == "/" ? "" : parent) + "/." + base + kMakingMark;
  mode &= 07777;
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::string work = stem + randomChars();
    markLive(work);
    if (::mkdir(work.c_str(), mode) != 0) {
      const int err = errno;
      markGone(work);
      if (err == EEXIST) continue;
      return err;
    }
    // Another process's sweep may take the new folder before the lock: then it removes
    // the folder, and a fresh name is tried.
    const int fd = ::open(work.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
      const int err = errno;
      ::rmdir(work.c_str());
      markGone(work);
      return err;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || !stillNamed(work, fd)) {
      ::close(fd);
      markGone(work);
      continue;
    }
    // mkdir narrows the mode by the umask.
    int rc = ::fchmod(fd, mode) == 0 ? 0 : errno;
    if (rc == 0) {
      reach(PendingPoint::kFolderMade, path);
      rc = prepare(work);
    }
    if (rc == 0) {
      reach(PendingPoint::kFolderPrepared, path);
      if (::renameat2(AT_FDCWD, work.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) {
        rc = errno;
        // A file system without the flag: a rename that cannot replace anything but an
        // empty folder, looked for just before.
        if (rc == EINVAL && ::lstat(path.c_str(), &there) != 0) {
          rc = ::rename(work.c_str(), path.c_str()) == 0 ? 0 : errno;
        } else if (rc == EINVAL) {
          rc = EEXIST;
        }
      }
    }
    if (rc != 0) ::rmdir(work.c_str());
    ::close(fd);
    markGone(work);
    if (rc == 0) syncFolder(path);
    return rc;
  }
  return EEXIST;
}

PendingFile::PendingFile(std::string target) : target_(std::move(target)) {}

PendingFile::~PendingFile() { discard(); }

int PendingFile::create(mode_t mode, bool readable) {
  discard();
  synced_ = false;
  const int access = readable ? O_RDWR : O_WRONLY;
  removeAbandonedWork(folderOf(target_));
  mode &= 07777;
  if (gAllowUnnamed.load() && procFdUsable()) {
    const int fd = ::open(folderOf(target_).c_str(), O_TMPFILE | access | O_CLOEXEC, mode);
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
  const std::string stem = folderOf(target_) + "/" + pendingNamePrefix(target_);
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::string name = stem + randomChars();
    markLive(name);
    const int fd = ::open(name.c_str(), access | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) {
      const int err = errno;
      markGone(name);
      if (err == EEXIST) continue;
      return err;
    }
    // Another process's sweep may take the new file between its creation and the
    // lock: then it removes the file, and a fresh name is tried.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || !stillNamed(name, fd)) {
      ::close(fd);
      markGone(name);
      continue;
    }
    if (::fchmod(fd, mode) != 0) {
      const int err = errno;
      ::unlink(name.c_str());
      ::close(fd);
      markGone(name);
      return err;
    }
    fd_ = fd;
    name_ = name;
    return 0;
  }
  return EEXIST;
}

int PendingFile::createReplacing(mode_t modeIfNew) {
  struct stat old {};
  if (::stat(target_.c_str(), &old) != 0 || !S_ISREG(old.st_mode)) return create(modeIfNew);
  if (int rc = create(old.st_mode & 07777)) return rc;
  const int oldFd = ::open(target_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (oldFd < 0) return 0;  // the mode is all that can be carried over
  int rc = copyAccessList(oldFd, fd_);
  ::close(oldFd);
  if (rc == EOPNOTSUPP || rc == ENOTSUP) rc = 0;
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

int PendingFile::linkUnder(std::string& linked) {
  const std::string stem = folderOf(target_) + "/" + pendingNamePrefix(target_);
  const std::string self = "/proc/self/fd/" + std::to_string(fd_);
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::string name = stem + randomChars();
    markLive(name);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      linked = name;
      return 0;
    }
    const int err = errno;
    markGone(name);
    if (err != EEXIST) return err;
  }
  return EEXIST;
}

int PendingFile::sync() {
  if (fd_ < 0) return EBADF;
  if (::fsync(fd_) != 0) return errno;
  synced_ = true;
  return 0;
}

int PendingFile::commit() {
  if (fd_ < 0) return EBADF;
  int rc = synced_ ? 0 : sync();
  if (rc == 0 && name_.empty()) rc = linkUnder(name_);
  if (rc == 0) {
    reach(PendingPoint::kBeforeReplace, target_);
    if (::rename(name_.c_str(), target_.c_str()) != 0) rc = errno;
  }
  if (rc != 0) {
    discard();
    return rc;
  }
  // The lock goes only now: until the rename the pending name must not look abandoned.
  markGone(name_);
  name_.clear();
  ::close(fd_);
  fd_ = -1;
  synced_ = false;
  if (gFolderBatch != nullptr) gFolderBatch->note(folderOf(target_));
  else syncFolder(target_);
  return 0;
}

void PendingFile::discard() {
  if (fd_ < 0) return;
  if (!name_.empty()) {
    ::unlink(name_.c_str());  // still ours: the lock kept every sweep away
    markGone(name_);
    name_.clear();
  }
  ::close(fd_);
  fd_ = -1;
  synced_ = false;
}

FolderSyncBatch::FolderSyncBatch() : outer_(gFolderBatch) { gFolderBatch = this; }

FolderSyncBatch::~FolderSyncBatch() {
  flush();
  gFolderBatch = outer_;
}

void FolderSyncBatch::note(std::string folder) {
  for (const std::string& known : folders_) {
    if (known == folder) return;
  }
  folders_.push_back(std::move(folder));
}

void FolderSyncBatch::flush() {
  // syncFolder takes a path inside the folder.
  for (const std::string& folder : folders_) syncFolder(folder + "/.");
  folders_.clear();
}

void setPendingFileHook(void (*hook)(PendingPoint, const std::string&)) { gHook.store(hook); }

void allowUnnamedPendingFiles(bool allow) { gAllowUnnamed.store(allow); }

}  // namespace ntshim
