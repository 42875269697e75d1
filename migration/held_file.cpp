#include "migration/held_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "foundation/kvt_file_impl.h"
#include "migration/migration_plan.h"
#include "migration/write_record.h"
#include "ntshim/acl/file_acl.h"
#include "ntshim/rewrite/access_list_copy.h"
#include "ntshim/rewrite/pending_file.h"
#include "ntshim/reading/descriptor_read.h"
#include "ntshim/bypath/within_folder.h"

namespace {

tree_access::Fd& workFolder() {
  static tree_access::Fd folder;
  return folder;
}
std::string& workFolderPath() {
  static std::string path;
  return path;
}

// Reports a refusal other than a plain absence; true when there was one.
bool reportRefused(const tree_access::Refusal& refusal, const std::string& at) {
  if (refusal.error == 0 || refusal.error == ENOENT || refusal.error == ENOTDIR || refusal.error == EISDIR)
    return false;
  reportLeftAlone(refusal.at.empty() ? at : refusal.at, refusal.error);
  return true;
}

}  // namespace

bool openWorkFolder(const std::string& path) {
  if (!closeWorkFolder() || deleteTree(path) != 1) return false;
  const auto [parentPath, name] = tree_access::splitLast(path);
  tree_access::Refusal refusal;
  tree_access::Fd parent = tree_access::openFolder(parentPath, refusal);
  if (!parent.valid() || bypath::makeFolderIn(parent.get(), name.c_str(), 0700) != 0) return false;
  tree_access::Fd folder = tree_access::openEntry(parent.get(), name, O_RDONLY | O_DIRECTORY, refusal);
  struct stat st {};
  // Root's alone: no list (an inherited one is dropped) and nothing in it yet.
  if (!folder.valid() || ::fstat(folder.get(), &st) != 0 || st.st_uid != ::geteuid() ||
      ::fchmod(folder.get(), 0700) != 0 ||
      ntshim::applyAccessList(folder.get(), {}, true) != 0)
    return false;
  workFolder() = std::move(folder);
  workFolderPath() = path;
  return true;
}

bool closeWorkFolder() {
  if (!workFolder().valid()) return true;
  workFolder() = tree_access::Fd();
  return deleteTree(workFolderPath()) == 1;
}

bool readAll(int fd, std::string& bytes) {
  const int err = ntshim::readToEnd(fd, bytes);
  if (err != 0) errno = err;
  return err == 0;
}

HeldFile::HeldFile(HeldFile&& other) noexcept
    : folder(std::move(other.folder)),
      file(std::move(other.file)),
      name(std::move(other.name)),
      path(std::move(other.path)),
      lent(std::move(other.lent)),
      layerPath(other.layerPath),
      workName(std::exchange(other.workName, std::string())),
      refused(other.refused),
      convertsFrom(std::move(other.convertsFrom)),
      access(std::move(other.access)),
      newFileList(std::move(other.newFileList)) {}

HeldFile::~HeldFile() {
  // One that stays goes with the work folder (closeWorkFolder, or the next run first).
  if (!workName.empty() && workFolder().valid()) (void)bypath::removeIn(workFolder().get(), workName.c_str(), 0);
}

bool HeldFile::remove() const {
  return folder.valid() && bypath::removeIn(folder.get(), name.c_str(), 0) == 0;
}

namespace {

int giveNewFileList(int fd, const NewFileList& list) {
  return ntshim::setSystemAccessList(fd, list.owner, list.ownerKind, list.ownerAccess, list.otherAccess);
}

}  // namespace

int HeldFile::commit(int& rc) {
  rc = 0;
  tree_access::Refusal refusal;
  tree_access::Fd written = tree_access::openFileAllowingHardLinks(workFolder().get(), workName, refusal);
  if (!written.valid()) {
    rc = KvtFileImpl::errorNumber(refusal.error, KvtFileImpl::Op::kOther);
    return 0;
  }
  // What stands at the name now: a plain file of one link gives its mode and list to
  // its successor; anything else is left as it is and named.
  struct stat there {};
  tree_access::Fd replaced = tree_access::openFileAllowingHardLinks(folder.get(), name, refusal, &there);
  if (!replaced.valid() && refusal.error != ENOENT) {
    if (refusal.error == EISDIR) {
      rc = KvtFileImpl::errorNumber(EISDIR, KvtFileImpl::Op::kOpen);
      return 0;
    }
    reportLeftAlone(path, refusal.error);
    refused = true;
    return 0;
  }
  if (replaced.valid() && there.st_nlink > 1) {
    reportLeftAlone(path, EMLINK);
    refused = true;
    return 0;
  }
  std::string bytes;
  int err = readAll(written.get(), bytes) ? 0 : errno;
  namespace record = migration_record;
  const record::Digest digest = err == 0 && record::tracks(path) ? record::digestOf(bytes) : "";
  const off_t size = static_cast<off_t>(bytes.size());
  record::Verdict verdict = record::Verdict::kWrite;
  if (!digest.empty() && replaced.valid() && convertsFrom != path) {
    verdict = record::verdictFor(path, replaced.get(), digest, size);
    if (verdict == record::Verdict::kSame) {
      // What the step wrote is there: a list it gives whatever the file replaces is put
      // back where a change since took it away.
      if (newFileList) {
        // As far as it can be: the content is there either way.
        mendAndName(replaced.get(), false, path, [&] { (void)giveNewFileList(replaced.get(), *newFileList); });
      }
      return 1;
    }
    if (verdict == record::Verdict::kKeep) {
      record::reportKept(path, convertsFrom);
      return 1;
    }
  }
  if (err == 0 && !record::willWrite(path, digest, size)) err = errno != 0 ? errno : EIO;
  // The file gets the list the step asks for, or, new, the list of its scope as a copy
  // gives what it makes there, before it takes its name.
  const auto finish = [&](int fd) {
    if (newFileList) return giveNewFileList(fd, *newFileList);
    if (!replaced.valid()) giveAccess(fd, false, access, path, false);
    return 0;
  };
  if (err == 0)
    err = replaceEntry(folder.get(), name, replaced.valid() ? replaced.get() : written.get(), bytes, finish);
  if (err != 0) {
    rc = KvtFileImpl::errorNumber(err, KvtFileImpl::Op::kWrite);
    return 0;
  }
  record::reportReplaced(path, verdict, convertsFrom);
  return 1;
}

int replaceEntry(int folder, const std::string& name, int model, std::string_view bytes,
                 const std::function<int(int fd)>& finish) {
  struct stat st {};
  if (::fstat(model, &st) != 0) return errno;
  ntshim::PendingFile entry(folder, name);
  int err = entry.create(st.st_mode & 0777);
  if (err == 0) err = ntshim::copyAccessList(model, entry.fd());
  if (err == EOPNOTSUPP || err == ENOTSUP) err = 0;
  if (err == 0 && finish) err = finish(entry.fd());
  if (err == 0) err = entry.writeAll(bytes);
  return err == 0 ? entry.commit() : err;
}

HeldFile holdSource(const KVTString& path) {
  HeldFile held;
  held.path = static_cast<const char*>(path);
  const auto [folderPath, name] = tree_access::splitLast(held.path);
  tree_access::Refusal refusal;
  held.folder = tree_access::openFolder(folderPath, refusal);
  if (!held.folder.valid()) {
    held.refused = reportRefused(refusal, folderPath);
    return held;
  }
  held.name = name;
  held.file = tree_access::openFileAllowingHardLinks(held.folder.get(), name, refusal);
  if (!held.file.valid()) {
    refusal.at = held.path;
    held.refused = reportRefused(refusal, held.path);
    return held;
  }
  held.lent = tree_access::LentPath(held.file.get());
  if (held.lent.valid()) held.layerPath = held.lent.path().c_str();
  return held;
}

HeldFile holdDestination(const KVTString& path, const TreeAccess& access) {
  HeldFile held;
  held.path = static_cast<const char*>(path);
  const auto [folderPath, name] = tree_access::splitLast(held.path);
  tree_access::Refusal refusal;
  held.folder = openOrMakeFolder(folderPath, access, "", &refusal);
  if (!held.folder.valid()) {
    held.refused = refusal.error == ELOOP || refusal.error == EINVAL || refusal.error == EEXIST;
    errno = refusal.error;
    return held;  // a refusal is reported
  }
  held.refused = true;
  if (!isCarriedName(name)) {
    reportLeftAlone(held.path, EINVAL);
    return held;
  }
  struct stat st {};
  if (bypath::statIn(held.folder.get(), name.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    reportLeftAlone(held.path, ELOOP);
    return held;
  }
  if (!workFolder().valid()) {
    held.refused = false;
    errno = ENOENT;
    return held;
  }
  held.refused = false;
  held.name = name;
  held.access = access;
  // A name of its own in the work folder, where nothing else is.
  static unsigned long counter = 0;
  held.workName = "w" + std::to_string(++counter);
  held.lent = tree_access::LentPath(workFolder().get(), held.workName);
  if (held.lent.valid()) held.layerPath = held.lent.path().c_str();
  return held;
}
