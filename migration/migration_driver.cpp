// The run proper, once the program has started: the install folder, the run's lock and
// record, the old tree's layout, the copies and the conversion steps (migration_run.h).
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <string.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "foundation/kvt_exports.h"
#include "foundation/kvt_list.h"
#include "foundation/kvt_message.h"
#include "foundation/kvt_string.h"
#include "migration/held_file.h"
#include "migration/kvtmigr.h"
#include "migration/migration_plan.h"
#include "migration/migration_run.h"
#include "migration/migration_trace.h"
#include "migration/write_record.h"
#include "ntshim/accounts/accounts.h"
#include "ntshim/rewrite/pending_file.h"
#include "ntshim/door/tree_access.h"
#include "ntshim/registry/registry.h"

namespace migration_run {
namespace {

// The run's lock, a file of the install folder only root can open.
constexpr const char* kLockName = "MigrationLock";
// The catalogue of the terminal settings, below the install folder.
constexpr const char* kCatalogue = "prodbase/configs/configd.doc";


// Takes the run's lock: an flock on a file of the install folder that only root can
// open, let alone hold (openRunsOwnFile). An invalid descriptor with busy set when
// another run holds it; with errno when it cannot be had.
tree_access::Fd takeRunLock(const std::string& loc, bool& busy) {
  busy = false;
  tree_access::Refusal refusal;
  tree_access::Fd folder = tree_access::openFolder(loc, refusal);
  if (!folder.valid()) {
    errno = refusal.error;
    return folder;
  }
  tree_access::Fd lock = openRunsOwnFile(folder.get(), kLockName, O_RDONLY);
  if (!lock.valid() || ::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) return lock;
  busy = errno == EWOULDBLOCK;
  return tree_access::Fd();
}

// The run proper, once the program has started; result as cleanup takes it.
// Logs a failure the run found before it could begin (no message of the catalogue
// fits it) and prints it, quiet or not: a run that did nothing must say why.
void reportNotBegun(const std::string& why) {
  KvtMessage message("KVT7504");
  KVTString detail = why.c_str();
  message.addParm(detail, 255);
  message.sendMsg();
  std::printf("KVTMIGR: %s\n", why.c_str());
  std::fflush(stdout);
}

// The install folder "Location" names, opened; an invalid descriptor, the cause
// reported, when it names no folder the run can use.
tree_access::Fd openLocation(std::string& loc) {
  std::string value;
  const long regResult = ntshim::regQueryString(ntshim::kProductKey, "Location", value);
  loc = slashes(stripSeparator(value));
  std::string why;
  tree_access::Refusal refusal;
  tree_access::Fd folder;
  if (regResult != ntshim::kRegOk || loc.empty()) {
    why = "The registry value \"Location\" is missing or empty.";
  } else if (loc[0] != '/') {
    why = "The registry value \"Location\", \"" + shownName(loc) + "\", is not an absolute path.";
  } else {
    loc = stripSeparator(resolved(loc));
    folder = tree_access::openFolder(loc, refusal);
    if (!folder.valid()) {
      char buffer[256];
      why = "The registry value \"Location\", \"" + shownName(loc) + "\", names no folder the migration can use (" +
            (tree_access::isRefused(refusal.error) ? tree_access::refusedWhat(refusal.error)
                                                    : std::string(::strerror_r(refusal.error, buffer, sizeof buffer))) +
            ").";
    }
  }
  if (!why.empty()) reportNotBegun(why + " Migration failed.");
  return folder;
}

// True when two open folders are one (device and inode): on Linux, paths that differ
// only in letter case name two folders.
bool sameFolder(int a, int b) {
  struct stat sa {}, sb {};
  return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

// The run proper, once the program has started; result as cleanup takes it.
void migrate(std::string oldRoot, const std::string& typedRoot, bool takeOld, int& result) {
  std::string loc;
  tree_access::setBases({});
  tree_access::Fd locFolder = openLocation(loc);
  if (!locFolder.valid()) return;  // without the install folder every path would be built from nothing
  if (oldRoot.empty()) oldRoot = loc;
  // The folders given are opened once, as they stand, and everything below them is
  // reached from those descriptors, never through a link.
  tree_access::Refusal refusal;
  tree_access::Fd oldFolder = tree_access::openFolder(oldRoot, refusal);
  const bool oldMissing = !oldFolder.valid() && (refusal.error == ENOENT || refusal.error == ENOTDIR);
  const bool inPlace = oldFolder.valid() && sameFolder(oldFolder.get(), locFolder.get());
  tree_access::holdBase(loc, std::move(locFolder));
  if (oldFolder.valid() && !inPlace) tree_access::holdBase(oldRoot, std::move(oldFolder));
  if (inPlace) oldRoot = loc;
  resetLeftAlone();
  bool clash = false;
  const bool marked = exists(findCaseless(oldRoot, "userbase/ntr3migr.txt"));
  const bool oldData = !marked && isFolder(findCaseless(oldRoot, "UserData", &clash)) && !clash;
  if (!marked && !oldData) {
    if (inPlace) {
      // An installed tree of this release without the marker holds nothing of the
      // previous one: converting it as an old tree would destroy its settings.
      KvtMessage nothing("KVT7059");
      KVTString folder = shownName(loc).c_str();
      nothing.addParm(folder, 255);
      reportMessage(nothing, "KVT7059");
      gOutcome = Outcome::kDone;
    } else {
      // A path that is not there is said so: "not a valid directory" would send the
      // administrator looking into a tree that does not exist.
      const std::string what = oldMissing ? "does not exist" : "is not a valid\nTessel Manager directory";
      std::printf("KVTMIGR: Migration failed.\nThe migration path specified, \"%s\", %s.\n",
                  shownName(typedRoot).c_str(), what.c_str());
      std::fflush(stdout);
      KvtMessage invalid("KVT7504");
      KVTString detail = ("the migration path specified, \"" + shownName(typedRoot) + "\", " +
                          (oldMissing ? "does not exist" : "is not a valid Tessel Manager directory"))
                             .c_str();
      invalid.addParm(detail, 255);
      invalid.sendMsg();
      KvtMessage failed("KVT7049");
      failed.sendMsg();
    }
    return;
  }

  // The terminal files of an old tree are converted with the catalogue of the
  // installation migrated into, never one found beside it: without it the run does not
  // begin.
  // The check is the terminal step's own, so a catalogue the step would refuse (a link,
  // a file of two names) stops the run here, before it writes anything.
  std::string unusable;
  if (oldData && !catalogueUsable(loc + "/" + kCatalogue, unusable)) {
    const std::string shown = shownName(loc + "/" + kCatalogue), why = shownName(unusable);
    KvtMessage none("KVT7088");
    KVTString file = shown.c_str(), reason = why.c_str();
    none.addParm(file, 255);
    none.addParm(reason, 255);
    none.sendMsg();
    std::printf("KVTMIGR: The catalogue \"%s\" of the installation could not be used (%s): the migration did not "
                "start.\n",
                shown.c_str(), why.c_str());
    std::fflush(stdout);
    return;
  }

  // The product's groups are in the list of every file the run writes, and their
  // members are the users it carries: without one of them every file would fail and no
  // folder would find its member. That is said once, as such, and the run does not begin.
  for (const bool users : {false, true}) {
    const std::string group = users ? ntshim::userGroupName() : ntshim::adminGroupName();
    gid_t gid = 0;
    int error = 0;
    const ntshim::Lookup found = ntshim::findGroupId(group, gid, &error);
    if (found == ntshim::Lookup::kFound) continue;
    char buffer[256];
    const std::string what = std::string("The product's ") + (users ? "users'" : "administrators'") + " group \"" +
                             shownName(group) + "\" " +
                             (found == ntshim::Lookup::kNotFound
                                  ? std::string("does not exist on this system")
                                  : std::string("could not be read (") +
                                        (error != 0 ? ::strerror_r(error, buffer, sizeof buffer)
                                                    : "the account service failed") +
                                        ")");
    reportNotBegun(what +
                   ": the migration did not start and changed nothing. Create the group, make the product's users "
                   "its members, and run the migration again.");
    return;
  }

  // One run at a time: two runs over one tree would each rewrite what the other is
  // reading. The lock goes with the process, however it ends, and only root can take
  // it: a user holding it would stop every migration.
  bool busy = false;
  const tree_access::Fd lock = takeRunLock(loc, busy);
  if (!lock.valid()) {
    if (busy) {
      // That and only that: this run did nothing that could fail. Said also when quiet,
      // as every run that did nothing says why.
      KvtMessage other("KVT7086");
      KVTString folder = shownName(loc).c_str();
      other.addParm(folder, 255);
      other.sendMsg();
      std::printf("KVTMIGR: Another migration into \"%s\" is under way; this one changed nothing.\n",
                  shownName(loc).c_str());
      std::fflush(stdout);
      return;
    }
    const std::string at = loc + "/" + kLockName;
    reportWriteFailure(at, at, errno != 0 ? errno : EIO);
    report("KVT7049");
    return;
  }
  // What the runs wrote, so that this one keeps what was changed since.
  const auto recordFailed = [&loc] {
    const std::string at = loc + "/MigrationRecord";
    reportWriteFailure(at, at, errno != 0 ? errno : EIO);
  };
  if (!migration_record::open(loc, takeOld)) {
    recordFailed();
    report("KVT7049");
    return;
  }
  // The folders the run writes into are synced in bounded batches, each folder once per
  // batch and the files' contents with them: a run of any size needs a fixed number of
  // descriptors, and a few syncs per batch instead of several per file.
  ntshim::FolderSyncBatch syncs(ntshim::FolderSyncBatch::Durability::kPerBatch);
  // What the file layer writes goes first to a folder of the run's own.
  const std::string work = loc + "/MigrationWork";
  if (!openWorkFolder(work)) {
    reportWriteFailure(work, work, errno != 0 ? errno : EIO);
    result = -1;
  }
  Layout layout = detectOldLayout(oldRoot, loc, result);
  const MigrationPaths& p = layout.paths;
  {
    MigrationPlan plan(p);
    if (layout.kind == 1) {
      if (layout.homesUsable && !isFolder(layout.oldHomeData)) {
        // The users' settings are still carried over; only their old homes are not.
        KvtMessage missing("KVT7043");
        KVTString folder = shownName(layout.oldHomeData).c_str();
        missing.addParm(folder, 255);
        reportMessage(missing, "KVT7043");
        if (!quietMode) std::printf("KVTMIGR: The old homes folder \"%s\" was not found.\n",
                                    shownName(layout.oldHomeData).c_str());
      }
      plan.buildUserList();
      const OldFolders old{CaselessIndex(layout.oldUserData),
                           CaselessIndex(layout.homesUsable ? layout.oldHomeData : "")};
      if (!old.users.listed() || !old.homes.listed()) result = -1;  // named
      // The system's scope first: its lists, its copy and its steps. Then one user at
      // a time, from the copy of the old folders to the work folders' removal, so that
      // the run holds one user's work however many users there are. The steps' lists
      // are built from the work copies; everything else the copies hold is carried into
      // the new tree by the record's rule, and the steps then carry their own files by
      // the same rule. A copy that failed left no part of a file: the steps convert
      // what is there, and the run ends as failed.
      // The work folders go whatever happened, an exception that stops the run included.
      try {
        guarded("the system's settings", [&] {
          plan.buildSystemLists();
          const StepPaths steps = stepPaths(plan, p, {});
          copyInto(layout.workBase + "/SysDef", p.newUserBase + "SysDef", systemCopy(p, &steps), result);
          plan.runConversionSteps();
        }, result);
        plan.clearLists();
        removeWorkFolder(p.newUserBase + "SysDef/TLB", result);
        for (const std::string& user : plan.getUserList()) {
          // The list elements the steps make (terminal catalogues, startup variables)
          // outlive their lists until freed: what one user's steps made goes with them.
          const KVTNoKeyElement* const mark = KVTNoKeyElement::allElements;
          guarded("the user " + user, [&] {
            copyUserToWork(layout, old, user, result);
            plan.buildUserLists(user.c_str());
            const StepPaths steps = stepPaths(plan, p, {user});
            carryUser(layout, steps, user, result);
            plan.runConversionSteps();
          }, result);
          plan.clearLists();
          KVTNoKeyElement::cleanUpSince(mark);
          const std::string workUser = layout.workBase + "/users/" + user, workHome = layout.workBase + "/home/" + user;
          removeWorkFolder(workUser, result);
          removeWorkFolder(workHome, result);
          forgetWorkOrigin(workUser);
          forgetWorkOrigin(workHome);
          removeWorkFolder(p.newUserBase + "users/" + user + "/TLB", result);
          removeWorkFolder(p.newHomeBase + user + "/TLB", result);
          ntshim::forgetAccountLookups();  // the next user's are others
        }
        nameHomesLeft(plan, old);
        if (createEmptyFile(p.newConfigs + "/defaults.dft", TreeAccess{}, p.newUserBase) != 0) result = -1;  // reported
      } catch (...) {
        int ignored = 0;  // the run is stopped and says so; a folder that stays is named
        removeWorkFolder(layout.workBase, ignored);
        removeWorkFolder(p.oldConfigs, ignored);
        throw;
      }
      // The work folders go whatever happened.
      removeWorkFolder(layout.workBase, result);
      removeWorkFolder(p.oldConfigs, result);
    } else {
      if (!inPlace) {
        copyInto(findCaseless(p.oldProdBase, "configs"), p.newProdBase + "configs", systemCopy(p), result);
        for (const char* part : {"SysDef", "groups"})
          copyInto(findCaseless(p.oldUserBase, part), p.newUserBase + part, systemCopy(p), result);
      }
      plan.buildUserList();
      const OldFolders old{CaselessIndex(inPlace ? "" : p.oldUsersDir), CaselessIndex(inPlace ? "" : p.oldHomeBase)};
      if (!old.users.listed() || !old.homes.listed()) result = -1;  // named
      for (const std::string& user : plan.getUserList()) {
        guarded("the user " + user, [&] {
          if (!inPlace) {
            copyInto(old.users.find(user), p.newUserBase + "users/" + user, userCopy(p, user, true), result);
            copyInto(old.homes.find(user), p.newHomeBase + user, userCopy(p, user, false), result);
          } else {
            if (setDirectoryAcl(p.newUserBase + "users/" + user, user, 1) != 0) result = -1;
            if (setDirectoryAcl(p.newHomeBase + user, user, 0) != 0) result = -1;
          }
        }, result);
        ntshim::forgetAccountLookups();  // the next user's are others
      }
      if (!inPlace) nameHomesLeft(plan, old);
      if (!underSettingsLock(p.newUserBase, p.newConfigs + "/defaults.kvt", [&] { rewriteLocaleLine(p.newProdBase + "configs", result); })) result = -1;
    }
    // The run's end is noted only once all it wrote is on disk: a run that stops
    // before (killed, a power failure, a failed sync) is taken as cut short by the next.
    // A run that ended without completing says so, and leaves the memory of a run cut
    // short before it as it found it.
    if (!closeWorkFolder()) removeWorkFolder(work, result);  // names it
    bool done = plan.getStatus() == 1 && result == 0 && leftAloneCount == 0;
    if (const int err = syncs.flush()) {
      reportWriteFailure(loc, loc, err);
      result = -1;
      done = false;
    } else if (!migration_record::noteEnd(done)) {
      recordFailed();
      result = -1;
      done = false;
    }
    migration_record::close();
    report(done ? "KVT7050" : "KVT7049");
    if (done) gOutcome = Outcome::kDone;
  }
}
}  // namespace migration_run
