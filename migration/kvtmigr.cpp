#include "migration/kvtmigr.h"

#include <strings.h>
#include <sys/stat.h>

#include <cerrno>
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
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

}  // namespace

std::string findCaseless(const std::string& base, const std::string& relative) {
  fs::path at(base);
  bool matching = true;
  for (const fs::path& part : fs::path(slashes(relative))) {
    if (part.empty() || part == "/") continue;
    fs::path next = at / part;
    std::error_code ec;
    if (matching && !fs::exists(fs::symlink_status(next, ec))) {
      bool found = false;
      for (fs::directory_iterator it(at, ec), end; !ec && it != end; it.increment(ec)) {
        if (strcasecmp(it->path().filename().c_str(), part.c_str()) == 0) {
          next = it->path();
          found = true;
          break;
        }
      }
      matching = found;
    }
    at = next;
  }
  return at.string();
}

int setDirectoryAcl(const std::string& path, const std::string& userName, int withUsersGroup) {
  std::vector<ntshim::AclEntry> entries;
  ntshim::AclPrincipal who;
  // A user the system does not know is left out of the list.
  if (ntshim::lookupPrincipal(userName, ntshim::kAclOwnerUser, who) == 0)
    entries.push_back({who, ntshim::kAclAll, true});
  entries.push_back({ntshim::administratorsPrincipal(), ntshim::kAclAll, true});
  if (ntshim::systemPrincipal(who) == 0) entries.push_back({who, ntshim::kAclAll, true});
  if (ntshim::adminGroupPrincipal(who) == 0) entries.push_back({who, ntshim::kAclAll, true});
  if (withUsersGroup && ntshim::userGroupPrincipal(who) == 0)
    entries.push_back({who, ntshim::kAclRead | ntshim::kAclExecute, true});
  int result = ntshim::applyAccessList(path, entries, true);
  std::error_code ec;
  for (fs::recursive_directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::file_status st = it->symlink_status(ec);
    if (fs::is_symlink(st)) continue;  // a link gets no list, and is not followed
    std::vector<ntshim::AclEntry> own = entries;
    if (!fs::is_directory(st))
      for (auto& e : own) e.rights &= ~static_cast<unsigned>(ntshim::kAclExecute);
    result = ntshim::applyAccessList(it->path().string(), own, fs::is_directory(st));
  }
  return result;
}

int copyTree(const std::string& source, const std::string& destination, int withUsersGroup,
             const char* owner) {
  std::error_code ec;
  fs::create_directories(destination, ec);
  if (owner != nullptr) setDirectoryAcl(destination, owner, withUsersGroup);
  if (!fs::is_directory(fs::symlink_status(source, ec))) return 1;
  for (fs::directory_iterator it(source, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::file_status st = it->symlink_status(ec);
    const std::string to = (fs::path(destination) / it->path().filename()).string();
    if (fs::is_symlink(st)) continue;
    if (fs::is_directory(st)) {
      if (copyTree(it->path().string(), to, withUsersGroup, nullptr) == 0) return 0;
      continue;
    }
    if (!fs::is_regular_file(st)) continue;
    std::error_code copyError;
    fs::copy_file(it->path(), to, fs::copy_options::overwrite_existing, copyError);
    if (copyError) {
      errno = copyError.value();
      return 0;
    }
  }
  // Folders and files copied below an owned folder take its inherited list.
  if (owner != nullptr) setDirectoryAcl(destination, owner, withUsersGroup);
  return 1;
}

int deleteTree(const std::string& directory) {
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(directory, ec))) return 0;
  fs::remove_all(directory, ec);  // remove_all removes links themselves, never their targets
  return ec ? 0 : 1;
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
      !fs::is_directory(findCaseless(oldRoot, "UserData"))) {
    if (!quietMode)
      std::printf("KVTMIGR: Migration failed.\nThe migration path specified, \"%s\", is not a valid\n"
                  "Tessel Manager directory.\n", oldRoot.c_str());
    cleanup(kProgramId, result);
    return;
  }

  Layout layout = detectOldLayout(oldRoot, loc);
  const MigrationPaths& p = layout.paths;
  {
    MigrationPlan plan(p);
    if (layout.kind == 1) {
      if (!fs::is_directory(layout.oldHomeData)) {
        KvtMessage missing{KvtMessageId("KVT7504")};
        reportMessage(missing, "KVT7504");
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
        const std::string login = findCaseless(userDir, "Login");
        if (fs::is_directory(login)) {
          if (copyTree(login, homeDir + "/Login", 0, nullptr) == 0) reportCopyFailure(result, errno);
          else deleteTree(login);
        }
        std::error_code ec;
        fs::remove(homeDir + "/NAV/preferences", ec);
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
        if (!exists(dft)) std::ofstream(dft, std::ios::binary).flush();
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
    report(plan.getStatus() == 1 && result == 0 ? "KVT7050" : "KVT7049");
  }
  cleanup(kProgramId, result);
}

extern "C" int MainDLLEntry(const char* oldPath) {
  char name[] = "kvtmigr.exe";
  std::string path = oldPath != nullptr ? oldPath : "";
  std::vector<char> buffer(path.begin(), path.end());
  buffer.push_back('\0');
  char* argv[] = {name, buffer.data(), nullptr};
  runMigration(path.empty() ? 1 : 2, argv);
  return 1;
}

extern "C" int MainEXEEntry(int argc, char** argv) {
  runMigration(argc, argv);
  return 1;
}
