#include "migration/kvtmigr.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio_ext.h>
#include <strings.h>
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
#include "ntshim/file_acl.h"
#include "ntshim/pending_file.h"
#include "ntshim/registry.h"
#include "programs/startup/kvt_startup.h"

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
// the installer loaded the library: standard output's buffer (the start-up sets it to
// storage of the library's own, which goes when the installer unloads the library),
// the working folder and the signal handlers (code of the library too).
class CallerState {
 public:
  CallerState() {
    std::fflush(stdout);
    if (__fbufsize(stdout) == 1) outputMode_ = _IONBF;
    else if (__flbf(stdout) != 0 || (__fbufsize(stdout) == 0 && ::isatty(STDOUT_FILENO)))
      outputMode_ = _IOLBF;
    folder_ = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, nullptr, &handlers_[sig]);
  }
  ~CallerState() {
    for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &handlers_[sig], nullptr);
    if (folder_ >= 0) {
      if (::fchdir(folder_) != 0) { /* the caller's folder has gone: nothing to return to */ }
      ::close(folder_);
    }
    std::fflush(stdout);
    // A buffer from the heap outlives the library; stdio never frees a buffer it was
    // given, so it stays with standard output for the rest of the process. Each later
    // run of the loaded library gives the same one back.
    static char* const given = static_cast<char*>(std::malloc(BUFSIZ));
    char* buffer = outputMode_ == _IONBF ? nullptr : given;
    std::setvbuf(stdout, buffer, buffer != nullptr ? outputMode_ : _IONBF, buffer != nullptr ? BUFSIZ : 0);
  }
  CallerState(const CallerState&) = delete;
  CallerState& operator=(const CallerState&) = delete;

 private:
  int outputMode_ = _IOFBF;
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
  } else {
    // The folder beside the old root is the old tree's own: a link there is not
    // followed, and the homes are then not carried over.
    homes = findCaseless(fs::path(oldRoot).parent_path().string(), "users");
    struct stat st {};
    if (::lstat(homes.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      reportLeftAlone(homes, ELOOP);
      layout.homesUsable = false;
    }
  }
  tree_access::setBases({loc, oldRoot, homes});
  layout.oldHomeData = homes + "/";
  p.oldProdBase = findCaseless(oldRoot, "ProdData") + "/";
  p.oldUsersDir = layout.oldUserData;
  p.newRoot = loc + "/";
  p.newConfigs = loc + "/prodbase/configs";
  // The old system defaults, users' folders and homes are converted from copies in a
  // work folder of the install, and the terminal files from a copy in OldConfigs: a
  // file of the new tree is replaced only by its converted successor.
  layout.workBase = loc + "/OldUserBase";
  deleteTree(layout.workBase);
  deleteTree(loc + "/OldConfigs");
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

// Carries one user's old folder and home over: copies of them in the work folder
// first, then into the new tree whatever is not there yet (the files the steps
// convert are replaced by their successors there, the rest stays as the new tree has
// it).
void carryUser(const Layout& layout, const OldFolders& old, const std::string& user, int& result) {
  const MigrationPaths& p = layout.paths;
  const std::string workUser = p.oldUserBase + "users/" + user, workHome = p.oldHomeBase + user;
  bool clash = false;
  const std::string oldUser = old.users.find(user, &clash);
  if (!clash) copyInto(oldUser, workUser, workCopy(user), result);
  clash = !layout.homesUsable;
  const std::string oldHome = layout.homesUsable ? old.homes.find(user, &clash) : "";
  if (!clash) copyInto(oldHome, workHome, workCopy(user), result);
  // Every home gets its Login folder, with what the user folder held in it.
  copyInto(workUser + "/Login", workHome + "/Login", workCopy(user), result);
  deleteTree(workUser + "/Login");
  removeFile(workHome + "/NAV/preferences");

  const std::string userDir = p.newUserBase + "users/" + user, homeDir = p.newHomeBase + user;
  copyInto(workUser, userDir, CopyRules{TreeAccess{user, true}, true, false, user}, result);
  copyInto(workHome, homeDir, CopyRules{TreeAccess{user, false}, true, false, user}, result);
  // A Login folder in the user's folder of the new tree goes to the home as well.
  const std::string login = userDir + "/Login";
  if (isFolder(login) && copyTree(login, homeDir + "/Login", CopyRules{TreeAccess{user, false}, true, true, user}) == 1)
    deleteTree(login);
  else if (!isFolder(login))
    deleteTree(login);  // names a link there
}

// Sets the terminals' language line of configs/defaults.kvt, read and written through
// the folder without following a link.
void rewriteLocaleLine(const std::string& configs, int& result) {
  error_code_struct record{};
  record.bytesProvided = 1040;
  KVTString id = getLangIdFromPlatform("*SYSVAL", record, "");
  int rc = 0;
  const std::string language = static_cast<char*>(KVTLang::getTLNLVFromServer(id, rc));
  const std::string path = configs + "/defaults.kvt";
  HeldFile held = holdSource(path.c_str());
  std::string text;
  struct stat st {};
  int err = held.valid() ? 0 : ENOENT;
  if (err == 0 && (!readAll(held.file.get(), text) || ::fstat(held.file.get(), &st) != 0)) err = errno;
  if (err == 0 && st.st_nlink > 1) {
    reportLeftAlone(path, EMLINK);
    return;
  }
  if (err != 0) {
    if (!held.refused) reportWriteFailure(path, path, err);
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
  if (int failed = replaceEntry(held.folder.get(), held.name, held.file.get(), out)) {
    reportWriteFailure(path, path, failed);
    result = -1;
  }
}

// The run proper, once the program has started; result as cleanup takes it.
void migrate(std::string oldRoot, const std::string& typedRoot, int& result) {
  std::string loc;
  const long regResult = ntshim::regQueryString(ntshim::kProductKey, "Location", loc);
  loc = slashes(stripSeparator(loc));
  if (regResult != ntshim::kRegOk || loc.empty()) {
    // Without the install location every path would be built from nothing.
    report("KVT7504");
    if (!quietMode) std::printf("KVTMIGR: The registry value \"Location\" is missing or empty.\n");
    return;
  }
  loc = stripSeparator(resolved(loc));
  if (oldRoot.empty()) oldRoot = loc;
  const bool inPlace = strcasecmp(oldRoot.c_str(), loc.c_str()) == 0;
  // The folders given are opened as they stand; nothing below them through a link.
  tree_access::setBases({loc, oldRoot});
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
    } else if (!quietMode) {
      std::printf("KVTMIGR: Migration failed.\nThe migration path specified, \"%s\", is not a valid\n"
                  "Tessel Manager directory.\n", shownName(typedRoot).c_str());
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
      copyInto(layout.workBase + "/SysDef", p.newUserBase + "SysDef", CopyRules{TreeAccess{}, false, false, ""},
               result);
      const OldFolders old{CaselessIndex(layout.oldUserData),
                           CaselessIndex(layout.homesUsable ? layout.oldHomeData : "")};
      for (const KVTString& u : plan.getUserList()) carryUser(layout, old, static_cast<char*>(u), result);
      // A copy that failed left no part of a file: the steps convert what is there (a
      // file they find no source for stays as it is), and the run ends as failed.
      plan.buildLists();
      plan.runConversionSteps();
      createEmptyFile(p.newConfigs + "/defaults.dft", TreeAccess{});
      // The work folders go whatever happened.
      deleteTree(layout.workBase);
      deleteTree(p.oldConfigs);
      deleteTree(p.newUserBase + "SysDef/TLB");
      for (const KVTString& u : plan.getUserList()) {
        deleteTree(p.newUserBase + "users/" + static_cast<char*>(u) + "/TLB");
        deleteTree(p.newHomeBase + static_cast<char*>(u) + "/TLB");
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
        const std::string user = static_cast<char*>(u);
        if (!inPlace) {
          copyInto(old.users.find(user), p.newUserBase + "users/" + user,
                   CopyRules{TreeAccess{user, true}, true, true, user}, result);
          copyInto(old.homes.find(user), p.newHomeBase + user,
                   CopyRules{TreeAccess{user, false}, true, true, user}, result);
        } else {
          setDirectoryAcl(p.newUserBase + "users/" + user, user, 1);
          setDirectoryAcl(p.newHomeBase + user, user, 0);
        }
      }
      rewriteLocaleLine(p.newProdBase + "configs", result);
    }
    // The run's end is noted only once all it wrote is on disk: a run that stops
    // before (killed, a power failure, a failed sync) is taken as cut short by the next.
    if (const int err = syncs.flush()) {
      reportWriteFailure(loc, loc, err);
      result = -1;
    } else if (!migration_record::noteEnd()) {
      recordFailed();
      result = -1;
    }
    migration_record::close();
    closeWorkFolder();
    const bool done = plan.getStatus() == 1 && result == 0 && leftAloneCount == 0;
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
    closeWorkFolder();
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
