// The service's process-wide settings: written once during start-up, before the first
// connection is accepted, and only read afterwards by every connection thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "loginsvc/tll_config.h"
#include "loginsvc/tll_limits.h"
#include "loginsvc/tll_options.h"
#include "loginsvc/tll_login_port.h"

namespace tlld {

inline constexpr int kDefaultPort = kDefaultLoginPort;
// The PAM service the terminals' sign-ons are checked with.
inline constexpr const char* kPamService = "tlld";

struct ServiceSettings {
  std::string location;          // the install tree's "tessel" folder
  std::string serverConfigPath;  // location + "/davirizu/bin/tlldnt.cfg"
  std::string subnetPath;        // location + "/prodbase/configs/tllduser.cfg"
  std::uint32_t lcid = 0;
  std::string locale = "EN_US";
  std::string lang = "EN_US";
  std::string userGroup;         // the Unix name of KVTUser, read once
  std::string computerName;
  std::string domain;            // cached primary domain; none on Linux
  bool dcMode = false;
  TllOptions options;
  ConnectionLimits limits;
  int port = kDefaultPort;
  ServerData serverData;
  std::vector<SubnetEntry> subnets;
};

ServiceSettings& tllSettings();

// Serialises the allocation of an NFS id with the update of "nextUID", and the making
// of a user's folders. Account look-ups and PAM run outside it.
std::mutex& tllCriticalSection();

}  // namespace tlld
