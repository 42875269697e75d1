#include "loginsvc/tll_console.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <string>

#include "loginsvc/tll_refusals.h"
#include "ntshim/rewrite/pending_file.h"
#include "ntshim/registry/registry.h"
#include "ntshim/bypath/within_folder.h"
#include "ntshim/bypath/system_files.h"
#include "ntshim/bypath/given_paths.h"

namespace tlld {
namespace {

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The path the descriptor's file has now; empty when it has none (deleted, or not
// reachable by a name).
std::string pathOf(int fd, const struct stat& file) {
  char path[PATH_MAX];
  const ssize_t n = bypath::readOwnDescriptorPath(fd, path, sizeof path - 1);
  if (n <= 0) return {};
  path[n] = '\0';
  struct stat named{};
  if (bypath::statNamedOutput(path, &named) != 0 || !sameFile(named, file)) return {};
  return path;
}

std::atomic<ConsoleBound*> gConsole{nullptr};

}  // namespace

off_t readConsoleMaxSize() {
  std::uint32_t value = 0;
  if (ntshim::regQueryDword(ntshim::kTlldKey, kConsoleMaxSizeValue, value) != ntshim::kRegOk ||
      value == 0)
    return kConsoleDefaultMaxSize;
  return value < kConsoleMinimumMaxSize ? kConsoleMinimumMaxSize : static_cast<off_t>(value);
}

ConsoleBound::ConsoleBound(std::initializer_list<int> descriptors, off_t maxBytes,
                           long long nameCheckMs)
    : descriptors_(descriptors), maxBytes_(maxBytes), nameCheckMs_(nameCheckMs) {
  for (const int fd : descriptors_) {
    struct stat file{};
    paths_.push_back(::fstat(fd, &file) == 0 && S_ISREG(file.st_mode) ? pathOf(fd, file)
                                                                       : std::string());
  }
}

int ConsoleBound::openFolder(int fd, std::string& name) const {
  std::string path;
  for (std::size_t i = 0; i < descriptors_.size(); ++i)
    if (descriptors_[i] == fd) path = paths_[i];
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return -1;
  const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
  name = path.substr(slash + 1);
  return bypath::openGivenFolder(folder.c_str(), O_RDONLY | O_NOFOLLOW);
}

int ConsoleBound::freshFile(int dir, const std::string& name, const struct stat& file) {
  // A pending file (ntshim/rewrite/pending_file.h), put in NAME's place in one rename: no
  // name is ever opened that someone could have put a link or a file at meanwhile (the
  // service runs as root, the folder may be open to others). Whatever is at NAME is
  // replaced, never followed or written to. The mode is the old file's from the start.
  ntshim::PendingFile pending(dir, name);
  if (pending.create(file.st_mode & 0777, false) != 0) return -1;
  // The old file's owner, as far as it can be had: when it is not ours to give (the
  // service does not run as root), the file stays ours.
  (void)!::fchown(pending.fd(), file.st_uid, file.st_gid);
  // The writers go on with the file once it has its name: a descriptor of their own
  // (the pending one closes at the commit), appending.
  const int fresh = ::fcntl(pending.fd(), F_DUPFD_CLOEXEC, 0);
  if (fresh < 0 || ::fcntl(fresh, F_SETFL, O_APPEND) != 0 || pending.commit() != 0) {
    // NAME could not be taken (a folder was put there): the pending file goes. (Where
    // only the folder's sync failed, the file has its name all the same, and the next
    // look at the name moves the writers to it.)
    if (fresh >= 0) ::close(fresh);
    return -1;
  }
  return fresh;
}

namespace {

// Puts `fresh` on every writer; false when a writer could not be moved.
bool moveWriters(int fresh, const std::vector<int>& writers) {
  bool all = true;
  for (const int w : writers) {
    int rc;
    while ((rc = ::dup2(fresh, w)) < 0 && (errno == EINTR || errno == EBUSY)) {}
    if (rc < 0) all = false;
  }
  return all;
}

}  // namespace

bool ConsoleBound::turnOver(int fd, const struct stat& file, const std::vector<int>& writers) {
  std::string name;
  const int dir = openFolder(fd, name);
  if (dir < 0) return false;
  struct stat named{};
  bool done = false;
  if (bypath::statIn(dir, name.c_str(), &named) == 0 && sameFile(named, file) &&
      bypath::renameIn(dir, name.c_str(), dir, (name + ".1").c_str()) == 0) {
    // When no new file can be had, the old file keeps its place as NAME.1 and is
    // emptied (by the caller).
    if (const int fresh = freshFile(dir, name, file); fresh >= 0) {
      // A writer left on the old file would grow it past the bound: it is emptied
      // by the caller instead.
      done = moveWriters(fresh, writers);
      ::close(fresh);
    }
  }
  ::close(dir);
  return done;
}

bool ConsoleBound::followName(int fd, const struct stat& file, const std::vector<int>& writers) {
  std::string name;
  const int dir = openFolder(fd, name);
  if (dir < 0) return false;
  struct stat named{};
  const bool present = bypath::statIn(dir, name.c_str(), &named) == 0;
  if (present && sameFile(named, file)) {
    ::close(dir);
    return false;
  }
  int next = -1;
  // A regular file that the old one's owner put at the name (a log rotation's new
  // file) is written to; it is opened without following a link and without waiting on
  // a FIFO, and taken only when it is what was looked at. Anything else is replaced.
  if (present && S_ISREG(named.st_mode) && named.st_uid == file.st_uid && named.st_nlink == 1) {
    next = bypath::openIn(dir, name.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat opened{};
    if (next >= 0 && (::fstat(next, &opened) != 0 || !sameFile(opened, named) ||
                      !S_ISREG(opened.st_mode))) {
      ::close(next);
      next = -1;
    }
    if (next >= 0) ::fcntl(next, F_SETFL, O_APPEND);
  }
  if (next < 0) next = freshFile(dir, name, file);
  bool moved = false;
  if (next >= 0) {
    moved = moveWriters(next, writers);
    ::close(next);
  }
  ::close(dir);
  return moved;
}

void ConsoleBound::check() {
  std::lock_guard<std::mutex> lock(mutex_);
  bool lookAtName = false;
  if (nameCheckMs_ >= 0) {
    const long long now = tllMonotonicMs();
    if (now >= nextNameCheckMs_) {
      lookAtName = true;
      nextNameCheckMs_ = now + nameCheckMs_;
    }
  }
  for (const int fd : descriptors_) {
    struct stat file{};
    if (::fstat(fd, &file) != 0 || !S_ISREG(file.st_mode)) continue;
    const bool full = file.st_size >= maxBytes_;
    if (!full && !lookAtName) continue;
    std::vector<int> writers;
    for (const int other : descriptors_) {
      struct stat s{};
      if (::fstat(other, &s) == 0 && sameFile(s, file)) writers.push_back(other);
    }
    // A file that lost its name is no longer the one to bound: its writers move to
    // the file at the name, full or not.
    if (followName(fd, file, writers) || !full) continue;
    if (turnOver(fd, file, writers)) continue;
    // No new file to be had: this one starts again from empty, for every writer still
    // on it.
    bool emptied = false;
    for (const int w : writers) {
      struct stat s{};
      if (::fstat(w, &s) != 0 || !sameFile(s, file)) continue;
      if (!emptied) emptied = ::ftruncate(w, 0) == 0;
      if (emptied) ::lseek(w, 0, SEEK_SET);
    }
  }
}

void tllBoundConsole(off_t maxBytes) {
  // Lives as long as the process: other threads may be logging through it.
  // The name is looked at on every check: before each line, and each second.
  static ConsoleBound* bound = new ConsoleBound({STDOUT_FILENO, STDERR_FILENO}, maxBytes, 0);
  gConsole.store(bound);
}

void tllCheckConsole() {
  if (ConsoleBound* bound = gConsole.load()) bound->check();
}

}  // namespace tlld
