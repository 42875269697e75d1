// The whole-folder operations of the run (copy, removal, access lists), worked
// through folders opened without following links: a link met in either tree is
// reported and left alone, and nothing is read, written or given a list through one.
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "migration/kvtmigr.h"
#include "migration/migration_plan.h"
#include "migration/write_record.h"
#include "ntshim/door/tree_access.h"
#include "ntshim/acl/file_acl.h"
#include "ntshim/rewrite/pending_file.h"
#include "ntshim/rewrite/pending_work.h"
#include "ntshim/bypath/within_folder.h"
#include "ntshim/reading/descriptor_read.h"

using tree_access::Fd;
using tree_access::Refusal;

namespace {

// The names the current release looks for as written; an old tree from Windows may
// hold them in any letter case, and a copy gives them this spelling.
// ".organization" is among them so that the copy leaves it out in any letter case, as
// it leaves out the old browser's "TLB".
constexpr std::array<const char*, 23> kFixedNames = {
    "NAV",          "TLB",         "Login",      "DSKwm",        "TL3270",     "TL5250",
    "K",            "C",           "P",          "pref",         "startup.kvt", "envvars.kvt",
    "Miscellaneous", "LocalPrint", "SysDef",     "defaults.kvt", "defaults.dft", "cache",
    "tmp",          "bookmarks.html", ".tlb-hotlist-default.html", "preferences", ".organization"};

std::vector<ntshim::AclEntry> userEntries(const std::string& user, bool withUsersGroup) {
  std::vector<ntshim::AclEntry> entries;
  ntshim::AclPrincipal who;
  // A user the system does not know is left out of the list.
  if (ntshim::lookupPrincipal(user, ntshim::kAclOwnerUser, who) == 0)
    entries.push_back({who, ntshim::kAclAll, true});
  entries.push_back({ntshim::administratorsPrincipal(), ntshim::kAclAll, true});
  if (ntshim::systemPrincipal(who) == 0) entries.push_back({who, ntshim::kAclAll, true});
  if (ntshim::adminGroupPrincipal(who) == 0) entries.push_back({who, ntshim::kAclAll, true});
  if (withUsersGroup && ntshim::userGroupPrincipal(who) == 0)
    entries.push_back({who, ntshim::kAclRead | ntshim::kAclExecute, true});
  return entries;
}

// The files of a user's folder no other user may read: the user's environment and
// browser preferences.
constexpr std::array<const char*, 2> kPrivateFiles = {"envvars.kvt", "NAV/pref"};

}  // namespace

TreeAccess accessAt(const TreeAccess& scope, const std::string& path) {
  if (scope.rootOnly || scope.user.empty() || !scope.withUsersGroup) return scope;
  const std::string plain = plainPath(path);
  for (const char* file : kPrivateFiles) {
    const std::string tail = "/" + scope.user + "/" + file;
    if (plain.size() >= tail.size() && plain.compare(plain.size() - tail.size(), tail.size(), tail) == 0) {
      TreeAccess own = scope;
      own.withUsersGroup = false;
      return own;
    }
  }
  return scope;
}

void giveAccess(int fd, bool folder, const TreeAccess& scope, const std::string& path, bool made) {
  const TreeAccess access = accessAt(scope, path);
  if (access.rootOnly) {
    // No list, nothing for group or others: what the run made is root's (the running
    // account's) alone.
    (void)::fchmod(fd, folder ? 0700 : 0600);  // a file of the run's: it was made so
    // A list that cannot be taken away leaves a file of the run's as it was made: root's.
    (void)ntshim::applyAccessList(fd, {}, folder);
    return;
  }
  std::vector<ntshim::AclEntry> entries;
  if (access.user.empty()) {
    // A list that cannot be built is empty: the file then keeps its owner's mode alone.
    (void)ntshim::buildSystemAccessList("KVTAdmin", ntshim::kAclOwnerSystem, 4, 5, !folder, entries);
  } else {
    entries = userEntries(access.user, access.withUsersGroup);
    if (!folder)
      for (auto& e : entries) e.rights &= ~static_cast<unsigned>(ntshim::kAclExecute);
  }
  // A file that cannot be given its list keeps the one it has (a new one: its maker's
  // alone), which grants no one more than the scope would.
  (void)ntshim::applyAccessList(fd, entries, folder);
  // What the run made has the owner the pages' files have, the service account, and
  // the group the running account makes it with.
  ntshim::AclPrincipal service;
  // Not the administrator (a test run): the files stay the running account's.
  if (made && ntshim::systemPrincipal(service) == 0 && !service.isGroup) (void)!::fchown(fd, service.id, ::getegid());
}

namespace {

// True for a folder a run made and was cut before it gave it its list: root's (the
// running account's), nothing for group or others, no access list. No page, user or
// release makes such a folder in the settings trees, so the next run gives it the
// list of its scope, as a folder it made.
bool madeButNotFinished(int folder) {
  struct stat st {};
  if (::fstat(folder, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
    return false;
  errno = 0;
  return ::fgetxattr(folder, "system.posix_acl_access", nullptr, 0) < 0 && (errno == ENODATA || errno == ENOTSUP);
}

// What a folder or file shows of what a run gives it: owner, group, mode and lists.
struct Given {
  uid_t uid = 0;
  gid_t gid = 0;
  mode_t mode = 0;
  std::string list, defaults;
};
std::string attributeOf(int fd, const char* name) {
  char buffer[1024];
  const ssize_t n = ::fgetxattr(fd, name, buffer, sizeof buffer);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}
Given givenOf(int fd, bool folder) {
  Given given;
  struct stat st {};
  if (::fstat(fd, &st) == 0) {
    given.uid = st.st_uid;
    given.gid = st.st_gid;
    given.mode = st.st_mode & 07777;
  }
  given.list = attributeOf(fd, "system.posix_acl_access");
  if (folder) given.defaults = attributeOf(fd, "system.posix_acl_default");
  return given;
}
}  // namespace

void mendAndName(int fd, bool folder, const std::string& path, const std::function<void()>& give) {
  const Given before = givenOf(fd, folder);
  give();
  const Given after = givenOf(fd, folder);
  std::vector<std::string> what;
  if (before.uid != after.uid) what.push_back("owner");
  if (before.gid != after.gid) what.push_back("group");
  if (before.mode != after.mode) what.push_back("mode");
  if (before.list != after.list || before.defaults != after.defaults) what.push_back("access list");
  if (what.empty()) return;
  std::string differed = what.front();
  for (std::size_t i = 1; i < what.size(); ++i) differed += (i + 1 == what.size() ? " and " : ", ") + what[i];
  reportNamed(path,
              "had another " + differed +
                  " than a migration gives it (a run cut short, or a change since): its " + differed +
                  (what.size() == 1 ? " was" : " were") + " put back",
              "", Named::kMended);
}

namespace {

// Gives a folder or file a run made what a run gives what it makes (giveAccess), and
// names it (KVT7087) when that changed anything: a run cut short before it gave it all,
// or a change since (chowned to root, say), is mended and said, never passed by.
void mendMade(int fd, bool folder, const TreeAccess& access, const std::string& path) {
  mendAndName(fd, folder, path, [&] { giveAccess(fd, folder, access, path, true); });
}

// A folder of the new tree a run made (noted in the record, or left by a run cut
// short as root's alone without a list: madeButNotFinished) gets again what a run
// gives it; a folder a run did not make (a user's own, the install's) is left as it is.
// Work a killed writer left noted there goes as well.
void mendFolder(int folder, const TreeAccess& access, const std::string& path) {
  if (access.rootOnly) return;
  ntshim::pending_work::sweepIfRecordSays(folder);
  if (migration_record::madeFolder(path) || madeButNotFinished(folder)) mendMade(folder, true, access, path);
}

// Gives a folder the run has just made what a run gives it, once the record notes it
// (a note that cannot be appended leaves the folder to madeButNotFinished next time).
void giveMadeFolder(int folder, const TreeAccess& access, const std::string& path) {
  // Not noted, the folder is left to madeButNotFinished next time.
  if (!access.rootOnly) (void)migration_record::noteFolderMade(path);
  giveAccess(folder, true, access, path, true);
}

// The owners whose files and folders may take a user's list: the user, and the
// accounts a run or a page makes files as (the service account, and the running one).
std::set<uid_t> ownersOf(const std::string& user) {
  std::set<uid_t> owners{::geteuid()};
  ntshim::AclPrincipal who;
  if (ntshim::lookupPrincipal(user, ntshim::kAclOwnerUser, who) == 0 && !who.isGroup) owners.insert(who.id);
  if (ntshim::systemPrincipal(who) == 0 && !who.isGroup) owners.insert(who.id);
  return owners;
}

// Applies the scope's list to the open folder and everything below it. A file or
// folder of another owner (another user's, moved into a folder this user may write) is
// named and left as it is, and so is all below such a folder.
void giveTreeAccess(int folder, const std::string& path, const TreeAccess& access, const std::set<uid_t>& owners) {
  giveAccess(folder, true, access, path, false);
  std::vector<std::string> names;
  // What cannot be listed keeps the lists it has; the folder itself has its scope's.
  (void)tree_access::listNames(folder, names);
  for (const std::string& name : names) {
    const std::string at = path + "/" + name;
    if (!isCarriedName(name)) {
      reportLeftAlone(at, EINVAL);
      continue;
    }
    struct stat st {};
    if (bypath::statIn(folder, name.c_str(), &st) != 0) continue;
    Refusal refusal;
    if (S_ISLNK(st.st_mode)) {
      reportLeftAlone(at, ELOOP);
    } else if (S_ISDIR(st.st_mode)) {
      struct stat held {};
      Fd sub = tree_access::openEntry(folder, name, O_RDONLY | O_DIRECTORY, refusal);
      if (!sub.valid() || ::fstat(sub.get(), &held) != 0) continue;
      if (owners.count(held.st_uid) == 0) reportLeftAlone(at, EPERM);
      else giveTreeAccess(sub.get(), at, access, owners);
    } else if (S_ISREG(st.st_mode)) {
      struct stat held {};
      Fd file = tree_access::openFileAllowingHardLinks(folder, name, refusal, &held);
      // A file of several links is also reached from elsewhere (a user may link a
      // file of the system into their folder): its list is not the folder's to give.
      if (!file.valid()) continue;
      if (held.st_nlink > 1) reportLeftAlone(at, EMLINK);
      else if (owners.count(held.st_uid) == 0) reportLeftAlone(at, EPERM);
      // A file a run wrote as root's (a step's) is given again what a run gives it, and
      // named when that put anything back; the others take the list without a word.
      else if (held.st_uid == ::geteuid() && migration_record::wroteAt(at))
        mendAndName(file.get(), false, at, [&] { giveAccess(file.get(), false, access, at, false); });
      else giveAccess(file.get(), false, access, at, false);
    } else {
      reportLeftAlone(at, ENXIO);
    }
  }
}

// Writes the bytes of source from `from` up to `to` at the same offsets of out.
int copyRange(int source, int out, off_t from, off_t to) {
  char buffer[65536];
  while (from < to) {
    const std::size_t want = static_cast<std::size_t>(std::min<off_t>(to - from, sizeof buffer));
    std::size_t got = 0;
    if (const int err = ntshim::readAt(source, buffer, want, from, got); err != 0) return err;
    for (std::size_t done = 0; done < got;) {
      const ssize_t w = ::pwrite(out, buffer + done, got - done, from + static_cast<off_t>(done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return errno;
      if (w == 0) return EIO;
      done += static_cast<std::size_t>(w);
    }
    if (got < want) break;  // the file shrank meanwhile
    from += static_cast<off_t>(got);
  }
  return 0;
}

// Copies the content of source into out with its holes as holes (SEEK_DATA and
// SEEK_HOLE; a file system without them gives the whole file as data).
int copyContent(int source, int out) {
  struct stat st {};
  if (::fstat(source, &st) != 0) return errno;
  const off_t size = st.st_size;
  for (off_t at = 0; at < size;) {
    off_t data = ::lseek(source, at, SEEK_DATA);
    if (data < 0 && errno == ENXIO) break;  // only a hole is left
    if (data < 0) data = at;
    off_t hole = ::lseek(source, data, SEEK_HOLE);
    if (hole < 0) hole = size;
    if (int err = copyRange(source, out, data, std::min(hole, size))) return err;
    at = hole;
  }
  return ::ftruncate(out, size) == 0 ? 0 : errno;
}

bool sameTime(const struct stat& a, const struct stat& b) {
  return a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// Whether the file at the destination is the one a run carried from this source: a
// plain file of one link that a run wrote there, of the source's size and time (each
// copy gives its file its source's time). Such a file is neither read nor copied
// again, whatever its size: a large sparse file costs a re-run nothing.
bool carriedAlready(int to, const std::string& toName, const std::string& destination, const struct stat& source,
                    const CopyRules& rules) {
  struct stat there {};
  return !rules.access.rootOnly && migration_record::tracks(destination) &&
         bypath::statIn(to, toName.c_str(), &there) == 0 && S_ISREG(there.st_mode) && there.st_nlink == 1 &&
         there.st_size == source.st_size && sameTime(there, source) && migration_record::wroteAt(destination);
}

// Copies one plain file into a work file beside its destination, which takes the
// destination's place once complete: a failed copy leaves no part of a file. The
// record of what the runs wrote decides whether a file already there is replaced (one
// kept is named). A copy into the settings holds their lock for this one file, from
// before the file there is read until the copy is in place; a work copy needs none.
int copyFile(int source, const std::string& sourcePath, int to, const std::string& toName,
             const std::string& destination, const CopyRules& rules) {
  namespace record = migration_record;
  struct stat st {};
  if (::fstat(source, &st) != 0) return errno;
  const bool carried = carriedAlready(to, toName, destination, st, rules);
  record::Digest digest = !carried && record::tracks(destination) ? record::digestOfFile(source) : "";
  if (!carried && record::tracks(destination) && digest.empty()) return errno != 0 ? errno : EIO;
  KvtSettingsLock settings(rules.settings);
  if (!rules.access.rootOnly)
    if (const int err = holdSettings(settings)) return err;
  record::Verdict verdict = record::Verdict::kWrite;
  {
    // What stands at the name: a plain file of one link is replaced by the record's
    // rule; anything else (a second name of another file, a FIFO, a device, a socket)
    // is named once, with its one reason, and left as it is.
    Refusal refusal;
    struct stat held {};
    const Fd there = tree_access::openFileAllowingHardLinks(to, toName, refusal, &held);
    if (!there.valid() && refusal.error != ENOENT && refusal.error != EISDIR) {
      reportLeftAlone(destination, refusal.error, sourcePath);
      return 0;
    }
    if (there.valid() && held.st_nlink > 1) {
      reportLeftAlone(destination, EMLINK, sourcePath);
      return 0;
    }
    if (carried) {
      if (there.valid() && held.st_nlink == 1 && held.st_size == st.st_size && sameTime(held, st)) {
        // The run's own file, as it wrote it: of root's, it gets again what a run gives it.
        if (held.st_uid == ::geteuid()) mendMade(there.get(), false, rules.access, destination);
        return 0;
      }
      // Changed since it was looked at: decided by its content, as any other file.
      digest = record::digestOfFile(source);
      if (digest.empty()) return errno != 0 ? errno : EIO;
    }
    if (there.valid() && !digest.empty()) {
      verdict = record::verdictFor(destination, there.get(), digest, st.st_size);
      if (verdict == record::Verdict::kSame) {
        // The run's own file, as it wrote it: of root's, it gets again what a run gives it.
        if (held.st_uid == ::geteuid() && !rules.access.rootOnly) mendMade(there.get(), false, rules.access, destination);
        return 0;
      }
      if (verdict == record::Verdict::kKeep) {
        record::reportKept(destination, sourcePath);
        return 0;
      }
    }
  }
  ntshim::PendingFile pending(to, toName, destination);
  if (int err = pending.create(0600)) return err;
  // The file's list, owner and mode are its final ones before it takes its name.
  giveAccess(pending.fd(), false, rules.access, destination, true);
  if (int err = copyContent(source, pending.fd())) return err;
  // The source's time, by which a later run knows the file as carried (carriedAlready).
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  if (::futimens(pending.fd(), times) != 0) return errno;
  if (!record::willWrite(destination, digest, st.st_size)) return errno != 0 ? errno : EIO;
  if (const int err = pending.commit()) return err;
  record::reportReplaced(destination, verdict, sourcePath);
  return 0;
}

// The names of a source folder with the spelling they get in the copy. The old trees
// came from Windows, where names differing only in letter case were one name: two
// such names are reported and left out.
std::map<std::string, std::string> copyNames(int folder, const std::string& path,
                                             const std::string& user) {
  std::vector<std::string> names;
  if (!tree_access::listNames(folder, names)) reportLeftAlone(path, errno);
  std::map<std::string, std::vector<std::string>> byFolded;
  for (const std::string& name : names) {
    if (!isCarriedName(name)) {
      reportLeftAlone(path + "/" + name, EINVAL);
      continue;
    }
    byFolded[foldedName(name)].push_back(name);
  }
  std::map<std::string, std::string> result;
  for (const auto& [folded, sources] : byFolded) {
    if (sources.size() == 1) {
      result[sources.front()] = canonicalName(sources.front(), user);
      continue;
    }
    for (const std::string& name : sources) reportLeftAlone(path + "/" + name, EEXIST);
  }
  return result;
}

// Reports a file or folder the copy could not make, naming it and why; gives err.
int reportCopyFailure(const std::string& from, const std::string& to, int err) {
  reportWriteFailure(from, to, err);
  return err;
}

// Copies the folder's entries; a failure is reported and the copy goes on. The first
// failure's errno, 0 when none.
int copyFolder(int from, const std::string& fromPath, int to, const std::string& toPath,
               const CopyRules& rules) {
  int failed = 0;
  for (const auto& [name, toName] : copyNames(from, fromPath, rules.namesOf)) {
    // A full disk has been said once, where it happened: the copy stops there.
    if (diskFull()) return failed != 0 ? failed : ENOSPC;
    const std::string source = fromPath + "/" + name, destination = toPath + "/" + toName;
    bool stepsFile = false;
    if (rules.steps != nullptr) {
      const std::string from = plainPath(source), to = plainPath(destination);
      if (rules.steps->never.count(from) != 0 || rules.steps->never.count(to) != 0) continue;
      stepsFile = rules.steps->files.count(from) != 0 || rules.steps->files.count(to) != 0;
    }
    struct stat st {};
    if (bypath::statIn(from, name.c_str(), &st) != 0) {
      if (errno != ENOENT) reportLeftAlone(source, errno);
      continue;
    }
    if (S_ISLNK(st.st_mode)) {
      reportLeftAlone(source, ELOOP);
      continue;
    }
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) {
      reportLeftAlone(source, ENXIO);
      continue;
    }
    struct stat there {};
    const bool present = bypath::statIn(to, toName.c_str(), &there) == 0;
    if (present && S_ISLNK(there.st_mode)) {
      reportLeftAlone(destination, ELOOP, source);
      continue;
    }
    Refusal refusal;
    if (S_ISDIR(st.st_mode)) {
      Fd folder = tree_access::openEntry(from, name, O_RDONLY | O_DIRECTORY, refusal);
      if (!folder.valid()) {
        reportLeftAlone(source, refusal.error);
        continue;
      }
      struct stat held {};
      if (rules.ownSourceOnly &&
          (::fstat(folder.get(), &held) != 0 || ownersOf(rules.access.user).count(held.st_uid) == 0)) {
        reportLeftAlone(source, EPERM);
        if (failed == 0) failed = EPERM;  // what holds it is not the copy's to remove
        continue;
      }
      const bool made = bypath::makeFolderIn(to, toName.c_str(), 0700) == 0;
      if (!made && errno != EEXIST) {
        if (failed == 0) failed = errno;
        reportCopyFailure(source, destination, errno);
        continue;
      }
      Fd sub = tree_access::openEntry(to, toName, O_RDONLY | O_DIRECTORY, refusal);
      if (!sub.valid()) {
        reportLeftAlone(destination, refusal.error);
        continue;
      }
      if (made) giveMadeFolder(sub.get(), rules.access, destination);
      else mendFolder(sub.get(), rules.access, destination);
      const int err = copyFolder(folder.get(), source, sub.get(), destination, rules);
      if (failed == 0) failed = err;
    } else if (!stepsFile && (rules.replace || !present)) {
      // A file a step carries is left to the step, which reads the work copy and puts
      // the converted file in place once: the old file never stands at the new name.
      struct stat held {};
      Fd file = tree_access::openFileAllowingHardLinks(from, name, refusal, &held);
      if (!file.valid()) {
        reportLeftAlone(source, refusal.error);
      } else if (held.st_nlink > 1) {
        // One file under two names of the old tree: which of them it belongs to is not
        // known, so it is named and carried under neither.
        reportLeftAlone(source, EMLINK);
      } else if (rules.ownSourceOnly && ownersOf(rules.access.user).count(held.st_uid) == 0) {
        reportLeftAlone(source, EPERM);
        if (failed == 0) failed = EPERM;
      } else if (int err = copyFile(file.get(), source, to, toName, destination, rules)) {
        if (failed == 0) failed = err;
        reportCopyFailure(source, destination, err);
      }
    }
  }
  return failed;
}

void deleteBelow(int folder, const std::string& path) {
  std::vector<std::string> names;
  // What cannot be listed stays, and the folder holding it is then not removed either.
  (void)tree_access::listNames(folder, names);
  for (const std::string& name : names) {
    struct stat st {};
    if (bypath::statIn(folder, name.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      Refusal refusal;
      Fd sub = tree_access::openEntry(folder, name, O_RDONLY | O_DIRECTORY, refusal);
      if (sub.valid()) deleteBelow(sub.get(), path + "/" + name);
      (void)bypath::removeIn(folder, name.c_str(), AT_REMOVEDIR);  // one not emptied stays
    } else {
      (void)bypath::removeIn(folder, name.c_str(), 0);  // a link inside goes itself, its target stays
    }
  }
}

// A refusal met on the way to a folder: reported unless the folder is simply not there.
void reportRefusal(const Refusal& refusal) {
  if (refusal.error == ELOOP || refusal.error == EINVAL || refusal.error == EEXIST)
    reportLeftAlone(refusal.at, refusal.error);
}

// The folder that holds path, opened without following links, and path's last name;
// an invalid descriptor, the refusal reported, when that folder cannot be opened.
Fd openParentOf(const std::string& path, std::string& name) {
  auto [parentPath, last] = tree_access::splitLast(path);
  name = std::move(last);
  Refusal refusal;
  Fd parent = tree_access::openFolder(parentPath, refusal);
  if (!parent.valid()) reportRefusal(refusal);
  errno = refusal.error;
  return parent;
}

// Makes an empty file with the scope's list unless something is there already: 0 or
// an errno value (a link there is reported, ELOOP).
int makeEmptyFile(const std::string& path, const TreeAccess& access) {
  std::string name;
  Fd parent = openParentOf(path, name);
  if (!parent.valid()) return errno != 0 ? errno : ENOENT;
  Refusal refusal;
  Fd file = tree_access::createFile(parent.get(), name, O_WRONLY, 0600, refusal);
  if (file.valid()) {
    giveAccess(file.get(), false, access, path, true);
    return 0;
  }
  const int err = refusal.error;
  struct stat st {};
  if (bypath::statIn(parent.get(), name.c_str(), &st) != 0) return err;
  if (S_ISLNK(st.st_mode)) {
    reportLeftAlone(path, ELOOP);
    return ELOOP;
  }
  return 0;  // something is there already
}

}  // namespace

std::string plainPath(const std::string& path) {
  std::string clean;
  clean.reserve(path.size());
  for (char c : path)
    if (c != '/' || clean.empty() || clean.back() != '/') clean += c;
  if (clean.size() > 1 && clean.back() == '/') clean.pop_back();
  return clean;
}

std::string canonicalName(const std::string& name, const std::string& user) {
  for (const char* fixed : kFixedNames)
    if (::strcasecmp(name.c_str(), fixed) == 0) return fixed;
  for (const char* suffix : {".usr", ".tlu"})
    if (!user.empty() && sameFolded(name, user + suffix)) return user + suffix;
  return name;
}

tree_access::Fd openOrMakeFolder(const std::string& path, const TreeAccess& access,
                                 const std::string& base, tree_access::Refusal* refused) {
  Refusal refusal;
  // Folders made on the way to the scope's own folder are the system's; on the way to
  // a work copy, root's alone as well.
  const TreeAccess system{"", true, access.rootOnly};
  bool made = false;
  Fd folder = tree_access::openFolder(path, refusal, false, [&](int fd, const std::string& at) {
    const bool own = at.size() >= base.size() && at.compare(0, base.size(), base) == 0;
    giveMadeFolder(fd, own ? access : system, at);
    made = plainPath(at) == plainPath(path);
  });
  if (!folder.valid()) reportRefusal(refusal);
  // A folder a run made gets again what a run gives it, whatever a cut left.
  if (folder.valid() && !made)
    mendFolder(folder.get(), plainPath(path).compare(0, plainPath(base).size(), plainPath(base)) == 0 ? access : system,
               path);
  if (refused != nullptr) *refused = refusal;
  return folder;
}

int copyTree(const std::string& source, const std::string& destination, const CopyRules& rules) {
  if (!rules.access.rootOnly && rules.settings.empty()) {
    // Without the settings folder no file could be written under its lock.
    reportWriteFailure(source, destination, EINVAL);
    errno = EINVAL;
    return 0;
  }
  Fd to = openOrMakeFolder(destination, rules.access, destination);
  if (!to.valid()) return 1;  // reported: nothing is copied through a link
  Refusal refusal;
  Fd from = tree_access::openFolder(source, refusal);
  int failed = 0;
  if (from.valid()) {
    failed = copyFolder(from.get(), source, to.get(), destination, rules);
  } else if (refusal.error != ENOENT && refusal.error != ENOTDIR) {
    // An old folder that is there but cannot be read is named; a missing one is not.
    reportLeftAlone(refusal.at.empty() ? source : refusal.at, refusal.error);
  }
  // Folders and files copied below a user's folder take its list.
  if (rules.ownersList) giveTreeAccess(to.get(), destination, rules.access, ownersOf(rules.access.user));
  errno = failed;
  return failed == 0 ? 1 : 0;
}

tree_access::Fd openRunsOwnFile(int folder, const std::string& name, int flags, bool* replaced) {
  if (replaced != nullptr) *replaced = false;
  for (int attempt = 0; attempt < 3; ++attempt) {
    Fd file(bypath::openIn(folder, name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (file.valid() && ::fstat(file.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
        st.st_nlink == 1 && (st.st_mode & 077) == 0)
      return file;
    const int err = file.valid() ? EPERM : errno;
    if (err != ENOENT) {
      if (const int removed = tree_access::removeEntry(folder, name)) {
        errno = removed;
        return Fd();
      }
      if (replaced != nullptr) *replaced = true;
    }
    // Made through the door, with exactly 0600.
    Refusal refusal;
    file = tree_access::createFile(folder, name, flags, 0600, refusal);
    if (!file.valid()) {
      if (refusal.error == EEXIST) continue;  // another run made it meanwhile
      errno = refusal.error;
      return file;
    }
    // The door opens with the access mode alone; an appending caller appends.
    if ((flags & O_APPEND) != 0 && ::fcntl(file.get(), F_SETFL, O_APPEND) != 0) return Fd();
    // Root's alone, whatever the folder would have it inherit.
    const int acl = ntshim::applyAccessList(file.get(), {});
    if (acl != 0 && acl != EOPNOTSUPP && acl != ENOTSUP) {
      errno = acl;
      return Fd();
    }
    return file;
  }
  errno = EEXIST;
  return Fd();
}

void removeFile(const std::string& path) {
  std::string name;
  Fd parent = openParentOf(path, name);
  if (!parent.valid()) return;
  struct stat st {};
  if (bypath::statIn(parent.get(), name.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return;
  if (S_ISLNK(st.st_mode)) reportLeftAlone(path, ELOOP);
  // Best effort, as the removal always was: a file that cannot be removed stays.
  else (void)tree_access::removeEntry(parent.get(), name);
}

int createEmptyFile(const std::string& path, const TreeAccess& access, const std::string& settings) {
  int err = EINVAL;  // no write into the settings without their lock
  KvtSettingsLock lock(settings);
  if (!settings.empty() && (err = holdSettings(lock)) == 0) err = makeEmptyFile(path, access);
  if (err != 0 && err != ELOOP) reportWriteFailure(path, path, err);  // a link is named where found
  return err;
}

int deleteTree(const std::string& directory) {
  std::string name;
  Fd parent = openParentOf(directory, name);
  if (!parent.valid()) return errno == ENOENT || errno == ENOTDIR ? 1 : 0;
  Refusal refusal;
  Fd folder = tree_access::openEntry(parent.get(), name, O_RDONLY | O_DIRECTORY, refusal);
  if (!folder.valid()) {
    if (refusal.error == ENOENT) return 1;
    if (refusal.error == ELOOP) reportLeftAlone(directory, ELOOP);
    // What stands there is no folder, so there is no tree to remove: a FIFO, device or
    // socket (never opened) is named and left alone, a plain file (a user's own, in a
    // folder they may write) is left as it is.
    if (refusal.error == ENXIO) reportLeftAlone(directory, ENXIO);
    if (refusal.error == ENXIO || refusal.error == ENOTDIR) return 1;
    errno = refusal.error;
    return 0;
  }
  deleteBelow(folder.get(), directory);
  return bypath::removeIn(parent.get(), name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT ? 1 : 0;
}

int setDirectoryAcl(const std::string& path, const std::string& userName, int withUsersGroup) {
  Refusal refusal;
  Fd folder = tree_access::openFolder(path, refusal);
  if (!folder.valid()) {
    reportRefusal(refusal);
    return refusal.error == ENOENT ? 0 : refusal.error;
  }
  giveTreeAccess(folder.get(), path, TreeAccess{userName, withUsersGroup != 0}, ownersOf(userName));
  return 0;
}
