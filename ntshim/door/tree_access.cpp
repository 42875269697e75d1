#include "ntshim/door/tree_access.h"

#include "kvt_config.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <utility>

#include "ntshim/fdpath/descriptor_path.h"

namespace tree_access {

namespace {

// The product's program folder, below the working directory: root's, and written by
// no user (its templates and catalogues may be links the administrator made).
constexpr char kProgramFolder[] = "tessel/davirizu";

// The bases every program has: the program folder, and the installation prefix (its
// configuration, state and logs, whose own path the administrator chose and may pass
// through a link of the system's).
std::vector<std::string> fixedBases() {
  std::string prefix = KVT_INSTALL_PREFIX;
  while (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
  return {kProgramFolder, prefix};
}

std::vector<std::string>& bases() {
  static std::vector<std::string> list = fixedBases();
  return list;
}

// The bases held open (holdBase), by path.
std::vector<std::pair<std::string, Fd>>& heldBases() {
  static std::vector<std::pair<std::string, Fd>> held;
  return held;
}

std::string withoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// The longest base that holds path, and the rest of path below it. A relative path
// no base holds starts at the working directory (""), an absolute one at "/".
std::pair<std::string, std::string> baseOf(const std::string& path) {
  const bool absolute = !path.empty() && path[0] == '/';
  std::string best = absolute ? "/" : "";
  bool found = false;
  for (const std::string& base : bases()) {
    if (base.empty() || (base[0] == '/') != absolute) continue;
    if ((found && base.size() <= best.size()) || path.compare(0, base.size(), base) != 0) continue;
    if (path.size() == base.size() || path[base.size()] == '/') {
      best = base;
      found = true;
    }
  }
  return {best, found || absolute ? path.substr(best == "/" ? 0 : best.size()) : path};
}

// What stands at name, for a refusal: ELOOP for a link, ENXIO for a FIFO, device or
// socket, 0 for anything else (or nothing).
int refusalOf(int folder, const std::string& name) {
  struct stat st {};
  if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return 0;
  if (S_ISLNK(st.st_mode)) return ELOOP;
  if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) || S_ISSOCK(st.st_mode))
    return ENXIO;
  return 0;
}

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Where a walk starts: the trusted folder, opened, its path as shown, and the rest.
// A walk from a base by its path may be kept (keepWalkedFolders); while folders are
// kept, such a base is opened only when a walk needs it (deferred).
struct Start {
  Fd folder;
  std::string shown;
  std::string rest;
  bool fromBase = false;
  bool deferred = false;
};

// The folders kept by keepWalkedFolders, by where each walk started and what it walked.
class KeptFolders {
 public:
  static KeptFolders& of() {
    static KeptFolders kept;
    return kept;
  }
  bool keeping() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return keeping_;
  }
  void start() {
    const std::lock_guard<std::mutex> lock(mutex_);
    keeping_ = true;
  }
  void stop() {
    const std::lock_guard<std::mutex> lock(mutex_);
    keeping_ = false;
    folders_.clear();
  }
  // A descriptor of its own on the folder kept under key (invalid when none is): opened
  // anew, so that a listing of it never shares an offset with another.
  Fd copyOf(const std::string& key) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!keeping_) return Fd();
    for (const auto& [at, folder] : folders_) {
      if (at == key) return Fd(::openat(folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    return Fd();
  }
  void keep(const std::string& key, int folder) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!keeping_ || folders_.size() >= kMostKept) return;
    Fd copy(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
    if (copy.valid()) folders_.emplace_back(key, std::move(copy));
  }

 private:
  // A page walks to a few dozen folders at most.
  static constexpr std::size_t kMostKept = 64;
  std::mutex mutex_;
  bool keeping_ = false;
  std::vector<std::pair<std::string, Fd>> folders_;
};

// Opens a deferred start's base.
bool openStart(Start& start, Refusal& refusal) {
  if (!start.deferred) return start.folder.valid();
  start.deferred = false;
  start.folder = Fd(::open(start.shown.empty() ? "." : start.shown.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!start.folder.valid()) refusal = {errno, start.shown};
  return start.folder.valid();
}

// The descriptors LentPath holds: the only "/proc/self/fd/N" paths the door takes as N.
std::mutex& lentMutex() {
  static std::mutex m;
  return m;
}
std::set<int>& lentFds() {
  static std::set<int> fds;
  return fds;
}

// The descriptor a LentPath gave out path for, and what follows it; -1 for any other path.
int lentFdOf(const std::string& path, std::size_t& end) {
  const std::string_view proc = ntshim::kDescriptorPathPrefix;
  if (path.compare(0, proc.size(), proc) != 0) return -1;
  int fd = -1;
  const char* first = path.data() + proc.size();
  const char* last = path.data() + path.size();
  const auto [stop, ec] = std::from_chars(first, last, fd);
  if (ec != std::errc() || stop == first || (stop != last && *stop != '/')) return -1;
  end = static_cast<std::size_t>(stop - path.data());
  const std::lock_guard<std::mutex> lock(lentMutex());
  return lentFds().count(fd) != 0 ? fd : -1;
}

// The trusted folder of path (see tree_access.h).
bool startOf(const std::string& path, Start& start, Refusal& refusal) {
  std::size_t end = 0;
  if (const int fd = lentFdOf(path, end); fd >= 0) {
    // A descriptor lent by this door: used as it is, never through the magic link.
    start.folder = Fd(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    start.shown = path.substr(0, end);
    start.rest = end == path.size() ? "" : path.substr(end + 1);
    if (!start.folder.valid()) refusal = {errno, start.shown};
    return start.folder.valid();
  }
  const auto [base, rest] = baseOf(withoutTrailingSlashes(path));
  const auto held = std::find_if(heldBases().begin(), heldBases().end(),
                                 [&wanted = base](const auto& entry) { return entry.first == wanted; });
  start.shown = base;
  start.rest = rest;
  start.fromBase = true;
  if (held != heldBases().end()) {
    start.folder = Fd(::fcntl(held->second.get(), F_DUPFD_CLOEXEC, 0));
    if (!start.folder.valid()) refusal = {errno, base};
    return start.folder.valid();
  }
  start.deferred = true;
  return KeptFolders::of().keeping() || openStart(start, refusal);
}

// The names of a rest, each a single name ("" and "." skipped); false (refusal EINVAL)
// when one is not.
bool namesOf(const std::string& rest, std::vector<std::string>& names, const std::string& shown,
             Refusal& refusal) {
  std::string walked = shown;
  for (std::size_t begin = 0; begin <= rest.size();) {
    std::size_t end = rest.find('/', begin);
    if (end == std::string::npos) end = rest.size();
    std::string name = rest.substr(begin, end - begin);
    begin = end + 1;
    if (name.empty() || name == ".") continue;
    walked = joinPath(walked, name);
    if (!isSingleName(name)) {
      refusal = {EINVAL, walked};
      return false;
    }
    names.push_back(std::move(name));
  }
  return true;
}

// openat2 below a folder without any link (-1 with errno; ENOSYS where the kernel has
// no openat2, after which it is not asked again).
int openBeneath(int folder, const std::string& rest, int flags) {
  static std::atomic<bool> missing{false};
  if (missing.load()) {
    errno = ENOSYS;
    return -1;
  }
  struct open_how how {};
  how.flags = static_cast<unsigned>(flags | O_NOFOLLOW | O_CLOEXEC);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  const long fd = ::syscall(SYS_openat2, folder, rest.c_str(), &how, sizeof how);
  if (fd < 0 && errno == ENOSYS) missing.store(true);
  return static_cast<int>(fd);
}

// Walks names from the start's folder, one at a time (see openFolder).
Fd walk(Start& start, const std::vector<std::string>& names, Refusal& refusal, bool caseless,
        const MadeFolder& made) {
  std::string rest;
  for (const std::string& name : names) rest += (rest.empty() ? "" : "/") + name;
  // A walk that makes nothing and matches names as written may be kept, by its base.
  std::string key;
  if (start.fromBase && !caseless && !made && KeptFolders::of().keeping()) {
    key = start.shown + '\0' + rest;
    if (Fd kept = KeptFolders::of().copyOf(key); kept.valid()) return kept;
  }
  if (!openStart(start, refusal)) return Fd();
  if (!caseless && !names.empty()) {
    // The walk in one call; any failure is walked again one name at a time, which
    // makes what is missing and names what was refused.
    Fd fd(openBeneath(start.folder.get(), rest, kFolderFlags));
    if (fd.valid()) {
      if (!key.empty()) KeptFolders::of().keep(key, fd.get());
      return fd;
    }
  }
  Fd at = std::move(start.folder);
  std::string walked = start.shown;
  for (std::string name : names) {
    if (caseless) {
      const std::string found = caselessName(at.get(), name, refusal);
      if (refusal.error != 0) {
        refusal.at = joinPath(walked, name);
        return Fd();
      }
      if (!found.empty()) name = found;
    }
    Fd next = openEntry(at.get(), name, kFolderFlags, refusal);
    if (!next.valid() && refusal.error == ENOENT && made) {
      if (::mkdirat(at.get(), name.c_str(), 0700) == 0) {
        stopKeepingWalkedFolders();
        next = openEntry(at.get(), name, kFolderFlags, refusal);
        if (next.valid()) made(next.get(), joinPath(walked, name));
      } else if (errno == EEXIST) {
        next = openEntry(at.get(), name, kFolderFlags, refusal);
      } else {
        refusal.error = errno;
      }
    }
    walked = joinPath(walked, name);
    if (!next.valid()) {
      refusal.at = walked;
      return Fd();
    }
    at = std::move(next);
  }
  if (!key.empty()) KeptFolders::of().keep(key, at.get());
  return at;
}

}  // namespace

void keepWalkedFolders() { KeptFolders::of().start(); }

void stopKeepingWalkedFolders() { KeptFolders::of().stop(); }

LentPath::LentPath(int fd, const std::string& name) {
  if (!name.empty() && !isSingleName(name)) {
    errno = EINVAL;
    return;
  }
  held_ = Fd(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (!held_.valid()) return;
  path_ = std::string(ntshim::DescriptorPath(held_.get()).c_str()) + (name.empty() ? "" : "/" + name);
  const std::lock_guard<std::mutex> lock(lentMutex());
  lentFds().insert(held_.get());
}

LentPath::~LentPath() { giveBack(); }

LentPath::LentPath(LentPath&& other) noexcept
    : held_(std::move(other.held_)), path_(std::exchange(other.path_, std::string())) {}

LentPath& LentPath::operator=(LentPath&& other) noexcept {
  if (this != &other) {
    giveBack();
    held_ = std::move(other.held_);
    path_ = std::exchange(other.path_, std::string());
  }
  return *this;
}

void LentPath::giveBack() {
  if (!held_.valid()) return;
  {
    // Out of the table before the number can be reused.
    const std::lock_guard<std::mutex> lock(lentMutex());
    lentFds().erase(held_.get());
  }
  held_ = Fd();
  path_.clear();
}

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

void setBases(std::vector<std::string> list) {
  for (std::string& base : list) base = withoutTrailingSlashes(std::move(base));
  for (std::string& base : fixedBases()) list.push_back(std::move(base));
  bases() = std::move(list);
  heldBases().clear();
}

void holdBase(const std::string& path, Fd folder) {
  std::string base = withoutTrailingSlashes(path);
  if (std::find(bases().begin(), bases().end(), base) == bases().end()) bases().push_back(base);
  for (auto& [at, fd] : heldBases())
    if (at == base) {
      fd = std::move(folder);
      return;
    }
  heldBases().emplace_back(std::move(base), std::move(folder));
}

bool isSingleName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return std::none_of(name.begin(), name.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return c == '/' || c == '\\' || u < 0x20 || u == 0x7F;
  });
}

bool isRefused(int error) { return error == ELOOP || error == ENXIO || error == EMLINK; }

std::string refusedWhat(int error) {
  switch (error) {
    case ELOOP: return "a symbolic link";
    case ENXIO: return "a FIFO, device or socket";
    case EMLINK: return "a file with more than one name (a hard link)";
    default: return "not a stored file or folder";
  }
}

bool eachName(int folder, const std::function<bool(std::string_view)>& each) {
  const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return false;
  }
  bool ok = true;
  errno = 0;
  while (const struct dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (!each(name)) {
      ok = false;
      break;
    }
    errno = 0;
  }
  const int error = ok ? errno : (errno != 0 ? errno : EIO);
  ::closedir(dir);
  errno = error;
  return ok && error == 0;
}

bool listNames(int folder, std::vector<std::string>& names) {
  const bool ok = eachName(folder, [&names](std::string_view name) {
    names.emplace_back(name);
    return true;
  });
  const int error = errno;
  std::sort(names.begin(), names.end());
  errno = error;
  return ok;
}

std::string caselessName(int folder, const std::string& name, Refusal& refusal) {
  std::vector<std::string> names;
  if (!listNames(folder, names)) {
    struct stat st {};
    return ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? name : "";
  }
  // The name as written is one of two that differ only in case as much as any other.
  std::string found;
  for (const std::string& candidate : names) {
    if (::strcasecmp(candidate.c_str(), name.c_str()) != 0) continue;
    if (!found.empty()) {
      refusal.error = EEXIST;  // two names fold to one: which one is meant is not known
      return "";
    }
    found = candidate;
  }
  return found;
}

Fd openEntry(int folder, const std::string& name, int flags, Refusal& refusal) {
  if (!isSingleName(name)) {
    refusal.error = EINVAL;
    return Fd();
  }
  Fd fd(::openat(folder, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) {
    refusal.error = errno;
    // O_NOFOLLOW gives ELOOP for a link, O_DIRECTORY may give ENOTDIR first, and a
    // FIFO or device where a folder was asked for gives ENOTDIR too.
    if (refusal.error == ELOOP || refusal.error == ENOTDIR) {
      if (const int found = refusalOf(folder, name)) refusal.error = found;
    }
  }
  return fd;
}

namespace {

// A regular file of the folder, opened without waiting; with oneName, only one that has
// no other name.
Fd openRegular(int folder, const std::string& name, int access, Refusal& refusal,
               struct ::stat* st, bool oneName) {
  if (!isSingleName(name)) {
    refusal.error = EINVAL;
    return Fd();
  }
  return Fd(openRegularAt(folder, name.c_str(), access & O_ACCMODE, oneName, false, 0, st,
                          refusal.error));
}

}  // namespace

namespace {

// Whether an open that failed after its look may have met another file than the one
// looked at: the name gone (ENOENT), or now a link (ELOOP), a folder (EISDIR) or a FIFO
// or device the open cannot take (ENXIO). The next look says what stands there now.
bool mayBeReplaced(int error) {
  return error == ENOENT || error == ELOOP || error == EISDIR || error == ENXIO;
}

}  // namespace

int openRegularAt(int folder, const char* name, int flags, bool oneName, bool create, mode_t mode,
                  struct ::stat* st, int& error) {
  struct ::stat own {};
  if (st == nullptr) st = &own;
  const int access = flags & (O_ACCMODE | O_APPEND);
  // A stored file is replaced whole at any moment (a writer renames its new file over
  // the name), and a file may be made by another between a look that found none and
  // the creation: either way the name is looked at again, so a reader gets the old
  // file or the new one, never a failure. Only a name replaced at every look fails.
  for (int look = 0; look < kLooksAtAReplacedName; ++look) {
    // Looked at first without opening it: opening a FIFO can block and opening a device
    // can act.
    const int looked = ::fstatat(folder, name, st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
    if (looked == ENOENT && create) {
      const int made = ::openat(folder, name,
                                access | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, mode);
      if (made < 0 && errno == EEXIST) continue;  // made by another meanwhile: opened
      if (made < 0) {
        error = errno;
        return -1;
      }
      // The umask narrows what openat makes.
      int rc = ::fchmod(made, mode & 07777) == 0 ? giveFolderOwner(folder, made) : errno;
      if (rc == 0 && ::fstat(made, st) != 0) rc = errno;
      if (rc != 0) {
        ::unlinkat(folder, name, 0);
        ::close(made);
        error = rc;
        return -1;
      }
      return made;
    }
    if (looked != 0) {
      error = looked;
      return -1;
    }
    if (!S_ISREG(st->st_mode)) {
      error = S_ISLNK(st->st_mode) ? ELOOP : S_ISDIR(st->st_mode) ? EISDIR : ENXIO;
      return -1;
    }
    // A second name elsewhere would let a user who can write this folder point the
    // program at a file of another owner's.
    if (oneName && st->st_nlink > 1) {
      error = EMLINK;
      return -1;
    }
    // The file checked, opened by its name without waiting, and taken only when it is
    // still the file looked at.
    const int file = ::openat(folder, name, access | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (file < 0) {
      if (mayBeReplaced(errno)) continue;
      error = errno;
      return -1;
    }
    struct ::stat held {};
    if (::fstat(file, &held) != 0) {
      error = errno;
      ::close(file);
      return -1;
    }
    if (held.st_dev != st->st_dev || held.st_ino != st->st_ino) {
      ::close(file);
      continue;  // another file took the name meanwhile
    }
    // The very file looked at, which may have got a second name meanwhile.
    if (oneName && held.st_nlink > 1) {
      error = EMLINK;
      ::close(file);
      return -1;
    }
    // F_SETFL sets only the status flags: O_NONBLOCK goes, O_APPEND stays as asked.
    if (::fcntl(file, F_SETFL, access & O_APPEND) != 0) {
      error = errno;
      ::close(file);
      return -1;
    }
    *st = held;
    return file;
  }
  error = EBUSY;
  return -1;
}

int giveFolderOwner(int folder, int file) {
  struct ::stat in {}, made {};
  if (::fstat(folder, &in) != 0 || ::fstat(file, &made) != 0) return errno;
  if (made.st_uid == in.st_uid && made.st_gid == in.st_gid) return 0;
  // Only root makes files that another account's folder does not give it; a process of
  // another account keeps its own, as the folder lets it.
  if (::geteuid() != 0) return 0;
  return ::fchown(file, in.st_uid, in.st_gid) == 0 ? 0 : errno;
}

Fd openSingleLinkFile(int folder, const std::string& name, int access, Refusal& refusal,
                      struct ::stat* st) {
  return openRegular(folder, name, access, refusal, st, true);
}

Fd openFileAllowingHardLinks(int folder, const std::string& name, Refusal& refusal, struct ::stat* st) {
  return openRegular(folder, name, O_RDONLY, refusal, st, false);
}

namespace {

// The start of a walk to path and the names below it (refusal cleared first).
bool begin(const std::string& path, Start& start, std::vector<std::string>& names,
           Refusal& refusal) {
  refusal = Refusal{};
  names.clear();
  return startOf(path, start, refusal) && namesOf(start.rest, names, start.shown, refusal);
}

}  // namespace

Fd openTrusted(const std::string& path, std::vector<std::string>& names, std::string& shown,
               Refusal& refusal) {
  Start start;
  if (!begin(path, start, names, refusal) || !openStart(start, refusal)) return Fd();
  shown = start.shown;
  return std::move(start.folder);
}

Fd openParent(const std::string& path, std::string& name, Refusal& refusal,
              const MadeFolder& made) {
  name.clear();
  Start start;
  std::vector<std::string> names;
  if (!begin(path, start, names, refusal)) return Fd();
  if (names.empty()) return openStart(start, refusal) ? std::move(start.folder) : Fd();
  name = names.back();
  names.pop_back();
  Fd folder = walk(start, names, refusal, false, made);
  if (folder.valid()) refusal = Refusal{};
  return folder;
}

int statEntry(const std::string& path, struct ::stat& st, Refusal& refusal) {
  std::string name;
  Fd folder = openParent(path, name, refusal);
  if (!folder.valid()) return refusal.error != 0 ? refusal.error : ENOENT;
  const int rc = name.empty() ? ::fstat(folder.get(), &st)
                              : ::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW);
  return rc == 0 ? 0 : errno;
}

Fd openSingleLinkFile(const std::string& path, int access, Refusal& refusal, struct ::stat* st) {
  std::string name;
  Fd folder = openParent(path, name, refusal);
  if (!folder.valid()) return folder;
  if (name.empty()) {
    // The path a LentPath gave out for a file: that very file, opened anew through its
    // own descriptor.
    struct ::stat own {};
    if (st == nullptr) st = &own;
    if (::fstat(folder.get(), st) != 0 || !S_ISREG(st->st_mode)) {
      refusal = {S_ISDIR(st->st_mode) ? EISDIR : ENXIO, path};
      return Fd();
    }
    if (st->st_nlink > 1) {
      refusal = {EMLINK, path};
      return Fd();
    }
    Fd file(::open(ntshim::DescriptorPath(folder.get()).c_str(), (access & O_ACCMODE) | O_NOCTTY | O_CLOEXEC));
    if (!file.valid()) refusal = {errno, path};
    return file;
  }
  Fd file = openSingleLinkFile(folder.get(), name, access, refusal, st);
  if (!file.valid()) refusal.at = path;
  return file;
}

Fd openFileAllowingHardLinks(const std::string& given, Refusal& refusal, struct ::stat* st) {
  refusal = Refusal{};
  std::string path = given;
  if (path.empty() || path[0] != '/') {
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) == nullptr) {
      refusal = {errno, given};
      return Fd();
    }
    path = joinPath(cwd, path);
  }
  path = std::filesystem::path(path).lexically_normal().string();
  std::string name;
  Fd folder = openParent(path, name, refusal);
  if (!folder.valid()) return folder;
  Fd file;
  if (name.empty())
    refusal.error = EISDIR;  // the path names a trusted folder
  else
    file = openFileAllowingHardLinks(folder.get(), name, refusal, st);
  if (!file.valid()) refusal.at = path;
  return file;
}

Fd createFile(int folder, const std::string& name, int access, mode_t mode, Refusal& refusal) {
  if (!isSingleName(name)) {
    refusal.error = EINVAL;
    return Fd();
  }
  Fd fd(::openat(folder, name.c_str(),
                 (access & O_ACCMODE) | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, mode));
  if (!fd.valid()) {
    refusal.error = errno;
    if (const int found = refusalOf(folder, name)) refusal.error = found;
    return fd;
  }
  // The umask narrows what openat makes.
  const int rc = ::fchmod(fd.get(), mode & 07777) == 0 ? giveFolderOwner(folder, fd.get()) : errno;
  if (rc != 0) {
    refusal.error = rc;
    ::unlinkat(folder, name.c_str(), 0);
    return Fd();
  }
  return fd;
}

Fd openOrCreateFile(int folder, const std::string& name, int access, mode_t mode, Refusal& refusal) {
  // Two tries: a file made by another between the open and the creation is opened.
  for (int attempt = 0; attempt < 2; ++attempt) {
    refusal = Refusal{};
    Fd fd = openSingleLinkFile(folder, name, access, refusal);
    if (fd.valid() || refusal.error != ENOENT) return fd;
    fd = createFile(folder, name, access, mode, refusal);
    if (fd.valid() || refusal.error != EEXIST) return fd;
  }
  return Fd();
}

int removeEntry(int folder, const std::string& name, bool isFolder) {
  if (!isSingleName(name)) return EINVAL;
  if (isFolder) stopKeepingWalkedFolders();
  // unlinkat takes the name itself away, a link included, and never what it points to.
  if (::unlinkat(folder, name.c_str(), isFolder ? AT_REMOVEDIR : 0) == 0 || errno == ENOENT)
    return 0;
  return errno;
}

int removePath(const std::string& path, bool isFolder, Refusal& refusal) {
  std::string name;
  Fd folder = openParent(path, name, refusal);
  if (!folder.valid()) return refusal.error == ENOENT || refusal.error == ENOTDIR ? 0 : refusal.error;
  if (name.empty()) return EINVAL;
  return removeEntry(folder.get(), name, isFolder);
}

Fd openFolder(int from, const std::string& rest, const std::string& shown, Refusal& refusal) {
  refusal = Refusal{};
  Start start;
  start.folder = Fd(::fcntl(from, F_DUPFD_CLOEXEC, 0));
  start.shown = shown;
  if (!start.folder.valid()) {
    refusal = {errno, shown};
    return Fd();
  }
  std::vector<std::string> names;
  if (!namesOf(rest, names, shown, refusal)) return Fd();
  Fd folder = walk(start, names, refusal, false, nullptr);
  if (folder.valid()) refusal = Refusal{};
  return folder;
}

Fd openFolder(const std::string& path, Refusal& refusal, bool caseless, const MadeFolder& made) {
  Start start;
  std::vector<std::string> names;
  if (!begin(path, start, names, refusal)) return Fd();
  Fd folder = walk(start, names, refusal, caseless, made);
  if (folder.valid()) refusal = Refusal{};
  return folder;
}

std::string joinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  return folder == "/" ? "/" + name : folder + "/" + name;
}

std::pair<std::string, std::string> splitLast(const std::string& path) {
  const std::string trimmed = withoutTrailingSlashes(path);
  const std::size_t slash = trimmed.rfind('/');
  if (slash == std::string::npos) return {"", trimmed};
  return {slash == 0 ? "/" : trimmed.substr(0, slash), trimmed.substr(slash + 1)};
}

}  // namespace tree_access
