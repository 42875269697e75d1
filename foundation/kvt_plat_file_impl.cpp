// KvtPlatFileImpl: opening through the door, the temporary file and its access list,
// the atomic replacement at close, deletion with retries.
#include "foundation/kvt_file_impl.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>
#include <thread>

#include "foundation/kvt_trace.h"
#include "ntshim/acl/file_acl.h"
#include "ntshim/door/tree_access.h"

namespace {

void sleepMs(int ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void releaseNothing(const char*) {}

// True when `folder` is "<...>/users/<owner>" or "<...>/groups/<owner>" (the parent's
// name in any letter case), the folder of a user's or a group's own settings.
bool isOwnersFolder(const std::string& folder, const std::string& owner) {
  const auto slash = folder.rfind('/');
  if (slash == std::string::npos || slash == 0 || owner.empty() ||
      folder.compare(slash + 1, std::string::npos, owner) != 0) {
    return false;
  }
  const auto parentStart = folder.rfind('/', slash - 1);
  std::string parent = folder.substr(parentStart == std::string::npos ? 0 : parentStart + 1,
                                     slash - (parentStart == std::string::npos ? 0 : parentStart + 1));
  for (char& c : parent) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return parent == "users" || parent == "groups";
}

// Records the step at which an operation failed, with its error number.
void traceStep(std::uint16_t functionId, std::uint8_t step, int rc) {
  zrbk_FFDCTrace(functionId, step);
  zrbk_FFDCTraceBytes(&rc, sizeof rc);
}

}  // namespace

void (*KvtPlatFileImpl::releaseNFSFileHandles)(const char* fullPath) = releaseNothing;

KvtPlatFileImpl::KvtPlatFileImpl(KVTString& path) : KvtFileImpl(path) {
  KVT_TRACE_FUNCTION(0x4600);
}

// Opens the stored file through the door, once, and takes no lock on it. Anyone who
// can open a stored file for reading (a user their own settings, anyone a file readable
// by all) could hold a lock on it, so a lock here would let another account stop a
// view or a save. None is needed: a stored file is only ever replaced whole (closeFile
// renames the pending file over it), so the descriptor opened here holds the old file
// or the new one to its end, and writers are ordered by the settings lock
// (kvt_settings_lock.h), a file only its holders can open. A save that renames its file
// over the name while this open runs makes the door look again (tree_access.h), so it
// never fails the open; nothing else makes an open fail for a while and then succeed,
// so it is not repeated here.
int KvtPlatFileImpl::openStored(int mode, int& rc) {
  const int access = mode == 1 ? O_RDONLY : (mode == 2 ? O_WRONLY : O_RDWR);
  const KVTString osName = osPath(fileName);
  const std::string path(static_cast<const char*>(osName), osName.length());
  // Only a regular file with one name is a stored file: a link, a FIFO (which would
  // hold the request until a writer came) or a device is refused by name.
  walkRefusal = tree_access::Refusal{};
  tree_access::Fd fd = tree_access::openSingleLinkFile(path, access, walkRefusal);
  if (!fd.valid()) {
    rc = walkFailure(walkRefusal, Op::kOpen);
    return 0;
  }
  fileHandle = fd.release();
  return 1;
}

int KvtPlatFileImpl::createDirectories(KVTString owner, ownertype ownerType,
                                       const ntshim::AclPrincipal& who, unsigned otherAccess,
                                       int& rc) {
  const KVTString osName = osPath(fileName);
  const std::string path(static_cast<const char*>(osName), osName.length());
  // A folder that cannot get the system's list is not made at all.
  constexpr int kNoList = -1;
  const std::string ownerText(static_cast<const char*>(owner), owner.length());
  auto giveList = [&](int fd) {
    return ntshim::setSystemAccessList(fd, ownerText, ownerType, 4, otherAccess, false) == 0;
  };
  auto fail = [&](int number) {
    rc = number;
    removeMadeFolders();
    return 0;
  };
  // The owner's own folder ("users/<user>", "groups/<group>") and those below it are
  // the owner's (isOwnersFolder): one that an earlier release left without its list (its making cut
  // short) gets it now, or the owner could not reach their own settings.
  std::string ownerName = ownerText.substr(ownerText.find_last_of('\\') + 1);
  bool ownersFolder = false;
  // Every folder on the way is walked through the door from the path's trusted folder;
  // the last name is the file's.
  std::vector<std::string> names;
  std::string walked;
  walkRefusal = tree_access::Refusal{};
  tree_access::Fd at = tree_access::openTrusted(path, names, walked, walkRefusal);
  if (!at.valid()) return fail(walkFailure(walkRefusal, Op::kOpen));
  if (!names.empty()) names.pop_back();
  for (const std::string& name : names) {
    walked = tree_access::joinPath(walked, name);
    ownersFolder = ownersFolder || ((ownerType == OWNER_USER || ownerType == OWNER_GROUP) &&
                                    isOwnersFolder(walked, ownerName));
    const int err = ntshim::makeCompleteFolder(at.get(), name, walked, 0700,
                                               [&](int fd) { return giveList(fd) ? 0 : kNoList; });
    if (err == 0) {
      madeFolders.push_back({tree_access::Fd(::fcntl(at.get(), F_DUPFD_CLOEXEC, 0)), name});
    } else if (err != EEXIST) {
      return fail(err == kNoList ? kFileErrOther : errorNumber(err, Op::kOpen));
    }
    tree_access::Refusal refusal;
    tree_access::Fd next = tree_access::openEntry(
        at.get(), name, O_RDONLY | O_DIRECTORY, refusal);
    if (!next.valid()) {
      refusal.at = walked;
      walkRefusal = refusal;
      return fail(walkFailure(refusal, Op::kOpen));
    }
    // Folders that exist keep their lists, but for the owner's own that lacks them.
    if (err == EEXIST && ownersFolder && !ntshim::accessListNames(next.get(), who) &&
        !giveList(next.get())) {
      return fail(kFileErrOther);
    }
    at = std::move(next);
  }
  return 1;
}

// The pending file is the stored file's successor (ntshim::PendingFile::createReplacing:
// its mode, owner and access list, looked at under its own name, never through a
// link); a new file, or one whose name is a link (replaced by the new file), starts
// with the owner's mode alone and gets the system's access list. Either way before
// any byte is written.
int KvtPlatFileImpl::createTempFile(int mode, bool storedExisted, KVTString owner,
                                    ownertype ownerType, unsigned ownerAccess,
                                    unsigned otherAccess, int& rc) {
  auto pending = std::make_unique<ntshim::PendingFile>(
      std::string(static_cast<const char*>(osPath(fileName))));
  bool carried = false;
  const int err = storedExisted ? pending->createReplacing(0600, mode != 2, &carried)
                                : pending->create(0600, mode != 2);
  if (err != 0) {
    rc = pending->refusal().error != 0 ? walkFailure(pending->refusal(), Op::kOpen) : errorNumber(err, Op::kOpen);
    return 0;
  }
  // A writer of an existing file may name no owner: its replaced link keeps what the
  // pending file was made with.
  if (!carried && (!storedExisted || ownerType != OWNER_NONE)) {
    const int aclRc = ntshim::setSystemAccessList(
        pending->fd(), std::string(static_cast<const char*>(owner)), ownerType, ownerAccess,
        otherAccess);
    if (aclRc != 0) {
      rc = aclRc == ENOENT ? kFileErrOther : errorNumber(aclRc, Op::kOpen);
      return 0;  // the pending file goes with its owner
    }
  }
  tempFileHandle = pending->fd();
  pendingFile = std::move(pending);
  return 1;
}

int KvtPlatFileImpl::openFile(int mode, int& rc, int existRule, int createDirs,
                              unsigned ownerAccess, unsigned groupAccess,
                              unsigned otherAccess, int codePage, KVTString owner,
                              ownertype ownerType) {
  KVT_TRACE_FUNCTION(0x4603);
  forgetLastFailure();
  zrbk_FFDCTrace(0x4603, 0);
  for (int value : {mode, existRule, createDirs, static_cast<int>(ownerAccess),
                    static_cast<int>(groupAccess), static_cast<int>(otherAccess), codePage,
                    static_cast<int>(ownerType)}) {
    zrbk_FFDCTraceBytes(&value, sizeof value);
  }
  rc = 0;
  // Fails at a numbered step with the given error number (0: rc as already set).
  auto fail = [&rc](std::uint8_t step, int number) {
    if (number != 0) rc = number;
    traceStep(0x4603, step, rc);
    return 0;
  };
  if (mode < 1 || mode > 3) return fail(11, kFileErrInvalid);
  // An object still holding descriptors is closed (or aborted) first; opening over
  // them would lose track of a lock or of a temporary file.
  if (fileHandle >= 0 || tempFileHandle >= 0) return fail(12, kFileErrBadHandle);
  // A reader opens at once: the open says whether the file is there, as a look before it
  // would. Any other failure is told the way a look first tells it, below.
  if (mode == 1 && existRule != 2) {
    if (openStored(mode, rc)) return 1;
    const int error = walkRefusal.error;
    forgetLastFailure();
    rc = 0;
    if (error == ENOENT || error == ENOTDIR) {
      return existRule == 0 ? fail(3, kFileErrNoFile) : fail(4, kFileErrAccess);
    }
  }
  int existRc = 0;
  const bool exists = fileExist(existRc) == 1;
  // A link, FIFO or device at the path or on the way is refused by name, never opened
  // or made anew around.
  if (existRc == kFileErrRefused) return fail(2, walkFailure(walkRefusal, Op::kOpen));
  if (exists) {
    if (existRule == 2) return fail(1, kFileErrExists);
    if (!openStored(mode, rc)) return fail(9, 0);
  } else {
    if (existRule == 0) return fail(3, kFileErrNoFile);
    if (mode == 1) return fail(4, kFileErrAccess);
    // A new file needs its owner for its list: an owner that does not resolve fails
    // the open before any folder is made, rather than leave the owner out.
    ntshim::AclPrincipal who;
    if (ntshim::lookupPrincipal(std::string(static_cast<const char*>(owner)), ownerType, who) != 0) {
      return fail(14, kFileErrOther);
    }
    if (createDirs != 0) {
      zrbk_FFDCTrace(0x4603, 5);
      if (!createDirectories(owner, ownerType, who, otherAccess, rc)) return fail(6, 0);
    }
  }
  zrbk_FFDCTrace(0x4603, 8);
  if (mode == 2 || mode == 3) {
    zrbk_FFDCTrace(0x4603, 10);
    if (!createTempFile(mode, exists, owner, ownerType, ownerAccess, otherAccess, rc)) {
      removeMadeFolders();
      return fail(13, 0);
    }
  }
  return 1;
}

int KvtPlatFileImpl::closeFile(int& rc) {
  KVT_TRACE_FUNCTION(0x4606);
  forgetLastFailure();
  rc = 0;
  auto fail = [&rc](std::uint8_t step, int number) {
    rc = number;
    traceStep(0x4606, step, rc);
    return 0;
  };
  if (pendingFile) {
    zrbk_FFDCTrace(0x4606, 3);
    // The new text reaches the disk before it takes the stored file's place: readers
    // see the old file or the new one. The rename replaces the stored file in one
    // step, so the path never goes missing.
    // The sync is the pending file's own, so that its commit does not sync again.
    if (int err = pendingFile->sync()) return fail(4, errorNumber(err, Op::kWrite));
    tempFileHandle = -1;
    std::unique_ptr<ntshim::PendingFile> pending = std::move(pendingFile);
    if (int err = pending->commit()) {
      removeMadeFolders();
      return fail(5, errorNumber(err, Op::kOther));
    }
    madeFolders.clear();
  }
  if (fileHandle >= 0) {
    zrbk_FFDCTrace(0x4606, 1);
    int fd = fileHandle;
    fileHandle = -1;
    if (close(fd) != 0) return fail(2, errorNumber(errno, Op::kOther));
  }
  return 1;
}

int KvtPlatFileImpl::deleteFile(int& rc) {
  KVT_TRACE_FUNCTION(0x4607);
  forgetLastFailure();
  rc = 0;
  int abortRc = 0;
  closeFileAbort(abortRc);
  int err = deleteWithRetry(fileName);
  if (err != 0) {
    rc = err;
    return 0;
  }
  return 1;
}

unsigned KvtPlatFileImpl::determineAccess(int read, int write, int execute) {
  KVT_TRACE_FUNCTION(0x4604);
  const bool r = read == 1;
  const bool w = write == 1;
  const bool x = execute == 1;
  if (r && w && x) return 4;
  if (r && w) return 6;
  if (r && x) return 5;
  if (w && x) return 7;
  if (r) return 1;
  if (w) return 2;
  if (x) return 3;
  return 0;
}

int KvtPlatFileImpl::getAuthorities(unsigned& ownerAccess, unsigned& groupAccess,
                                    unsigned& otherAccess, int& rc) {
  KVT_TRACE_FUNCTION(0x4605);
  forgetLastFailure();
  rc = 0;
  struct stat st {};
  if (!statOrFail(st, rc)) return 0;
  // A file without any write bit is the read-only file of the original platform.
  const int write = (S_ISDIR(st.st_mode) || (st.st_mode & 0222) != 0) ? 1 : 0;
  const unsigned code = determineAccess(1, write, 1);
  ownerAccess = code;
  groupAccess = code;
  otherAccess = code;
  return 1;
}

int KvtPlatFileImpl::setAccessList(KVTString path, KVTString owner, ownertype ownerType,
                                   unsigned ownerAccess, unsigned otherAccess, char isFile) {
  KVT_TRACE_FUNCTION(0x4608);
  // Given on the descriptor of what the door opened: a folder, or a stored file.
  const KVTString osName = osPath(path);
  const std::string at(static_cast<const char*>(osName), osName.length());
  tree_access::Refusal refusal;
  const tree_access::Fd fd = isFile != 0 ? tree_access::openSingleLinkFile(at, O_RDONLY, refusal)
                                         : tree_access::openFolder(at, refusal);
  if (!fd.valid()) return 0;
  int err = ntshim::setSystemAccessList(fd.get(), std::string(static_cast<const char*>(owner)),
                                        ownerType, ownerAccess, otherAccess, isFile != 0);
  return err == 0 ? 1 : 0;
}

unsigned KvtPlatFileImpl::setFileMode(const unsigned a, const unsigned b, const unsigned c) {
  KVT_TRACE_FUNCTION(0x4602);
  unsigned mode = 0;
  for (unsigned code : {a, b, c}) {
    if (code == 1 || code == 4 || code == 5 || code == 6) mode |= 256;
    if (code == 2 || code == 4 || code == 6 || code == 7) mode |= 128;
  }
  return mode;
}

namespace {

int deleteErrorNumber(int err) {
  switch (err) {
    case EBUSY:
    case ETXTBSY: return kFileErrInUse;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return kFileErrAccess;
    default: return kFileErrOther;
  }
}

}  // namespace

int KvtPlatFileImpl::deleteWithRetry(KVTString& path) {
  KVT_TRACE_FUNCTION(0x4609);
  // The name is removed in its folder, reached through the door: a link there goes
  // itself, and nothing it points to is touched.
  const KVTString osName = osPath(path);
  const std::string target(static_cast<const char*>(osName), osName.length());
  tree_access::Refusal refusal;
  int rc = tree_access::removePath(target, false, refusal);
  if (rc == 0 || rc == ENOTDIR) return 0;
  if (tree_access::isRefused(refusal.error)) return walkFailure(refusal, Op::kOther);

  std::string full = target;
  if (target.empty() || target[0] != '/') {
    char cwd[256];
    if (getcwd(cwd, sizeof cwd) == nullptr) {
      return noteFailure(errno == ERANGE ? kFileErrCwdTooLong : kFileErrOther, errno);
    }
    std::string folder(cwd);
    while (!folder.empty() && folder.back() == '/') folder.pop_back();
    full = folder + "/" + target;
  }
  const RetryPolicy& policy = retryPolicy();
  int err = kFileErrOther;
  for (int attempt = 1; attempt <= policy.deleteAttempts; ++attempt) {
    releaseNFSFileHandles(full.c_str());
    rc = tree_access::removePath(target, false, refusal);
    if (rc == 0 || rc == ENOTDIR) return 0;
    err = noteFailure(deleteErrorNumber(rc), rc);
    if (attempt < policy.deleteAttempts) sleepMs(policy.deleteDelayMs);
  }
  return err;
}
