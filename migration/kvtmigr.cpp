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
#include <fstream>
#include <string>
#include <vector>

#include "foundation/kvt_exports.h"
#include "foundation/kvt_factory.h"
#include "foundation/kvt_file.h"
#include "foundation/kvt_lang.h"
#include "foundation/kvt_message.h"
#include "foundation/kvt_platform_utils.h"
#include "foundation/kvt_string.h"
#include "migration/migration_plan.h"
#include "migration/migration_trace.h"
#include "ntshim/file_acl.h"
#include "ntshim/registry.h"
#include "programs/startup/kvt_startup.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kProgramId = "ZRBKMIMP";
// The registry value naming the old tree's homes folder (the "\users\" folder of the
// old user data's drive); without it the folder "users" beside the old root.
constexpr const char* kOldHomesValue = "OldHomesFolder";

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

void reportCopyFailure(int& result, int error) {
  report(error == ENOSPC ? "KVT7503" : "KVT7504");
  result = -1;
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

bool isFolder(const std::string& path) {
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
    // given, so it stays with standard output for the rest of the process.
    char* buffer = outputMode_ == _IONBF ? nullptr : static_cast<char*>(std::malloc(BUFSIZ));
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

std::string findCaseless(const std::string& base, const std::string& relative) {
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
      if (refusal.error == EEXIST) reportLeftAlone(path + "/" + name, EEXIST);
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
};

Layout detectOldLayout(const std::string& oldRoot, const std::string& loc) {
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
  if (ntshim::regQueryString(ntshim::kProductKey, kOldHomesValue, homes) != ntshim::kRegOk || homes.empty())
    homes = findCaseless(fs::path(oldRoot).parent_path().string(), "users");
  tree_access::setBases({loc, oldRoot, stripSeparator(slashes(homes))});
  layout.oldHomeData = stripSeparator(slashes(homes)) + "/";
  p.oldProdBase = findCaseless(oldRoot, "ProdData") + "/";
  p.oldUsersDir = layout.oldUserData;
  p.newRoot = loc + "/";
  p.newConfigs = loc + "/prodbase/configs";
  // The old system defaults and terminal files are converted from copies inside the
  // new tree.
  copyTree(findCaseless(layout.oldUserData, "SysDef"), p.newUserBase + "SysDef", 1, nullptr);
  p.oldUserBase = p.newUserBase;
  p.oldHomeBase = p.newHomeBase;
  copyTree(findCaseless(oldRoot, "configs"), loc + "/OldConfigs", 1, nullptr);
  p.oldConfigs = loc + "/OldConfigs";
  return layout;
}

void rewriteLocaleLine(const std::string& configs, int& result) {
  error_code_struct record{};
  record.bytesProvided = 1040;
  KVTString id = getLangIdFromPlatform("*SYSVAL", record, "");
  int rc = 0;
  const std::string language = static_cast<char*>(KVTLang::getTLNLVFromServer(id, rc));
  const std::string path = configs + "/defaults.kvt";
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    report("KVT7504");
    result = -1;
    return;
  }
  std::string text, line;
  while (std::getline(in, line)) {
    const bool ended = !in.eof();
    if (line.compare(0, 24, "set unit-initial-locale=") == 0)
      line = "set unit-initial-locale=\"" + language + "\"";
    text += line;
    if (ended) text += '\n';
  }
  in.close();
  KvtFile* file = KVTFactory::createSimpleFile(path.c_str(), nullptr);
  int written = 0;
  KVTString body(text.data(), static_cast<unsigned>(text.size()));
  if (file->openFile(2, rc, 1, 0, 4, 0, 5, "KVTAdmin", OWNER_SYSTEM) != 1 ||
      file->clearFile(rc) != 1 || file->writeFile(body, written, rc) != 1 || file->closeFile(rc) != 1) {
    int ignored = 0;
    file->closeFileAbort(ignored);
    report("KVT7504");
    result = -1;
  }
  KVTFactory::deleteKvtFile(file);
}

}  // namespace

void runMigration(int argc, char** argv) {
  KVT_TRACE_FUNCTION(kvtFunctionId(kTraceUnitMigrationDriver, 0x00));
  std::string oldRoot;
  bool haveRoot = false;
  if (argc == 2) {
    if (strcasecmp(argv[1], "install") == 0) quietMode = 1;
    else { oldRoot = argv[1]; haveRoot = true; }
  } else if (argc == 3) {
    oldRoot = argv[1];
    haveRoot = true;
    if (strcasecmp(argv[2], "install") == 0) quietMode = 1;
  }
  oldRoot = slashes(stripSeparator(oldRoot));

  int result = startup(kProgramId, argc, argv);
  if (result != 0) {
    cleanup(kProgramId, result);
    return;
  }
  std::string loc;
  const long regResult = ntshim::regQueryString(ntshim::kProductKey, "Location", loc);
  loc = slashes(stripSeparator(loc));
  if (regResult != ntshim::kRegOk || loc.empty()) {
    // Without the install location every path would be built from nothing.
    report("KVT7504");
    if (!quietMode) std::printf("KVTMIGR: The registry value \"Location\" is missing or empty.\n");
    cleanup(kProgramId, result);
    return;
  }
  if (!haveRoot || oldRoot.empty()) oldRoot = loc;
  const bool inPlace = strcasecmp(oldRoot.c_str(), loc.c_str()) == 0;
  if (!inPlace && !exists(findCaseless(oldRoot, "userbase/ntr3migr.txt")) &&
      !isFolder(findCaseless(oldRoot, "UserData"))) {
    if (!quietMode)
      std::printf("KVTMIGR: Migration failed.\nThe migration path specified, \"%s\", is not a valid\n"
                  "Tessel Manager directory.\n", oldRoot.c_str());
    cleanup(kProgramId, result);
    return;
  }

  // One run at a time: two runs over one tree would each rewrite what the other is
  // reading. The lock goes with the process, however it ends.
  tree_access::Fd lock(::open(loc.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (lock.valid() && ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    if (!quietMode)
      std::printf("KVTMIGR: Another migration into \"%s\" is under way; this one changed nothing.\n",
                  loc.c_str());
    report("KVT7049");
    cleanup(kProgramId, result);
    return;
  }
  tree_access::setBases({loc, oldRoot});
  leftAloneCount = 0;
  Layout layout = detectOldLayout(oldRoot, loc);
  const MigrationPaths& p = layout.paths;
  {
    MigrationPlan plan(p);
    if (layout.kind == 1) {
      if (!isFolder(layout.oldHomeData)) {
        // The users' settings are still carried over; only their old homes are not.
        KvtMessage missing("KVT7043");
        KVTString folder = layout.oldHomeData.c_str();
        missing.addParm(folder, 255);
        reportMessage(missing, "KVT7043");
        if (!quietMode) std::printf("KVTMIGR: The old homes folder \"%s\" was not found.\n",
                                    layout.oldHomeData.c_str());
      }
      plan.buildUserList();
      for (const KVTString& u : plan.getUserList()) {
        const std::string user = static_cast<char*>(u);
        const std::string userDir = p.newUserBase + "users/" + user;
        const std::string homeDir = p.newHomeBase + user;
        if (copyTree(findCaseless(layout.oldUserData, user), userDir, 1, user.c_str()) == 0)
          reportCopyFailure(result, errno);
        if (copyTree(findCaseless(layout.oldHomeData, user), homeDir, 0, user.c_str()) == 0)
          reportCopyFailure(result, errno);
        // Every home gets its Login folder, with what the user folder held in it.
        const std::string login = userDir + "/Login";
        if (copyTree(login, homeDir + "/Login", 0, user.c_str()) == 0) reportCopyFailure(result, errno);
        else if (isFolder(login)) deleteTree(login);
        removeFile(homeDir + "/NAV/preferences");
      }
      if (result != -1) {
        plan.buildLists();
        plan.runConversionSteps();
        deleteTree(p.oldConfigs);
        deleteTree(p.newUserBase + "SysDef/TLB");
        for (const KVTString& u : plan.getUserList()) {
          deleteTree(p.newUserBase + "users/" + static_cast<char*>(u) + "/TLB");
          deleteTree(p.newHomeBase + static_cast<char*>(u) + "/TLB");
        }
        const std::string dft = p.newConfigs + "/defaults.dft";
        createEmptyFile(dft, TreeAccess{});
      }
    } else {
      if (!inPlace) {
        for (const char* part : {"configs"}) {
          if (copyTree(findCaseless(p.oldProdBase, part), p.newProdBase + part, 1, nullptr) == 0)
            reportCopyFailure(result, errno);
        }
        for (const char* part : {"SysDef", "groups"}) {
          if (copyTree(findCaseless(p.oldUserBase, part), p.newUserBase + part, 1, nullptr) == 0)
            reportCopyFailure(result, errno);
        }
      }
      plan.buildUserList();
      for (const KVTString& u : plan.getUserList()) {
        const std::string user = static_cast<char*>(u);
        if (!inPlace) {
          if (copyTree(findCaseless(p.oldUsersDir, user), p.newUserBase + "users/" + user, 1, user.c_str()) == 0)
            reportCopyFailure(result, errno);
          if (copyTree(findCaseless(p.oldHomeBase, user), p.newHomeBase + user, 0, user.c_str()) == 0)
            reportCopyFailure(result, errno);
        } else {
          setDirectoryAcl(p.newUserBase + "users/" + user, user, 1);
          setDirectoryAcl(p.newHomeBase + user, user, 0);
        }
      }
      rewriteLocaleLine(p.newProdBase + "configs", result);
    }
    report(plan.getStatus() == 1 && result == 0 && leftAloneCount == 0 ? "KVT7050" : "KVT7049");
  }
  cleanup(kProgramId, result);
}

extern "C" int MainDLLEntry(const char* oldPath) {
  CallerState caller;
  char name[] = "kvtmigr.exe";
  std::string path = oldPath != nullptr ? oldPath : "";
  std::vector<char> buffer(path.begin(), path.end());
  buffer.push_back('\0');
  char* argv[] = {name, buffer.data(), nullptr};
  runMigration(path.empty() ? 1 : 2, argv);
  return 1;
}

extern "C" int MainEXEEntry(int argc, char** argv) {
  CallerState caller;
  runMigration(argc, argv);
  return 1;
}
