// A pending file's replacement made with async-signal-safe calls alone (pending_file.h).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "ntshim/rewrite/pending_file.h"
#include "ntshim/rewrite/pending_work.h"
#include "ntshim/bypath/within_folder.h"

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
  int fd = bypath::openIn(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
  const bool unnamed = fd >= 0;
  bool named = false;  // the pending name is ours to remove
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    randomCharsInto(chars);
    if (unnamed) break;
    fd = bypath::openIn(folder, pending, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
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
    if (bypath::linkOpenFileIn(fd, folder, pending) != 0) {
      rc = errno;
      ::close(fd);
      return rc;  // the unnamed file goes with its descriptor
    }
    named = true;
  }
  if (rc == 0 && bypath::renameIn(folder, pending, folder, name) != 0) rc = errno;
  // The failure told is the step's; a pending name that stays goes at the folder's next full sweep.
  if (rc != 0 && named) (void)bypath::removeIn(folder, pending, 0);
  ::close(fd);
  return rc;
}

}  // namespace ntshim
