#include "migration/kvtmigr.h"

#include <fcntl.h>
#include <signal.h>
#include <strings.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <exception>
#include <string>
#include <vector>

#include "foundation/kvt_exports.h"
#include "foundation/kvt_factory.h"
#include "foundation/kvt_file.h"
#include "foundation/kvt_lang.h"
#include "foundation/kvt_message.h"
#include "foundation/kvt_platform_utils.h"
#include "foundation/kvt_string.h"
#include "migration/held_file.h"
#include "migration/migration_plan.h"
#include "migration/migration_trace.h"
#include "migration/write_record.h"
#include "ntshim/acl/file_acl.h"
#include "ntshim/files/pending_file.h"
#include "ntshim/registry/registry.h"
#include "programs/cgi_entry/cgi_entry.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kProgramId = "ZRBKMIMP";
// The registry value naming the old tree's homes folder (the "\users\" folder of the
// old user data's drive); without it the folder "users" beside the old root.
constexpr const char* kOldHomesValue = "OldHomesFolder";
// The run's lock, a file of the install folder only root can open.
constexpr const char* kLockName = "MigrationLock";

constexpr const char* kUsage =
    "Usage: kvtmigr [--take-old] [OLD-ROOT] [install]\n"
    "Converts the settings and user trees of the previous release into this installation.\n"
    "  OLD-ROOT    the previous release's folder (default: the installation itself)\n"
    "  install     quiet: only the event log tells what happened\n"
    "  --take-old  replace with the previous release's version also the files changed\n"
    "              since a migration wrote them, or saved on the pages before the first\n"
    "              (without it they are kept and named)\n"
    "  --help      this text\n"
    "Exit status: 0 when the migration completed or there was nothing to migrate, 1 when\n"
    "it failed, 2 for a command line it does not take.\n";

// How the last run ended, for the command's exit status.
enum class Outcome { kDone, kFailed, kUsage };
Outcome gOutcome = Outcome::kFailed;
bool gTakeOld = false;

std::string stripSeparator(std::string path) {
  if (!path.empty() && (path.back() == '\\' || path.back() == '/') && path.size() > 1) path.pop_back();
  return path;
}

std::string slashes(std::string path) {
  for (char& c : path)
    if (c == '\\') c = '/';
  return path;
}

void report(const char* id) {
  KvtMessage message{KvtMessageId(id)};
  reportMessage(message, id);
}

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

bool exists(const std::string& path) {
  if (path.empty()) return false;
  const auto [folderPath, name] = tree_access::splitLast(path);
  tree_access::Refusal refusal;
  const tree_access::Fd folder = tree_access::openFolder(folderPath, refusal);
  struct stat st {};
  return folder.valid() && ::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

bool isFolder(const std::string& path) {
  if (path.empty()) return false;
  tree_access::Refusal refusal;
  return tree_access::openFolder(path, refusal).valid();
}

// What the program start-up changes in the calling process and must give back when
// the installer loaded the library: standard output (the start-up gives it a buffer of
// the library's own, which goes when the installer unloads the library), the working
// folder and the signal handlers (code of the library too). Standard output's buffer
// can only be chosen before the stream's first output, so the caller's stream is never
// touched: the run writes through a stream of its own on the same descriptor, which
// stands in for standard output while the run lasts.
class CallerState {
 public:
  CallerState() {
    std::fflush(stdout);
    caller_ = stdout;
    const int fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    own_ = fd >= 0 ? ::fdopen(fd, "w") : nullptr;
    if (own_ != nullptr) stdout = own_;
    else if (fd >= 0) ::close(fd);
    folder_ = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, nullptr, &handlers_[sig]);
  }
  ~CallerState() {
    for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &handlers_[sig], nullptr);
    if (folder_ >= 0) {
      if (::fchdir(folder_) != 0) { /* the caller's folder has gone: nothing to return to */ }
      ::close(folder_);
    }
    if (own_ != nullptr) {
      // What the run wrote reaches the descriptor before the caller's stream goes on;
      // a failed write here has no one left to tell.
      if (std::fclose(own_) != 0) { /* standard output is gone */ }
      stdout = caller_;
    }
  }
  CallerState(const CallerState&) = delete;
  CallerState& operator=(const CallerState&) = delete;

 private:
  FILE* caller_ = nullptr;
  FILE* own_ = nullptr;
  int folder_ = -1;
  struct sigaction handlers_[NSIG] = {};
};

}  // namespace

CaselessIndex::CaselessIndex(const std::string& folder) : folder_(stripSeparator(folder)) {
  tree_access::Refusal refusal;
  tree_access::Fd at = tree_access::openFolder(folder_, refusal);
  std::vector<std::string> names;
  // A folder that cannot be listed (or only in part) indexes what was read: a name not
  // found is then taken as written, as for a folder that is not there.
  if (at.valid()) (void)tree_access::listNames(at.get(), names);
  for (std::string& name : names) byFolded_[foldedName(name)].push_back(std::move(name));
}

std::string CaselessIndex::find(const std::string& name, bool* clash) const {
  const auto found = byFolded_.find(foldedName(name));
  if (found == byFolded_.end()) return folder_ + "/" + name;
  if (found->second.size() > 1) {
    for (const std::string& twin : found->second) reportLeftAlone(folder_ + "/" + twin, EEXIST);
    if (clash != nullptr) *clash = true;
    return folder_ + "/" + name;
  }
  return folder_ + "/" + found->second.front();
}

std::string findCaseless(const std::string& base, const std::string& relative, bool* clash) {
  tree_access::Refusal refusal;
  tree_access::Fd at = tree_access::openFolder(base, refusal);
  std::string path = stripSeparator(base);
  bool matching = at.valid();
  const std::string parts = slashes(relative);
  for (std::size_t begin = 0; begin <= parts.size();) {
    std::size_t end = parts.find('/', begin);
    if (end == std::string::npos) end = parts.size();
    std::string name = parts.substr(begin, end - begin);
    begin = end + 1;
    if (name.empty()) continue;
    if (matching) {
      const std::string found = tree_access::caselessName(at.get(), name, refusal);
      if (refusal.error == EEXIST) {
        std::vector<std::string> names;
        // Only names the twins in the report; the clash is reported whatever it reads.
        (void)tree_access::listNames(at.get(), names);
        for (const std::string& twin : names)
          if (::strcasecmp(twin.c_str(), name.c_str()) == 0) reportLeftAlone(path + "/" + twin, EEXIST);
        if (clash != nullptr) *clash = true;
      }
      if (found.empty()) {
        matching = false;
      } else {
        name = found;
        tree_access::Fd next = tree_access::openEntry(at.get(), name, O_RDONLY | O_DIRECTORY, refusal);
        matching = next.valid();
        if (matching) at = std::move(next);
      }
    }
    path += (path.empty() || path.back() != '/' ? "/" : "") + name;
  }
  return path;
}

namespace {

struct Layout {
  int kind = 1;
  MigrationPaths paths;
  std::string oldUserData, oldHomeData;
  bool homesUsable = true;
  std::string workBase;  // layout 1: the old user data as copied into the install
};

// The old users' folders and homes of layout 1, each folder listed once.
struct OldFolders {
  CaselessIndex users, homes;
};

// A path as the administrator gave it, resolved once: links in it are theirs, and a
// relative path means what it meant where the command was typed. As given when it
// cannot be resolved.
std::string resolved(const std::string& path) {
  if (path.empty()) return path;
  char* full = ::realpath(path.c_str(), nullptr);
  if (full == nullptr) return path;
  std::string out = full;
  std::free(full);
  return out;
}

// Copies an old folder into the new tree (or a work folder); a failure sets result.
void copyInto(const std::string& source, const std::string& destination, const CopyRules& rules,
              int& result) {
  if (copyTree(source, destination, rules) == 0) result = -1;  // each file reported
}

CopyRules systemCopy(const std::string& user = "") { return CopyRules{TreeAccess{}, false, true, user}; }
// A work copy of old files: root's alone until each file lands with its own list.
CopyRules workCopy(const std::string& user = "") {
  return CopyRules{TreeAccess{"", false, true}, false, true, user};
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
    if (!holdFolder(homes)) { /* a missing homes folder is named below, and the run goes on */ }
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
  if (!clash) copyInto(sysDef, layout.workBase + "/SysDef", workCopy(), result);
  clash = false;
  const std::string configs = findCaseless(oldRoot, "configs", &clash);
  if (!clash) copyInto(configs, loc + "/OldConfigs", workCopy(), result);
  p.oldConfigs = loc + "/OldConfigs";
  return layout;
}

// Copies one user's old folder and home into the work folder, root's alone, where the
// conversion steps read them: every home gets its Login folder, with what the user
// folder held in it.
void copyUserToWork(const Layout& layout, const OldFolders& old, const std::string& user, int& result) {
  const MigrationPaths& p = layout.paths;
  const std::string workUser = p.oldUserBase + "users/" + user, workHome = p.oldHomeBase + user;
  bool clash = false;
  const std::string oldUser = old.users.find(user, &clash);
  if (!clash) copyInto(oldUser, workUser, workCopy(user), result);
  clash = !layout.homesUsable;
  const std::string oldHome = layout.homesUsable ? old.homes.find(user, &clash) : "";
  if (!clash) copyInto(oldHome, workHome, workCopy(user), result);
  copyInto(workUser + "/Login", workHome + "/Login", workCopy(user), result);
  removeWorkFolder(workUser + "/Login", result);
  removeFile(workHome + "/NAV/preferences");
}

// What the carry-over copies leave to the conversion steps: every file a step reads or
// writes, and the old browser's folder and file of each scope, which the steps convert
// or drop, so that nothing intermediate ever stands in a user's folder.
StepPaths stepPaths(MigrationPlan& plan, const MigrationPaths& p) {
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
  for (const KVTString& u : plan.getUserList()) {
    const std::string user = static_cast<const char*>(u);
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
  CopyRules toUser{TreeAccess{user, true}, true, true, user, &steps};
  CopyRules toHome{TreeAccess{user, false}, true, true, user, &steps};
  copyInto(workUser, userDir, toUser, result);
  copyInto(workHome, homeDir, toHome, result);
  // A Login folder in the user's folder of the new tree goes to the home as well.
  const std::string login = userDir + "/Login";
  if (isFolder(login)) {
    CopyRules own{TreeAccess{user, false}, true, true, user};
    own.ownSourceOnly = true;  // the user's own folder: another user's file moved there stays
    const int named = leftAloneCount;
    if (copyTree(login, homeDir + "/Login", own) == 1 && leftAloneCount == named)
      removeWorkFolder(login, result);
  } else if (deleteTree(login) != 1) {
    result = -1;  // names a link there
  }
}

// Sets the terminals' language line of configs/defaults.kvt, read and written through
// the folder without following a link.
void rewriteLocaleLine(const std::string& configs, int& result) {
  error_code_struct status{};
  status.bytesProvided = 1040;
  KVTString id = getLangIdFromPlatform("*SYSVAL", status, "");
  int rc = 0;
  const std::string language = static_cast<char*>(KVTLang::getTLNLVFromServer(id, rc));
  const std::string path = configs + "/defaults.kvt";
  HeldFile held = holdSource(path.c_str());
  if (!held.valid()) {
    if (!held.refused) reportWriteFailure(path, path, ENOENT);
    result = -1;
    return;
  }
  struct stat st {};
  if (::fstat(held.file.get(), &st) != 0) {
    reportWriteFailure(path, path, errno);
    result = -1;
    return;
  }
  if (st.st_nlink > 1) {
    reportLeftAlone(path, EMLINK);
    return;
  }
  namespace record = migration_record;
  // A file the runs did not write (nor the product ship) is kept as it stands, unread.
  if (!record::mayReplace(path, held.file.get())) {
    record::reportKept(path);
    return;
  }
  std::string text;
  if (!readAll(held.file.get(), text)) {
    reportWriteFailure(path, path, errno);
    result = -1;
    return;
  }
  std::string out;
  for (std::size_t begin = 0; begin < text.size();) {
    std::size_t end = text.find('\n', begin);
    const bool ended = end != std::string::npos;
    if (!ended) end = text.size();
    std::string line = text.substr(begin, end - begin);
    if (line.compare(0, 24, "set unit-initial-locale=") == 0)
      line = "set unit-initial-locale=\"" + language + "\"";
    out += line;
    if (ended) out += '\n';
    begin = end + 1;
  }
  if (out == text) return;  // nothing to change: nothing is written
  const record::Digest digest = record::digestOf(out);
  const off_t size = static_cast<off_t>(out.size());
  switch (record::verdictFor(path, held.file.get(), digest, size)) {
    case record::Verdict::kSame: return;
    case record::Verdict::kKeep: record::reportKept(path); return;
    case record::Verdict::kWrite: break;
  }
  int failed = record::willWrite(path, digest, size) ? 0 : (errno != 0 ? errno : EIO);
  if (failed == 0) failed = replaceEntry(held.folder.get(), held.name, held.file.get(), out);
  if (failed != 0) {
    reportWriteFailure(path, path, failed);
    result = -1;
  }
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

// The run proper, once the program has started; result as cleanup takes it.
void migrate(std::string oldRoot, const std::string& typedRoot, int& result) {
  std::string loc;
  tree_access::setBases({});
  tree_access::Fd locFolder = openLocation(loc);
  if (!locFolder.valid()) return;  // without the install folder every path would be built from nothing
  if (oldRoot.empty()) oldRoot = loc;
  // The folders given are opened once, as they stand, and everything below them is
  // reached from those descriptors, never through a link.
  tree_access::Refusal refusal;
  tree_access::Fd oldFolder = tree_access::openFolder(oldRoot, refusal);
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
      std::printf("KVTMIGR: Migration failed.\nThe migration path specified, \"%s\", is not a valid\n"
                  "Tessel Manager directory.\n", shownName(typedRoot).c_str());
      std::fflush(stdout);
      KvtMessage invalid("KVT7504");
      KVTString detail = ("the migration path specified, \"" + shownName(typedRoot) +
                          "\", is not a valid Tessel Manager directory")
                             .c_str();
      invalid.addParm(detail, 255);
      invalid.sendMsg();
      KvtMessage failed("KVT7049");
      failed.sendMsg();
    }
    return;
  }

  // One run at a time: two runs over one tree would each rewrite what the other is
  // reading. The lock goes with the process, however it ends, and only root can take
  // it: a user holding it would stop every migration.
  bool busy = false;
  const tree_access::Fd lock = takeRunLock(loc, busy);
  if (!lock.valid()) {
    if (busy) {
      if (!quietMode)
        std::printf("KVTMIGR: Another migration into \"%s\" is under way; this one changed nothing.\n",
                    shownName(loc).c_str());
    } else {
      const std::string at = loc + "/" + kLockName;
      reportWriteFailure(at, at, errno != 0 ? errno : EIO);
    }
    report("KVT7049");
    return;
  }
  // What the runs wrote, so that this one keeps what was changed since.
  const auto recordFailed = [&loc] {
    const std::string at = loc + "/MigrationRecord";
    reportWriteFailure(at, at, errno != 0 ? errno : EIO);
  };
  if (!migration_record::open(loc, gTakeOld)) {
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
      for (const KVTString& u : plan.getUserList()) copyUserToWork(layout, old, static_cast<const char*>(u), result);
      // The steps' lists are built from the work copies; everything else the copies
      // hold is carried into the new tree by the record's rule, and the steps then
      // carry their own files by the same rule.
      plan.buildLists();
      const StepPaths steps = stepPaths(plan, p);
      copyInto(layout.workBase + "/SysDef", p.newUserBase + "SysDef", CopyRules{TreeAccess{}, false, true, "", &steps},
               result);
      for (const KVTString& u : plan.getUserList()) carryUser(layout, steps, static_cast<const char*>(u), result);
      // A copy that failed left no part of a file: the steps convert what is there (a
      // file they find no source for stays as it is), and the run ends as failed.
      plan.runConversionSteps();
      if (const int err = createEmptyFile(p.newConfigs + "/defaults.dft", TreeAccess{})) {
        if (err != ELOOP) reportWriteFailure(p.newConfigs + "/defaults.dft", p.newConfigs + "/defaults.dft", err);
        result = -1;
      }
      // The work folders go whatever happened.
      removeWorkFolder(layout.workBase, result);
      removeWorkFolder(p.oldConfigs, result);
      removeWorkFolder(p.newUserBase + "SysDef/TLB", result);
      for (const KVTString& u : plan.getUserList()) {
        removeWorkFolder(p.newUserBase + "users/" + static_cast<const char*>(u) + "/TLB", result);
        removeWorkFolder(p.newHomeBase + static_cast<const char*>(u) + "/TLB", result);
      }
    } else {
      if (!inPlace) {
        copyInto(findCaseless(p.oldProdBase, "configs"), p.newProdBase + "configs", systemCopy(), result);
        for (const char* part : {"SysDef", "groups"})
          copyInto(findCaseless(p.oldUserBase, part), p.newUserBase + part, systemCopy(), result);
      }
      plan.buildUserList();
      const OldFolders old{CaselessIndex(inPlace ? "" : p.oldUsersDir), CaselessIndex(inPlace ? "" : p.oldHomeBase)};
      for (const KVTString& u : plan.getUserList()) {
        const std::string user = static_cast<const char*>(u);
        if (!inPlace) {
          copyInto(old.users.find(user), p.newUserBase + "users/" + user,
                   CopyRules{TreeAccess{user, true}, true, true, user}, result);
          copyInto(old.homes.find(user), p.newHomeBase + user,
                   CopyRules{TreeAccess{user, false}, true, true, user}, result);
        } else {
          if (setDirectoryAcl(p.newUserBase + "users/" + user, user, 1) != 0) result = -1;
          if (setDirectoryAcl(p.newHomeBase + user, user, 0) != 0) result = -1;
        }
      }
      rewriteLocaleLine(p.newProdBase + "configs", result);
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

// What escapes a run (no memory, a length past what a string holds) is reported and
// stops it; nothing crosses into the caller.
void reportStopped(const char* why) {
  if (!quietMode) std::printf("KVTMIGR: The migration stopped: %s.\n", why);
  std::fflush(stdout);
}

}  // namespace

int runMigration(int argc, char** argv) {
  KVT_TRACE_FUNCTION(kvtFunctionId(kTraceUnitMigrationDriver, 0x00));
  gOutcome = Outcome::kFailed;
  gTakeOld = false;
  // Options first (--help answers at once); then the old root and "install" as ever.
  std::vector<char*> args{argv[0]};
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      std::fflush(stdout);
      gOutcome = Outcome::kDone;
      return 1;
    }
    if (arg == "--take-old") {
      gTakeOld = true;
    } else if (arg.compare(0, 1, "-") == 0 || args.size() == 3) {
      std::fprintf(stderr, "kvtmigr: %s is not an option or argument it takes.\n%s",
                   shownName(arg).c_str(), kUsage);
      gOutcome = Outcome::kUsage;
      return 1;
    } else {
      args.push_back(argv[i]);
    }
  }
  argc = static_cast<int>(args.size());
  args.push_back(nullptr);
  argv = args.data();
  std::string oldRoot;
  if (argc == 2) {
    if (strcasecmp(argv[1], "install") == 0) quietMode = 1;
    else oldRoot = argv[1];
  } else if (argc == 3) {
    oldRoot = argv[1];
    if (strcasecmp(argv[2], "install") == 0) quietMode = 1;
  }
  const std::string typedRoot = slashes(stripSeparator(oldRoot));
  // Resolved before the start-up moves to the install's folder.
  oldRoot = stripSeparator(resolved(typedRoot));

  int result = startup(kProgramId, argc, argv);
  if (result != 0) {
    cleanup(kProgramId, result);
    return 1;
  }
  const char* stopped = nullptr;
  try {
    migrate(oldRoot, typedRoot, result);
  } catch (const std::exception& e) {
    stopped = e.what();
  } catch (...) {
    stopped = "an unexpected error";
  }
  if (stopped != nullptr) {
    if (!closeWorkFolder()) { /* the next run removes what is left of it first */ }
    result = -1;
    reportStopped(stopped);
    try {
      KvtMessage message("KVT7504");
      KVTString detail = stopped;
      message.addParm(detail, 255);
      reportMessage(message, "KVT7504");
      report("KVT7049");
    } catch (...) {
      // Not even the message could be made: the text above is all that is said.
    }
  }
  cleanup(kProgramId, result);
  return stopped == nullptr ? 1 : 0;
}

namespace {

// Runs the migration for an entry point: nothing thrown crosses into the installer.
int guardedRun(int argc, char** argv) {
  try {
    return runMigration(argc, argv);
  } catch (const std::exception& e) {
    reportStopped(e.what());
  } catch (...) {
    reportStopped("an unexpected error");
  }
  return 0;
}

}  // namespace

extern "C" int MainDLLEntry(const char* oldPath) {
  CallerState caller;
  try {
    char name[] = "kvtmigr.exe";
    std::string path = oldPath != nullptr ? oldPath : "";
    std::vector<char> buffer(path.begin(), path.end());
    buffer.push_back('\0');
    char* argv[] = {name, buffer.data(), nullptr};
    return guardedRun(path.empty() ? 1 : 2, argv);
  } catch (const std::exception& e) {
    reportStopped(e.what());
  }
  return 0;
}

extern "C" int MainEXEEntry(int argc, char** argv) {
  CallerState caller;
  return guardedRun(argc, argv);
}

int migrationCommand(int argc, char** argv) {
  gOutcome = Outcome::kFailed;
  if (MainEXEEntry(argc, argv) != 1) return 1;
  return gOutcome == Outcome::kDone ? 0 : gOutcome == Outcome::kUsage ? 2 : 1;
}
