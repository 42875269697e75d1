#include "loginsvc/tll_user_dirs.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "loginsvc/tll_accounts.h"
#include "loginsvc/tll_messages.h"
#include "loginsvc/tll_platform.h"
#include "loginsvc/tll_settings.h"
#include "ntshim/accounts/accounts.h"
#include "ntshim/acl/file_acl.h"
#include "ntshim/rewrite/pending_file.h"
#include "ntshim/door/tree_access.h"
#include "ntshim/bypath/within_folder.h"
#include "ntshim/bypath/given_paths.h"

namespace tlld {

bool setUserDirSecurity(int fd, const std::string& path, const std::string& user, bool usersDir) {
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
  if (const int rc = applyAccessList(fd, entries, true); rc != 0) {
    tllLog(TLL7149, path.c_str(), rc);
    return false;
  }
  return true;
}

namespace {

constexpr struct {
  const char* parent;
  bool usersDir;
} kUserDirs[] = {{"userbase/home/", false}, {"userbase/users/", true}};

// The install location, opened as the administrator gave it: the user's folders are
// walked from it through the door (tree_access.h), so a link planted at
// "userbase/home/<user>", or anywhere on the way, is refused and never given a list.
tree_access::Fd openLocation(const std::string& location) {
  return tree_access::Fd(bypath::openGivenFolder(location.c_str(), O_RDONLY));
}

// The folder rest below the opened location, as the door reaches it (shown as logged).
tree_access::Fd openBelow(const tree_access::Fd& location, const std::string& shownLocation,
                          const std::string& rest, tree_access::Refusal& refusal) {
  return tree_access::openFolder(location.get(), rest, shownLocation, refusal);
}
std::string shownPath(const std::string& location, const char* parent, const std::string& name) {
  return location + "/" + parent + name;
}

// What stands at the user's folder's place instead of a folder of the user's, in
// words ("a symbolic link", "a FIFO", ...); empty when nothing was found in the way
// (the error was of another kind).
std::string foundAtPlace(const tree_access::Fd& location, const std::string& shownLocation,
                         const char* parent, const std::string& name, int error) {
  struct ::stat st{};
  tree_access::Refusal refusal;
  const tree_access::Fd folder = openBelow(location, shownLocation, parent, refusal);
  const int rc = !folder.valid() ? (refusal.error != 0 ? refusal.error : ENOENT)
                 : bypath::statIn(folder.get(), name.c_str(), &st) == 0 ? 0
                                                                                        : errno;
  if (rc == 0) {
    if (S_ISLNK(st.st_mode)) return "a symbolic link";
    if (S_ISFIFO(st.st_mode)) return "a FIFO";
    if (S_ISSOCK(st.st_mode)) return "a socket";
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "a device";
    if (S_ISREG(st.st_mode))
      return st.st_nlink > 1 ? "a file with more than one name (a hard link)" : "a file";
    if (S_ISDIR(st.st_mode) && tree_access::isRefused(error)) return "a folder";
  } else if (tree_access::isRefused(rc)) {
    return tree_access::refusedWhat(rc) + " on the way, at " + refusal.at;
  }
  return tree_access::isRefused(error) ? tree_access::refusedWhat(error) : std::string();
}

// Logs why the user's folder at `path` could not be made or taken: what was found at
// its place, or else the error.
void logFolderFault(const tree_access::Fd& location, const std::string& shownLocation,
                    const char* parent, const std::string& name, const std::string& path,
                    int error) {
  const std::string found = foundAtPlace(location, shownLocation, parent, name, error);
  if (!found.empty()) {
    tllLog(TLL7167, path.c_str(), found.c_str());
  } else {
    tllLog(TLL7144, path.c_str(), error);
  }
}

}  // namespace

bool userDirsExist(const std::string& location, const std::string& name) {
  if (!tree_access::isSingleName(name)) return false;
  ntshim::AclPrincipal who;
  const bool unknown = ntshim::lookupPrincipal(name, ntshim::kAclOwnerUser, who) != 0;
  const tree_access::Fd at = openLocation(location);
  if (!at.valid()) return false;
  for (const auto& d : kUserDirs) {
    tree_access::Refusal refusal;
    const tree_access::Fd folder = openBelow(at, location, d.parent + name, refusal);
    if (!folder.valid()) return false;  // makeUserDirs makes it, or names the refusal
    if (!unknown && !ntshim::accessListNames(folder.get(), who)) return false;  // makeUserDirs mends it
  }
  return true;
}

int makeUserDirs(const std::string& location, const std::string& name) {
  if (!tree_access::isSingleName(name)) {
    tllLog(TLL7144, name.c_str(), EINVAL);
    return 1;
  }
  const tree_access::Fd at = openLocation(location);
  if (!at.valid()) {
    tllLog(TLL7144, location.c_str(), errno);
    return 1;
  }
  ntshim::AclPrincipal who;
  const bool unknown = ntshim::lookupPrincipal(name, ntshim::kAclOwnerUser, who) != 0;
  for (const auto& d : kUserDirs) {
    const std::string path = shownPath(location, d.parent, name);
    // The folder appears only with its list: a service stopped part way leaves
    // nothing at the path, and the next sign-on makes it anew.
    constexpr int kNoList = -1;
    tree_access::Refusal refusal;
    const tree_access::Fd parentDir = openBelow(at, location, d.parent, refusal);
    const int rc =
        !parentDir.valid()
            ? (refusal.error != 0 ? refusal.error : ENOENT)
            : ntshim::makeCompleteFolder(parentDir.get(), name, path, 0700, [&](int fd) {
                return setUserDirSecurity(fd, path, name, d.usersDir) ? 0 : kNoList;
              });
    if (rc == 0) {
      if (tllSettings().options.debug) tllLog(TLL7154, path.c_str());
      continue;
    }
    if (rc == kNoList) return 1;
    if (rc != EEXIST) {
      // A link or FIFO on the way (ELOOP, ENXIO) is named with the user's folder.
      logFolderFault(at, location, d.parent, name, path, rc);
      return 1;
    }
    // Something is there: only a folder of its own is the user's, a link is refused.
    const tree_access::Fd folder = openBelow(at, location, d.parent + name, refusal);
    if (!folder.valid()) {
      logFolderFault(at, location, d.parent, name, path, refusal.error);
      return 1;
    }
    // A folder an earlier release left without its list (its making cut short): the
    // user could not reach their own settings until it gets one.
    if (!unknown && !ntshim::accessListNames(folder.get(), who) &&
        !setUserDirSecurity(folder.get(), path, name, d.usersDir)) {
      return 1;
    }
  }
  return 0;
}

}  // namespace tlld
