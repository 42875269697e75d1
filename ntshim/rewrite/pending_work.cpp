// The work names and the work this process holds (pending_work.h).
#include "ntshim/rewrite/pending_work.h"
#include "ntshim/bypath/within_folder.h"
#include "ntshim/bypath/system_files.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <mutex>
#include <set>

namespace ntshim {
namespace pending_work {
namespace {

// Null until setPendingFileHook() stores a function; reach() then does nothing.
std::atomic<void (*)(PendingPoint, const std::string&)> gHook{nullptr};
std::atomic<bool> gAllowUnnamed{true};

std::mutex gLiveMutex;
// Read and changed only under gLiveMutex. A set holds a name once, so a single markGone() undoes
// repeated markLive() calls.
std::set<std::string> gLive;

}  // namespace

void reach(PendingPoint point, const std::string& target) {
  // One load into a local: a hook cleared by another thread between test and call cannot make this
  // call null.
  if (auto hook = gHook.load()) hook(point, target);
}

// "a/b" gives "a", "/b" gives "/" and not an empty string, and a bare "b" gives ".".
std::string folderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool allowUnnamed() { return gAllowUnnamed.load(); }

// Identifies the folder by device and inode, not by path, so two paths to one folder share a key.
// A failed statx gives "?" for whichever folder it was.
std::string folderKey(int dir) {
  struct statx st {};
  if (bypath::statxOf(dir, STATX_INO | STATX_BTIME, &st) != 0) return "?";
  std::string key = std::to_string(st.stx_dev_major) + ":" + std::to_string(st.stx_dev_minor) +
                    ":" + std::to_string(st.stx_ino);
  // An inode number can be reused after a folder is deleted; the birth time tells the two apart
  // where the file system reports one.
  if ((st.stx_mask & STATX_BTIME) != 0) {
    key += "@" + std::to_string(st.stx_btime.tv_sec) + "." + std::to_string(st.stx_btime.tv_nsec);
  }
  return key + "/";
}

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

// Writes exactly kRandomChars characters and no terminator; replaceFileInHandler() sets its own.
void randomCharsInto(char* out) {
  static const char kChars[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[kRandomChars];
  // GRND_NONBLOCK fails instead of waiting for the kernel's pool; an error or a short read takes
  // the fallback.
  if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
    // Only uniqueness matters here; O_EXCL settles any collision.
    static std::atomic<unsigned> counter{0};
    // The process id separates processes, the counter separates calls within the same second.
    unsigned long v = static_cast<unsigned long>(::getpid()) * 2654435761u ^
                      static_cast<unsigned long>(std::time(nullptr)) ^ counter++ * 40503u;
    for (auto& b : bytes) {
      b = static_cast<unsigned char>(v);
      v = v * 6364136223846793005ul + 1442695040888963407ul;
      b ^= static_cast<unsigned char>(v >> 33);
    }
  }
  // The -1 leaves out the terminating zero, so there are 62 choices: byte 200 gives index 14, 'O'.
  for (std::size_t i = 0; i < kRandomChars; ++i) out[i] = kChars[bytes[i] % (sizeof kChars - 1)];
}

std::string randomChars() {
  char chars[kRandomChars];
  randomCharsInto(chars);
  return std::string(chars, kRandomChars);
}

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// True when `name` in the folder still names the file open as fd.
bool stillNamed(int dir, const std::string& name, int fd) {
  struct stat byName {}, byFd {};
  // A failed stat also answers false, so a name that is gone counts as no longer ours.
  return bypath::statIn(dir, name.c_str(), &byName) == 0 &&
         ::fstat(fd, &byFd) == 0 && sameFile(byName, byFd);
}

// Linking a file without a name needs /proc (or a privilege the programs lack).
bool procFdUsable() {
  // Asked once per process; later calls reuse the first answer.
  static const bool usable = bypath::procFdUsable();
  return usable;
}

}  // namespace pending_work

using namespace pending_work;

// For "store.txt" this writes ".store.txt.pending-" and returns 19, the length without the
// terminator. Names alike in their first kNameKept bytes get the same prefix.
std::size_t pending_work::pendingPrefixInto(const char* name, char (&out)[kPendingPrefixMax + 1]) {
  const std::size_t n = ::strnlen(name, kNameKept), mark = sizeof kPendingMark - 1;
  out[0] = '.';
  std::memcpy(out + 1, name, n);
  std::memcpy(out + 1 + n, kPendingMark, mark);
  out[1 + n + mark] = '\0';
  return 1 + n + mark;
}

std::string pendingNamePrefix(const std::string& target) {
  char prefix[kPendingPrefixMax + 1];
  const std::string base = baseOf(target);
  return std::string(prefix, pendingPrefixInto(base.c_str(), prefix));
}

void setPendingFileHook(void (*hook)(PendingPoint, const std::string&)) { gHook.store(hook); }

void allowUnnamedPendingFiles(bool allow) { gAllowUnnamed.store(allow); }

}  // namespace ntshim
