// A pending file's replacement made with async-signal-safe calls alone (pending_file.h).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "ntshim/rewrite/pending_file.h"
#include "ntshim/rewrite/pending_work.h"

namespace ntshim {

int replaceFileInHandler(int folder, const char* name, mode_t mode, void (*fill)(int fd, void* context),
                         void* context) {
  using namespace pending_work;
  // The pending name, PendingFile's: its prefix and the random characters.
  char prefix[kPendingPrefixMax + 1];
  const std::size_t at = pendingPrefixInto(name, prefix);
  char pending[kPendingPrefixMax + kRandomChars + 1];
  std::memcpy(pending, prefix, at);
  char* const chars = pending + at;
  chars[kRandomChars] = '\0';
  int fd = ::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
  const bool unnamed = fd >= 0;
  bool named = false;  // the pending name is ours to remove
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    randomCharsInto(chars);
    if (unnamed) break;
    fd = ::openat(folder, pending, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) break;
  }
  if (fd < 0) return errno;
  named = !unnamed;
  // Exactly `mode`: the umask narrowed what the open gave.
  int rc = ::fchmod(fd, mode) == 0 ? 0 : errno;
  if (rc == 0) {
    fill(fd, context);
    rc = ::fsync(fd) == 0 ? 0 : errno;
  }
  if (rc == 0 && unnamed) {
    // "/proc/self/fd/" and the descriptor's digits, without a formatting call.
    char self[32] = "/proc/self/fd/";
    char digits[12];
    int k = 0;
    for (unsigned v = static_cast<unsigned>(fd); k == 0 || v != 0; v /= 10) digits[k++] = static_cast<char>('0' + v % 10);
    std::size_t at = std::strlen(self);
    while (k > 0) self[at++] = digits[--k];
    self[at] = '\0';
    if (::linkat(AT_FDCWD, self, folder, pending, AT_SYMLINK_FOLLOW) != 0) {
      rc = errno;
      ::close(fd);
      return rc;  // the unnamed file goes with its descriptor
    }
    named = true;
  }
  if (rc == 0 && ::renameat(folder, pending, folder, name) != 0) rc = errno;
  if (rc != 0 && named) ::unlinkat(folder, pending, 0);
  ::close(fd);
  return rc;
}

}  // namespace ntshim
