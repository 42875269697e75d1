#include "loginsvc/tll_user_data.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "loginsvc/tll_accounts.h"
#include "loginsvc/tll_messages.h"
#include "loginsvc/tll_platform.h"
#include "loginsvc/tll_settings.h"
#include "loginsvc/tll_user_dirs.h"
#include "ntshim/accounts/accounts.h"
#include "ntshim/accounts/nfs_user_entries.h"
#include "ntshim/registry/registry.h"
#include "signon/signon_password_check.h"

namespace tlld {

namespace {
constexpr std::uint32_t kUidSearchLimit = 32768;
}

int authenticateUser(const std::string& user, const std::string& password) {
  // The check steps the web's sign-on takes too: what PAM refuses unhashed costs a hash.
  switch (signon::checkPassword(signon::systemCheckSteps(kPamService), user, password)) {
    case ntshim::kAuthOk:
      return 0;
    case ntshim::kAuthBadPassword:
      tllLog(TLL7138, user.c_str());
      return 7;
    case ntshim::kAuthPasswordExpired:
      tllLog(TLL7139, user.c_str());
      return 10;
    case ntshim::kAuthAccountLocked:
      tllLog(TLL7160, user.c_str());
      return 6;
    default:
      tllLog(TLL7135, user.c_str(), 1);
      return 1;
  }
}

int changePassword(const std::string& user, const std::string& oldPassword,
                   const std::string& newPassword) {
  if (tllSettings().options.debug) tllLog(TLL7151, user.c_str());
  // The old password is checked first, even though the service could set any
  // password: a terminal must prove it knows the account before changing it.
  // The gate of every password check goes first (signon::changePassword): root's old
  // password is compared with nothing.
  switch (signon::changePassword(signon::systemCheckSteps(kPamService), user, oldPassword, newPassword)) {
    case ntshim::kAuthOk:
      return 0;
    case ntshim::kAuthBadPassword:
      tllLog(TLL7136, user.c_str());
      return 7;
    case ntshim::kAuthPasswordRejected:
      tllLog(TLL7137, user.c_str());
      return 11;
    case ntshim::kAuthAccountLocked:
      tllLog(TLL7160, user.c_str());
      return 6;
    default:
      tllLog(TLL7134, user.c_str(), 1);
      return 1;
  }
}

int getNextAvailableUID(std::uint32_t& uid) {
  if (readRegistryDword(ntshim::kTlldKey, "nextUID", uid, true) != 0) return 1;
  const std::uint32_t start = uid;
  bool wrapped = false;
  ntshim::NfsUserEntry entry;
  for (;;) {
    std::memset(&entry, 0, sizeof entry);
    if (ntshim::get_user_entry_file_by_uid(uid, &entry) != 1) return 0;
    ++uid;
    if (uid == start) break;
    if (uid > kUidSearchLimit) {
      // The search wraps to 1 once; the limit bounds the search, not the uids, so a
      // stored value above it is still tried first.
      if (start == 1 || wrapped) break;
      wrapped = true;
      uid = 1;
    }
  }
  tllLog(TLL7143);
  return 1;
}

namespace {

bool findNFSEntry(const std::string& user, UserData& out) {
  ntshim::NfsUserEntry entry;
  std::memset(&entry, 0, sizeof entry);
  if (ntshim::get_user_entry_file_by_name(user.c_str(), &entry) != 1) return false;
  out.uid = entry.uid;
  out.gid = entry.gid;
  return true;
}

}  // namespace

int getNFSData(const std::string& user, UserData& out) {
  // Almost every sign-on finds its ids; only making an entry needs the critical
  // section, and the look-up is repeated inside it in case another sign-on made one.
  if (findNFSEntry(user, out)) return 0;
  std::lock_guard<std::mutex> lock(tllCriticalSection());
  if (findNFSEntry(user, out)) return 0;
  const bool debug = tllSettings().options.debug;
  ntshim::NfsUserEntry entry;
  if (debug) tllLog(TLL7157, user.c_str());
  std::uint32_t uid = 0;
  if (getNextAvailableUID(uid) != 0) {
    tllLog(TLL7141, user.c_str());
    return 1;
  }
  if (debug) tllLog(TLL7158, user.c_str());
  std::memset(&entry, 0, sizeof entry);
  std::snprintf(entry.name, sizeof entry.name, "%s", user.c_str());
  // The entry never holds the password.
  entry.uid = uid;
  entry.gid = 1;
  if (ntshim::add_user_entry_file(&entry) != 1) {
    tllLog(TLL7142, user.c_str());
    return 1;
  }
  if (setRegistryDword(ntshim::kTlldKey, "nextUID", uid + 1, true) != 0) {
    // The sign-on fails either way; an entry that cannot be taken back keeps its uid
    // from being handed out again.
    (void)ntshim::del_user_entry_file(&entry);
    tllLog(TLL7142, user.c_str());
    return 1;
  }
  out.uid = uid;
  out.gid = 1;
  return 0;
}

int GetUserData(const std::string& user, const std::string& password,
                const std::string& newPassword, std::uint32_t clientAddress,
                const ServerData& server, UserData& out) {
  const ServiceSettings& settings = tllSettings();
  const bool debug = settings.options.debug;
  out = UserData{};
  // A name longer than an NFS entry holds is refused, never cut; so is one that is
  // empty once its domain prefix is taken off ("d\"), which names no account. Nothing
  // here asks the account service, so the server may answer these on its own thread.
  if (!isValidAccountText(user) || !isValidAccountText(password) || signon::accountKey(user).empty() ||
      user.size() > ntshim::kNfsNameMax) {
    tllLog(TLL7138, user.c_str());
    return 7;
  }
  if (const int rc = isKVTUser(user); rc != 0) {
    // An unknown name, or one outside the group, costs what a password check costs
    // (signon::StandInHash), so that the answer's time tells it from a wrong password.
    // Refused all the same when no hash could be made: it then costs less, and says nothing else.
    if (rc == 7) (void)signon::StandInHash::system().spend(password);
    return rc;
  }

  if (!newPassword.empty()) {
    if (!isValidAccountText(newPassword)) {
      tllLog(TLL7138, user.c_str());
      return 11;
    }
    if (debug) tllLog(TLL7131, user.c_str());
    out.passwordChecked = true;
    if (const int rc = changePassword(user, password, newPassword); rc != 0) return rc;
  } else {
    if (debug) tllLog(TLL7132, user.c_str());
    out.passwordChecked = true;
    if (const int rc = authenticateUser(user, password); rc != 0) return rc;
  }
  out.passwordRight = true;

  out.group = settings.userGroup;
  out.lang = settings.lang;

  // Names are keyed by the account database's spelling, so "DOMAIN\ann" and "ann"
  // get one NFS entry and one pair of folders.
  std::string name = user;
  if (normalizeUsername(name) != 0) return 1;
  if (const int rc = getNFSData(name, out); rc != 0) return rc;
  if (debug) tllLog(TLL7133, name.c_str(), static_cast<int>(out.uid), static_cast<int>(out.gid));
  if (!userDirsExist(settings.location, name)) {
    // Made once, under the critical section, so a second sign-on of the same user
    // never reports folders whose access list is still being set.
    std::lock_guard<std::mutex> lock(tllCriticalSection());
    if (const int rc = makeUserDirs(settings.location, name); rc != 0) return rc;
  }

  out.user = name;
  std::string upper = name;
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  out.extraEnv.emplace_back("KVT_FST_USERNAME", upper);

  out.prodSysDefaults.type = server.prodMountType;
  out.prodSysDefaults.path = server.prodSysDefaultsDir;
  out.userConfig.type = server.userConfigMountType;
  out.userConfig.path = server.userConfigDir;
  if (const SubnetEntry* row = matchSubnet(settings.subnets, clientAddress)) {
    out.userConfig.server = row->server;
    out.prodSysDefaults.server = row->server;
  }
  out.home.type = server.homeMountType;
  out.home.path = expandHomePattern(server.homePattern, name);
  if (debug) tllLog(TLL7153, name.c_str(), out.home.path.c_str());
  return 0;
}

}  // namespace tlld
