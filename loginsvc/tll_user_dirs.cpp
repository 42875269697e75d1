#include "loginsvc/tll_user_dirs.h"

#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "loginsvc/tll_accounts.h"
#include "loginsvc/tll_messages.h"
#include "loginsvc/tll_platform.h"
#include "loginsvc/tll_settings.h"
#include "ntshim/accounts.h"
#include "ntshim/file_acl.h"
#include "ntshim/pending_file.h"

namespace tlld {

bool isSafePathComponent(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\') return false;
  return true;
}

bool setUserDirSecurity(const std::string& path, const std::string& user, bool usersDir) {
  using namespace ntshim;
  AclPrincipal userP, kvtUser, kvtAdmin, system;
  if (lookupPrincipal(user, kAclOwnerUser, userP) != 0 || userP.isGroup) {
    tllLog(TLL7145, user.c_str(), 1332);
    return false;
  }
  // The groups are named as this server calls them, so the message says which is missing.
  if (usersDir && userGroupPrincipal(kvtUser) != 0) {
    tllLog(TLL7145, userGroupName().c_str(), 1332);
    return false;
  }
  if (adminGroupPrincipal(kvtAdmin) != 0) {
    tllLog(TLL7145, adminGroupName().c_str(), 1332);
    return false;
  }
  if (const int rc = systemPrincipal(system); rc != 0) {
    tllLog(TLL7145, "LocalSystem", rc);
    return false;
  }
  const bool debug = tllSettings().options.debug;
  if (debug) tllLog(TLL7155, user.c_str(), path.c_str());
  std::vector<AclEntry> entries;
  entries.push_back({userP, kAclAll, true});
  if (usersDir) entries.push_back({kvtUser, kAclRead | kAclExecute, true});
  entries.push_back({kvtAdmin, kAclAll, true});
  entries.push_back({administratorsPrincipal(), kAclAll, true});
  entries.push_back({system, kAclAll, true});
  if (debug) tllLog(TLL7156, path.c_str());
  if (const int rc = applyAccessList(path, entries, true); rc != 0) {
    tllLog(TLL7149, path.c_str(), rc);
    return false;
  }
  return true;
}

namespace {

// True when the user's account cannot be found (nothing to mend then), else `who`
// holds it. Looked up once for both folders: every sign-on asks.
bool unknownUser(const std::string& user, ntshim::AclPrincipal& who) {
  return ntshim::lookupPrincipal(user, ntshim::kAclOwnerUser, who) != 0;
}

// True when `path` names the user in its list (or no list can be read there).
bool hasUserEntry(const std::string& path, const std::string& user) {
  ntshim::AclPrincipal who;
  return unknownUser(user, who) || ntshim::accessListNames(path, who);
}

constexpr struct {
  const char* parent;
  bool usersDir;
} kUserDirs[] = {{"/userbase/home/", false}, {"/userbase/users/", true}};

}  // namespace

bool userDirsExist(const std::string& location, const std::string& name) {
  if (!isSafePathComponent(name)) return false;
  ntshim::AclPrincipal who;
  const bool unknown = unknownUser(name, who);
  for (const auto& d : kUserDirs) {
    const std::string path = location + d.parent + name;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    if (!unknown && !ntshim::accessListNames(path, who)) return false;  // makeUserDirs mends it
  }
  return true;
}

int makeUserDirs(const std::string& location, const std::string& name) {
  if (!isSafePathComponent(name)) {
    tllLog(TLL7144, name.c_str(), EINVAL);
    return 1;
  }
  for (const auto& d : kUserDirs) {
    const std::string path = location + d.parent + name;
    // The folder appears only with its list: a service stopped part way leaves
    // nothing at the path, and the next sign-on makes it anew.
    constexpr int kNoList = -1;
    const int rc = ntshim::makeCompleteFolder(path, 0700, [&](const std::string& work) {
      return setUserDirSecurity(work, name, d.usersDir) ? 0 : kNoList;
    });
    if (rc == 0) {
      if (tllSettings().options.debug) tllLog(TLL7154, path.c_str());
    } else if (rc == kNoList) {
      return 1;
    } else if (rc != EEXIST) {
      tllLog(TLL7144, path.c_str(), rc);
      return 1;
    } else if (!hasUserEntry(path, name) && !setUserDirSecurity(path, name, d.usersDir)) {
      // A folder an earlier release left without its list (its making cut short):
      // the user could not reach their own settings until it gets one.
      return 1;
    }
  }
  return 0;
}

}  // namespace tlld
