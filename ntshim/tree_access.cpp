/*
 * Reaches folders and files one name at a time, each opened relative to the descriptor before it,
 * so a symbolic link below a base is refused instead of followed. openFolder picks the longest
 * base that holds the path and steps through openEntry, asking caselessName for the real spelling
 * when wanted. openPlainFile checks what an entry is before it opens it for reading. The bases are
 * shared by the whole process, so setBases must run before the walks that rely on them.
 */
#include "ntshim/tree_access.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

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
    if (base.size() <= best.size() || path.compare(0, base.size(), base) != 0) continue;
    // A base matches whole names only: "/srv/app" holds "/srv/app/x" but not "/srv/app2", where a
    // "2" follows instead of a slash.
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

void setBases(std::vector<std::string> list) {
  // baseOf looks for the slash right after a base, so a base kept as "/srv/" would not match
  // "/srv/x".
  for (std::string& base : list) base = withoutTrailingSlashes(std::move(base));
  bases() = std::move(list);
}

bool isSingleName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // The cast keeps bytes from 0x80 up, as in UTF-8 names, from counting as negative and so as
  // control characters.
  return std::none_of(name.begin(), name.end(), [](char c) {
    return c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20;
  });
}

bool listNames(int folder, std::vector<std::string>& names) {
  // Opening "." gives a read position of its own, so the caller's descriptor is neither moved nor
  // closed by closedir.
  const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return false;
  }
  // readdir returns null both at the end and on failure; only errno tells them apart.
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
    // A folder that can be searched but not listed still yields the name exactly as written.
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
    // Saved before isLink, whose own call may overwrite errno.
    refusal.error = errno;
    // O_NOFOLLOW gives ELOOP for a link, O_DIRECTORY may give ENOTDIR first.
    if (isLink(folder, name)) refusal.error = ELOOP;
  }
  return fd;
}

Fd openPlainFile(int folder, const std::string& name, Refusal& refusal, struct ::stat* st) {
  struct ::stat own {};
  if (st == nullptr) st = &own;
  // O_PATH with O_NOFOLLOW opens a link itself rather than failing, so links are caught by the
  // type check below.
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
  // Empty names are skipped: "/a//b" walks "a", then "b", and an empty rest leaves the base
  // itself.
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
      // Without a match the name stays as asked, which is also the spelling a new folder gets.
      if (!found.empty()) name = found;
    }
    Fd next = openEntry(at.get(), name, kFolderFlags, refusal);
    if (!next.valid() && refusal.error == ENOENT && made) {
      if (::mkdirat(at.get(), name.c_str(), 0700) == 0) {
        next = openEntry(at.get(), name, kFolderFlags, refusal);
        if (next.valid()) made(next.get(), walked + "/" + name);
      } else if (errno == EEXIST) {
        // Someone else made the folder in the meantime: it is used, but made is not called for it.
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
    // Closes the parent, no longer needed once the next folder is open.
    at = std::move(next);
  }
  refusal = Refusal{};
  return at;
}

// The path works only while the descriptor stays open in this process.
std::string procPath(int folder, const std::string& name) {
  std::string path = "/proc/self/fd/" + std::to_string(folder);
  if (!name.empty()) path += "/" + name;
  return path;
}

std::pair<std::string, std::string> splitLast(const std::string& path) {
  const std::string trimmed = withoutTrailingSlashes(path);
  const std::size_t slash = trimmed.rfind('/');
  if (slash == std::string::npos) return {"", trimmed};
  // "/c" gives "/" and "c"; "/" alone gives "/" and an empty name.
  return {slash == 0 ? "/" : trimmed.substr(0, slash), trimmed.substr(slash + 1)};
}

}  // namespace tree_access
