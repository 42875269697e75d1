// The old tree's layout, and the copies that carry its folders into the new tree
// (migration_run.h).
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/kvt_exports.h"
#include "foundation/kvt_message.h"
#include "ntshim/accounts/accounts.h"
#include "migration/kvtmigr.h"
#include "migration/migration_plan.h"
#include "migration/migration_run.h"
#include "migration/migration_trace.h"
#include "ntshim/door/tree_access.h"
#include "ntshim/bypath/within_folder.h"
#include "ntshim/registry/registry.h"

namespace fs = std::filesystem;

namespace migration_run {
namespace {

// The registry value naming the old tree's homes folder (the "\users\" folder of the
// old user data's drive); without it the folder "users" beside the old root.
constexpr const char* kOldHomesValue = "OldHomesFolder";

// A work copy of old files: root's alone until each file lands with its own list. It
// takes no settings lock: no page reads or writes the work folders, and each file
// lands in the settings by a copy or step that holds the lock.
CopyRules workCopy(const std::string& user = "") {
  CopyRules rules;
  rules.access.rootOnly = true;
  rules.access.withUsersGroup = false;
  rules.namesOf = user;
  return rules;
}

// Opens a folder the administrator named once and holds it as a base: everything
// below it is reached from that descriptor. False when it cannot be opened.
bool holdFolder(const std::string& path) {
  tree_access::Refusal refusal;
  tree_access::Fd folder = tree_access::openFolder(path, refusal);
  if (!folder.valid()) return false;
  tree_access::holdBase(path, std::move(folder));
  return true;
}

}  // namespace

// Copies an old folder into the new tree (or a work folder); a failure sets result.
void copyInto(const std::string& source, const std::string& destination, const CopyRules& rules,
              int& result) {
  if (diskFull()) {
    result = -1;  // said once, where it happened: nothing more is copied
    return;
  }
  if (copyTree(source, destination, rules) == 0) result = -1;  // each file reported
}

CopyRules systemCopy(const MigrationPaths& p, const StepPaths* steps) {
  CopyRules rules;
  rules.settings = p.newUserBase;
  rules.steps = steps;
  return rules;
}

CopyRules userCopy(const MigrationPaths& p, const std::string& user, bool withUsersGroup, const StepPaths* steps) {
  CopyRules rules = systemCopy(p, steps);
  rules.access = TreeAccess{user, withUsersGroup};
  rules.ownersList = true;
  rules.namesOf = user;
  return rules;
}


// Removes a work folder of the run, whatever happened: one that stays is named, and
// the run ends as failed.
void removeWorkFolder(const std::string& path, int& result) {
  if (deleteTree(path) == 1) return;
  char buffer[256];
  reportNamed(path, std::string("could not be removed (") + ::strerror_r(errno, buffer, sizeof buffer) +
                        "): remove it before the next run");
  result = -1;
}

Layout detectOldLayout(const std::string& oldRoot, const std::string& loc, int& result) {
  Layout layout;
  MigrationPaths& p = layout.paths;
  p.newProdBase = loc + "/prodbase/";
  p.newUserBase = loc + "/userbase/";
  p.newHomeBase = loc + "/userbase/home/";
  if (exists(findCaseless(oldRoot, "userbase/ntr3migr.txt"))) {
    layout.kind = 2;
    p.oldProdBase = findCaseless(oldRoot, "ProdBase") + "/";
    p.oldUserBase = findCaseless(oldRoot, "UserBase") + "/";
    p.oldHomeBase = findCaseless(oldRoot, "UserBase/home") + "/";
    p.oldUsersDir = findCaseless(oldRoot, "UserBase/users");
    std::strcpy(STAGE1_USER_ADMIN_STARTUP, "");
    std::strcpy(STAGE1_PROD_SHIPPED_STARTUP, "");
    return layout;
  }
  std::snprintf(STAGE1_USER_ADMIN_STARTUP, 1024, "%s", "/tessel/UserData/SysDef/startup.kvt");
  std::snprintf(STAGE1_PROD_SHIPPED_STARTUP, 1024, "%s", "/tessel/ProdData/SysDef/startup.kvt");
  layout.oldUserData = findCaseless(oldRoot, "UserData") + "/";
  std::string homes;
  if (ntshim::regQueryString(ntshim::kProductKey, kOldHomesValue, homes) == ntshim::kRegOk && !homes.empty()) {
    // Named by the administrator: taken as given, a link in it too.
    homes = stripSeparator(resolved(slashes(homes)));
    (void)holdFolder(homes);  // a missing homes folder is named below, and the run goes on
  } else {
    // The folder beside the old root is the old tree's own: opened once, without
    // following a link there (which is named, and the homes are then not carried
    // over), and walked from that descriptor whatever is put at its name meanwhile.
    const std::string parent = fs::path(oldRoot).parent_path().string();
    tree_access::Refusal refusal;
    const tree_access::Fd above = tree_access::openFolder(parent, refusal);
    const std::string name = above.valid() ? tree_access::caselessName(above.get(), "users", refusal) : "";
    homes = tree_access::joinPath(parent, name.empty() ? "users" : name);
    tree_access::Fd folder;
    if (!name.empty()) folder = tree_access::openEntry(above.get(), name, O_RDONLY | O_DIRECTORY, refusal);
    if (folder.valid()) {
      tree_access::holdBase(homes, std::move(folder));
    } else if (refusal.error == ELOOP || refusal.error == ENXIO || refusal.error == EEXIST) {
      reportLeftAlone(refusal.error == EEXIST ? tree_access::joinPath(parent, "users") : homes, refusal.error);
      layout.homesUsable = false;
    }
  }
  layout.oldHomeData = homes + "/";
  p.oldProdBase = findCaseless(oldRoot, "ProdData") + "/";
  p.oldUsersDir = layout.oldUserData;
  p.newRoot = loc + "/";
  p.newConfigs = loc + "/prodbase/configs";
  // The old system defaults, users' folders and homes are converted from copies in a
  // work folder of the install, and the terminal files from a copy in OldConfigs: a
  // file of the new tree is replaced only by its converted successor.
  layout.workBase = loc + "/OldUserBase";
  removeWorkFolder(layout.workBase, result);
  removeWorkFolder(loc + "/OldConfigs", result);
  p.oldUserBase = layout.workBase + "/";
  p.oldHomeBase = layout.workBase + "/home/";
  bool clash = false;
  const std::string sysDef = findCaseless(layout.oldUserData, "SysDef", &clash);
  noteWorkOrigin(layout.workBase + "/SysDef", sysDef);
  if (!clash) copyInto(sysDef, layout.workBase + "/SysDef", workCopy(), result);
  clash = false;
  const std::string configs = findCaseless(oldRoot, "configs", &clash);
  noteWorkOrigin(loc + "/OldConfigs", configs);
  if (!clash) copyInto(configs, loc + "/OldConfigs", workCopy(), result);
  p.oldConfigs = loc + "/OldConfigs";
  return layout;
}

namespace {
// The user folder's Login files go to the home's Login, over the home's own of the same
// name: each is named by the old file it came from, and a home's file it takes the
// place of is named as not carried (a warning).
void noteLoginOrigins(const std::string& workLogin, const std::string& homeLogin, const std::string& oldLogin) {
  tree_access::Refusal refusal;
  const tree_access::Fd folder = tree_access::openFolder(workLogin, refusal);
  std::vector<std::string> names;
  if (!folder.valid() || !tree_access::listNames(folder.get(), names)) return;  // the copy names what it cannot read
  for (const std::string& name : names) {
    struct stat st {};
    if (!isCarriedName(name) || bypath::statIn(folder.get(), name.c_str(), &st) != 0) continue;
    const std::string there = homeLogin + "/" + name, from = findCaseless(oldLogin, name);
    if (S_ISDIR(st.st_mode)) {
      noteLoginOrigins(workLogin + "/" + name, there, from);
      continue;
    }
    if (!S_ISREG(st.st_mode)) continue;
    if (exists(there) && !isFolder(there))
      reportNotCarried(originOf(there), "was not carried over: the user's settings folder holds a file of the same "
                                        "name, " + shownName(from) + ", which was carried to the home in its place");
    noteWorkOrigin(there, from);
  }
}
}  // namespace

// Copies one user's old folder and home into the work folder, root's alone, where the
// conversion steps read them: every home gets its Login folder, with what the user
// folder held in it.
void copyUserToWork(const Layout& layout, const OldFolders& old, const std::string& user, int& result) {
  const MigrationPaths& p = layout.paths;
  const std::string workUser = p.oldUserBase + "users/" + user, workHome = p.oldHomeBase + user;
  bool clash = false;
  const std::string oldUser = old.users.find(user, &clash);
  noteWorkOrigin(workUser, oldUser);
  if (!clash) copyInto(oldUser, workUser, workCopy(user), result);
  clash = !layout.homesUsable;
  const std::string oldHome = layout.homesUsable ? old.homes.find(user, &clash) : "";
  if (!oldHome.empty()) noteWorkOrigin(workHome, oldHome);
  if (!clash) copyInto(oldHome, workHome, workCopy(user), result);
  // A home without a Login folder gets the user folder's whole.
  const std::string oldLogin = findCaseless(oldUser, "Login");
  if (!isFolder(workHome + "/Login")) noteWorkOrigin(workHome + "/Login", oldLogin);
  noteLoginOrigins(workUser + "/Login", workHome + "/Login", oldLogin);
  copyInto(workUser + "/Login", workHome + "/Login", workCopy(user), result);
  removeWorkFolder(workUser + "/Login", result);
  removeFile(workHome + "/NAV/preferences");
}

void nameHomesLeft(MigrationPlan& plan, const OldFolders& old) {
  // The carried users by the name their homes were looked up by: a home whose name
  // folds to none of them was carried by no one.
  std::vector<std::string> carried;
  carried.reserve(plan.getUserList().size());
  for (const std::string& user : plan.getUserList()) carried.push_back(foldedName(user));
  std::sort(carried.begin(), carried.end());
  std::size_t asked = 0;
  for (const std::string& name : old.homes.names()) {
    if (std::binary_search(carried.begin(), carried.end(), foldedName(name))) continue;
    if (++asked % 256 == 0) ntshim::forgetAccountLookups();
    const std::string path = old.homes.folder() + "/" + name;
    const std::vector<ntshim::AccountInfo> members = plan.usersSpelt(name);
    std::string why;
    if (members.size() == 1)
      why = "is the home of \"" + shownName(members.front().name) +
            "\", whose settings folder in UserData is missing or was not carried over: the home was not carried "
            "over (copy it by hand, or give the user a folder in UserData and run the migration again)";
    else if (members.empty())
      why = plan.whyNoMember(name, "home");
    else
      why = "spells the names of more than one member of the product's groups but for letter case: the home was "
            "not carried over";
    reportNotCarried(path, why);
  }
  ntshim::forgetAccountLookups();
}

void guarded(const std::string& part, const std::function<void()>& run, int& result) {
  std::string why;
  try {
    run();
    return;
  } catch (const std::bad_alloc&) {
    why = "there was not enough memory";
  } catch (const std::exception& e) {
    why = e.what();
  } catch (...) {
    why = "an error of a kind the program does not know";
  }
  result = -1;
  KvtMessage message("KVT7504");
  KVTString detail =
      ("the migration of " + shownName(part) + " stopped (" + shownName(why) + "); the run went on with the rest")
          .c_str();
  message.addParm(detail, 255);
  reportMessage(message, "KVT7504");
}

// What the carry-over copies leave to the conversion steps: every file a step reads or
// writes, and the old browser's folder and file of each scope, which the steps convert
// or drop, so that nothing intermediate ever stands in a user's folder.
StepPaths stepPaths(MigrationPlan& plan, const MigrationPaths& p, const std::vector<std::string>& users) {
  StepPaths steps;
  for (MigrationPlan::FileList* list : {&plan.prefList, &plan.desktopList, &plan.emulatorList, &plan.startupList,
                                        &plan.termList, &plan.miscList, &plan.bookmarkList, &plan.tluTermList})
    for (MigrationFileEntry& entry : *list) {
      steps.files.insert(plainPath(static_cast<char*>(entry.getSourcePath())));
      if (entry.getDestinationPath().length() > 0)
        steps.files.insert(plainPath(static_cast<char*>(entry.getDestinationPath())));
    }
  steps.files.insert(plainPath(p.newUserBase + "SysDef/envvars.kvt"));
  steps.never.insert(plainPath(p.newUserBase + "SysDef/TLB"));
  for (const std::string& user : users) {
    steps.files.insert(plainPath(p.newUserBase + "users/" + user + "/envvars.kvt"));
    steps.never.insert(plainPath(p.newUserBase + "users/" + user + "/TLB"));
    steps.never.insert(plainPath(p.newHomeBase + user + "/TLB"));
    steps.never.insert(plainPath(p.newHomeBase + user + "/.organization"));
  }
  return steps;
}

// Carries one user's work copies into the new tree: every file no step carries, each
// by the record's one rule (written where missing or as a run wrote it, kept and named
// where changed since, taken with --take-old).
void carryUser(const Layout& layout, const StepPaths& steps, const std::string& user, int& result) {
  const MigrationPaths& p = layout.paths;
  const std::string workUser = p.oldUserBase + "users/" + user, workHome = p.oldHomeBase + user;
  const std::string userDir = p.newUserBase + "users/" + user, homeDir = p.newHomeBase + user;
  copyInto(workUser, userDir, userCopy(p, user, true, &steps), result);
  copyInto(workHome, homeDir, userCopy(p, user, false, &steps), result);
  // A Login folder in the user's folder of the new tree goes to the home as well.
  const std::string login = userDir + "/Login";
  if (isFolder(login)) {
    CopyRules own = userCopy(p, user, false);
    own.ownSourceOnly = true;  // the user's own folder: another user's file moved there stays
    const int named = leftAloneCount;
    if (copyTree(login, homeDir + "/Login", own) == 1 && leftAloneCount == named)
      removeWorkFolder(login, result);
  } else if (deleteTree(login) != 1) {
    result = -1;  // names a link there
  }
}
}  // namespace migration_run
