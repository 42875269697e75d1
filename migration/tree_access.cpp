/*
 * Opens folders and files by descriptor, one name at a time, and replaces files whole through
 * pending entries. openFolder starts at the longest base given to setBases ("/" when none fits)
 * and refuses links below it; the descriptor it returns is what the listing, opening and writing
 * calls work in. A PendingEntry goes through create, writeAll and commit, and discard drops it at
 * any point. While a FolderSyncs lives, the folder syncs of commits are gathered until its flush
 * or its end. The bases, the folders already swept and the gathered syncs are shared by the whole
 * process.
 */
#include "migration/tree_access.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <utility>

#include "ntshim/pending_file.h"

namespace tree_access {

namespace {

std::vector<std::string>& bases() {
  static std::vector<std::string> list;
  return list;
}

std::string withoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// The longest base that holds path, and the rest of path below it.
std::pair<std::string, std::string> baseOf(const std::string& path) {
  std::string best = "/";
  for (const std::string& base : bases()) {
    // A base counts only if longer than the best so far and ending at a name's boundary:
    // "/srv/data" holds "/srv/data/x", giving the rest "/x", but not "/srv/database".
    if (base.size() <= best.size() || path.compare(0, base.size(), base) != 0) continue;
    if (path.size() == base.size() || path[base.size()] == '/') best = base;
  }
  return {best, best == "/" ? path : path.substr(best.size())};
}

bool isLink(int folder, const std::string& name) {
  struct stat st {};
  return ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

}  // namespace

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

// Bases are trimmed as openFolder trims its path, so that "/srv/" and "/srv" compare equal.
void setBases(std::vector<std::string> list) {
  for (std::string& base : list) base = withoutTrailingSlashes(std::move(base));
  bases() = std::move(list);
}

bool isSingleName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // The cast matters where char is signed: a UTF-8 byte of 0x80 or more would be negative there
  // and be refused as a control character.
  return std::none_of(name.begin(), name.end(), [](char c) {
    return c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20;
  });
}

bool listNames(int folder, std::vector<std::string>& names) {
  // Opens the folder anew because closedir closes the descriptor the stream took over, and the
  // caller's must stay open with its own read position.
  const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return false;
  }
  // readdir returns null both at the end and on an error; only errno, cleared beforehand, tells
  // them apart.
  errno = 0;
  while (const struct dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  const bool ok = errno == 0;
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return ok;
}

std::string caselessName(int folder, const std::string& name, Refusal& refusal) {
  std::vector<std::string> names;
  if (!listNames(folder, names)) {
    struct stat st {};
    // A folder that cannot be listed may still be searched, so the exact spelling is tried.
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
    // O_NOFOLLOW gives ELOOP for a link, O_DIRECTORY may give ENOTDIR first.
    if (isLink(folder, name)) refusal.error = ELOOP;
  }
  return fd;
}

Fd openPlainFile(int folder, const std::string& name, Refusal& refusal, struct ::stat* st) {
  struct ::stat own {};
  if (st == nullptr) st = &own;
  // O_PATH does not really open the file, so a FIFO cannot block here nor a device react before
  // its type is checked. With O_NOFOLLOW it yields a link itself instead of failing, which is why
  // links are tested for below.
  Fd at = openEntry(folder, name, O_PATH, refusal);
  if (!at.valid()) return at;
  if (::fstat(at.get(), st) != 0) {
    refusal.error = errno;
    return Fd();
  }
  if (!S_ISREG(st->st_mode)) {
    refusal.error = S_ISLNK(st->st_mode) ? ELOOP : S_ISDIR(st->st_mode) ? EISDIR : ENXIO;
    return Fd();
  }
  // The file checked, opened for reading through its own descriptor.
  Fd file(::open(procPath(at.get()).c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC));
  if (!file.valid()) refusal.error = errno;
  return file;
}

Fd openFolder(const std::string& path, Refusal& refusal, bool caseless, const MadeFolder& made) {
  const auto [base, rest] = baseOf(withoutTrailingSlashes(path));
  refusal = Refusal{};
  Fd at(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!at.valid()) {
    refusal = {errno, base};
    return Fd();
  }
  std::string walked = base == "/" ? "" : base;
  // Empty names are skipped, so the rest "//a/b" gives a, then b. The last name sets begin past
  // the end of rest, which ends the loop; an empty rest ends after one pass with the base itself
  // open.
  for (std::size_t begin = 0; begin <= rest.size();) {
    std::size_t end = rest.find('/', begin);
    if (end == std::string::npos) end = rest.size();
    std::string name = rest.substr(begin, end - begin);
    begin = end + 1;
    if (name.empty()) continue;
    if (caseless) {
      const std::string found = caselessName(at.get(), name, refusal);
      if (refusal.error != 0) {
        refusal.at = walked + "/" + name;
        return Fd();
      }
      // A name not found goes on as written, to be made or reported missing under that spelling.
      if (!found.empty()) name = found;
    }
    Fd next = openEntry(at.get(), name, kFolderFlags, refusal);
    if (!next.valid() && refusal.error == ENOENT && made) {
      if (::mkdirat(at.get(), name.c_str(), 0700) == 0) {
        next = openEntry(at.get(), name, kFolderFlags, refusal);
        if (next.valid()) made(next.get(), walked + "/" + name);
      } else if (errno == EEXIST) {
        // Someone else made the folder in between: it is opened like one that was there, and made
        // is not called for it.
        next = openEntry(at.get(), name, kFolderFlags, refusal);
      } else {
        refusal.error = errno;
      }
    }
    walked += "/" + name;
    if (!next.valid()) {
      refusal.at = walked;
      return Fd();
    }
    // The move closes the parent, so the depth of the path does not add open descriptors.
    at = std::move(next);
  }
  refusal = Refusal{};
  return at;
}

std::string procPath(int folder, const std::string& name) {
  std::string path = "/proc/self/fd/" + std::to_string(folder);
  if (!name.empty()) path += "/" + name;
  return path;
}

// "/a/b/" gives "/a" and "b", "/a" gives "/" and "a", and "a" gives "" and "a".
std::pair<std::string, std::string> splitLast(const std::string& path) {
  const std::string trimmed = withoutTrailingSlashes(path);
  const std::size_t slash = trimmed.rfind('/');
  if (slash == std::string::npos) return {"", trimmed};
  return {slash == 0 ? "/" : trimmed.substr(0, slash), trimmed.substr(slash + 1)};
}

namespace {

// Six characters that make a pending name unique; O_EXCL settles a collision.
std::string randomChars() {
  static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[6] = {};
  // Without enough random bytes at once, process id and a counter vary the name instead; it need
  // not be unpredictable, since a taken name is tried again.
  if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
    static unsigned counter = 0;
    unsigned long v = static_cast<unsigned long>(::getpid()) * 2654435761u ^ ++counter * 40503u;
    for (unsigned char& b : bytes) b = static_cast<unsigned char>(v >>= 5);
  }
  std::string out;
  for (unsigned char b : bytes) out += kChars[b % (sizeof kChars - 1)];
  return out;
}

// Sweeps the open folder for what killed writers left, the first time it is written
// into: a run that writes n files into one folder reads it once, not n times.
void sweepOnce(int folder) {
  static std::set<std::pair<dev_t, ino_t>> swept;
  struct stat st {};
  // Device and inode identify the folder, so reaching it through another descriptor does not sweep
  // it again.
  if (::fstat(folder, &st) != 0 || !swept.insert({st.st_dev, st.st_ino}).second) return;
  ntshim::removeAbandonedWork(procPath(folder));
}

// The folders whose sync a live FolderSyncs holds, each once, open.
bool gDeferSyncs = false;
std::vector<Fd>& deferredSyncs() {
  static std::vector<Fd> folders;
  return folders;
}
std::set<std::pair<dev_t, ino_t>>& deferredIds() {
  static std::set<std::pair<dev_t, ino_t>> ids;
  return ids;
}

void syncFolderOf(int folder) {
  struct stat st {};
  if (!gDeferSyncs || ::fstat(folder, &st) != 0) {
    ::fsync(folder);
    return;
  }
  if (!deferredIds().insert({st.st_dev, st.st_ino}).second) return;
  // The caller may close its descriptor before the flush, so a duplicate is held. While it is open
  // the inode number cannot pass to another folder and confuse the set.
  Fd held(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
  if (held.valid()) deferredSyncs().push_back(std::move(held));
  else ::fsync(folder);
}

}  // namespace

FolderSyncs::FolderSyncs() { gDeferSyncs = true; }

FolderSyncs::~FolderSyncs() {
  flush();
  gDeferSyncs = false;
}

void FolderSyncs::flush() {
  for (const Fd& folder : deferredSyncs()) ::fsync(folder.get());
  deferredSyncs().clear();
  // Cleared along with the descriptors; otherwise a folder written into after this flush would be
  // taken as already held and miss its next sync.
  deferredIds().clear();
}

int PendingEntry::create(mode_t mode) {
  discard();
  sweepOnce(folder_);
  mode &= 07777;
  int fd = ::openat(folder_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
  // These errors mean that unnamed files are not supported here, and a named one is tried; others,
  // such as a full disk, are returned.
  if (fd < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return errno;
  for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    const std::string name = ntshim::pendingNamePrefix(name_) + randomChars();
    fd = ::openat(folder_, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) pending_ = name;
    else if (errno != EEXIST) return errno;
  }
  if (fd < 0) return EEXIST;
  fd_ = fd;
  // A pending name must not look abandoned to a sweep while it is being written; the
  // umask must not narrow the mode.
  if (::flock(fd_, LOCK_EX | LOCK_NB) != 0 || ::fchmod(fd_, mode) != 0) {
    // Saved first, because the calls in discard may overwrite errno.
    const int err = errno;
    discard();
    return err;
  }
  return 0;
}

int PendingEntry::writeAll(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    // A write that takes nothing would otherwise repeat forever.
    if (n == 0) return EIO;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

int PendingEntry::commit() {
  if (fd_ < 0) return EBADF;
  // The contents reach the disk before the rename, so that a crash cannot leave the final name on
  // a half-written file.
  int rc = ::fsync(fd_) == 0 ? 0 : errno;
  for (int attempt = 0; rc == 0 && pending_.empty() && attempt < 100; ++attempt) {
    // linkat cannot replace an existing name, so an unnamed file first gets a pending name, which
    // renameat then puts over the final one in a single step.
    const std::string name = ntshim::pendingNamePrefix(name_) + randomChars();
    if (::linkat(AT_FDCWD, procPath(fd_).c_str(), folder_, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
      pending_ = name;
    else if (errno != EEXIST)
      rc = errno;
  }
  if (rc == 0 && pending_.empty()) rc = EEXIST;
  if (rc == 0 && ::renameat(folder_, pending_.c_str(), folder_, name_.c_str()) != 0) rc = errno;
  if (rc != 0) {
    discard();
    return rc;
  }
  // The pending name is gone after the rename; clearing it lets discard close the file without
  // unlinking anything.
  pending_.clear();
  discard();
  syncFolderOf(folder_);
  return 0;
}

void PendingEntry::discard() {
  if (fd_ < 0) return;
  // Unlinked before the close releases the lock, so the name is never left there unlocked.
  if (!pending_.empty()) ::unlinkat(folder_, pending_.c_str(), 0);
  pending_.clear();
  ::close(fd_);
  fd_ = -1;
}

}  // namespace tree_access
