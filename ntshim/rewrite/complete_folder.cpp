// Folders that appear only complete: made under a work name, prepared, then renamed
// (pending_file.h).
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>

#include "ntshim/rewrite/pending_file.h"
#include "ntshim/rewrite/pending_work.h"
#include "ntshim/door/tree_access.h"
#include "ntshim/bypath/within_folder.h"

namespace ntshim {

using namespace pending_work;
using tree_access::Fd;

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
  if (bypath::statIn(dir.get(), name.c_str(), &there) == 0) return EEXIST;
  tree_access::stopKeepingWalkedFolders();  // this process changes the tree from here on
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
    if (bypath::makeFolderIn(dir.get(), workName.c_str(), mode) != 0) {
      const int err = errno;
      markGone(key + workName);
      if (err == EEXIST) continue;
      return err;
    }
    note.confirm();
    // Another process's sweep may take the new folder before the lock: then it removes
    // the folder, and a fresh name is tried.
    const int fd = bypath::openIn(dir.get(), workName.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
      const int err = errno;
      // The open's failure is the one told; a work folder that stays is left to the sweeps.
      (void)bypath::removeIn(dir.get(), workName.c_str(), AT_REMOVEDIR);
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
      if (bypath::renameIn(dir.get(), workName.c_str(), dir.get(), name.c_str(), RENAME_NOREPLACE) != 0) {
        rc = errno;
        // A file system without the flag: a rename that cannot replace anything but an
        // empty folder, looked for just before.
        if (rc == EINVAL &&
            bypath::statIn(dir.get(), name.c_str(), &there) != 0) {
          rc = bypath::renameIn(dir.get(), workName.c_str(), dir.get(), name.c_str()) == 0 ? 0 : errno;
        } else if (rc == EINVAL) {
          rc = EEXIST;
        }
      }
    }
    // The step's failure is the one told; a work folder that stays is left to the sweeps.
    if (rc != 0) (void)bypath::removeIn(dir.get(), workName.c_str(), AT_REMOVEDIR);
    ::close(fd);
    markGone(key + workName);
    note.end();
    if (rc == 0) ::fsync(dir.get());
    return rc;
  }
  return EEXIST;
}


}  // namespace ntshim
