// The sign-on data of one authentication request: `GetUserData` decides whether the
// terminal's user may sign on (characters, KVTUser membership, PAM authentication or
// password change), finds or makes the user's NFS ids and folders, and collects the
// environment values and the three mounts the replies carry.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "loginsvc/tll_config.h"

namespace tlld {

struct MountDescription {
  std::uint8_t type = 0;  // MountType
  std::string server;
  std::string path;
};

struct UserData {
  std::uint32_t uid = 1;
  std::uint32_t gid = 1;
  std::string user;   // the account database's spelling
  std::string group;  // the Unix name of KVTUser
  std::string lang;
  std::vector<std::pair<std::string, std::string>> extraEnv;  // "KVT_FST_USERNAME"
  MountDescription prodSysDefaults;
  MountDescription userConfig;
  MountDescription home;
  // PAM checked the password (a wrong one's answer then waits PAM's delay), and found
  // it right: a sign-on that fails after that failed for another reason than the
  // password, and says so.
  bool passwordChecked = false;
  bool passwordRight = false;
};

// 0, or the error code of the ERROR reply (1, 6, 7, 10, 11). `clientAddress` is the
// terminal's IPv4 address in host order.
int GetUserData(const std::string& user, const std::string& password,
                const std::string& newPassword, std::uint32_t clientAddress,
                const ServerData& server, UserData& out);

// PAM authentication: 0, 1, 6, 7 or 10.
int authenticateUser(const std::string& user, const std::string& password);
// Password change, after the old password has been checked: 0, 1, 7 or 11.
int changePassword(const std::string& user, const std::string& oldPassword,
                   const std::string& newPassword);
// The NFS ids of `user`, found or made under the critical section. 0 or 1.
int getNFSData(const std::string& user, UserData& out);
// The first free uid from "nextUID" on. 0 or 1.
int getNextAvailableUID(std::uint32_t& uid);

}  // namespace tlld
