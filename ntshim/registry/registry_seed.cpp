#include "ntshim/registry/registry_seed.h"

#include <limits.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <vector>

#include "ntshim/registry/registry.h"

namespace ntshim {

long seedRegistry(const std::string& installPrefix, std::string& failed) {
  // Composed with the working folder, not looked up: nothing here touches a file.
  std::filesystem::path given(installPrefix);
  if (char cwd[PATH_MAX]; given.is_relative() && ::getcwd(cwd, sizeof cwd) != nullptr) {
    given = std::filesystem::path(cwd) / given;
  }
  std::string prefix = given.lexically_normal().string();
  while (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
  const std::string tessel = prefix + "/tessel";
  const std::string nls = tessel + "/davirizu/NLS/EN_US/";
  const std::string eventLog = kEventLogKey;

  struct Seed {
    std::string key;
    const char* name;
    bool isDword;
    std::string text;
    std::uint32_t dword;
  };
  const std::vector<Seed> seeds = {
      {kProductKey, "Location", false, tessel, 0},
      {kProductKey, "InstallLcid", true, {}, 1033},  // 0x0409, English (United States)
      {kProductKey, "InstallType", false, kFullServerInstallType, 0},
      {kProductKey, "AdminGroup", false, "kvtadmin", 0},
      {kProductKey, "UserGroup", false, "kvtuser", 0},
      {kProductKey, kEventLogDirValue, false, prefix + "/var/log", 0},
      {eventLog, kEventLogMaxSizeValue, true, {}, kEventLogDefaultMaxSize},
      {kTlldKey, "nextUID", true, {}, kInitialNextUid},
      {kProductOptionsKey, "ProductType", false, "ServerNT", 0},
      {eventLog + "\\kvtcgi", "EventMessageFile", false, nls + "kvtEN_US.dll", 0},
      {eventLog + "\\tlld", "EventMessageFile", false, nls + "tlldmsg.dll", 0},
      // Each writer's records in a folder of its own: tlld's is root's, the pages'
      // the web server account's, and neither can touch the other's.
      {eventLog + "\\kvtcgi", kEventLogDirValue, false, prefix + "/var/log/kvtcgi", 0},
      {eventLog + "\\tlld", kEventLogDirValue, false, prefix + "/var/log/tlld", 0},
  };
  for (const Seed& s : seeds) {
    long rc = s.isDword ? regSetDwordIfAbsent(s.key, s.name, s.dword)
                        : regSetStringIfAbsent(s.key, s.name, s.text);
    if (rc != kRegOk) {
      failed = s.key + "\\" + s.name;
      return rc;
    }
  }
  return kRegOk;
}

}  // namespace ntshim
