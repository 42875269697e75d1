#include "loginsvc/tll_config.h"

#include <arpa/inet.h>
#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <sstream>

#include "loginsvc/tll_messages.h"
#include "loginsvc/tll_platform.h"
#include "ntshim/door/tree_access.h"
#include "ntshim/reading/descriptor_lines.h"

namespace tlld {
namespace {

std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  std::string w;
  while (in >> w) out.push_back(w);
  return out;
}

// "MOUNT_NFS" -> 1 and so on; 0 when not one of the allowed names.
std::uint8_t mountTypeOf(const std::string& value, bool tftpAllowed) {
  if (value == "MOUNT_NFS") return 1;
  if (value == "MOUNT_TFTP" && tftpAllowed) return 2;
  if (value == "MOUNT_RFS") return 3;
  return 0;
}

// A dotted IPv4 text in host order; false for an invalid text. "255.255.255.255"
// is the all-ones address and only allowed when `allOnesAllowed`.
bool parseAddress(const std::string& text, bool allOnesAllowed, std::uint32_t& out) {
  in_addr a{};
  if (inet_aton(text.c_str(), &a) == 0) return false;
  out = ntohl(a.s_addr);
  return allOnesAllowed || out != 0xFFFFFFFFu;
}

// Opens a settings file through the door (ntshim/door/tree_access.h) without waiting:
// only a plain file with one name is opened, so a FIFO, device or link at its name can neither hold
// the start nor lead elsewhere. When it cannot be opened, TLL7171 names the file and
// why, unless it is missing and `missingIsEmpty` (the optional subnet table); `missing`
// says which. The file, or none.
tree_access::Fd openSettingsFile(const std::string& path, bool missingIsEmpty, bool& missing) {
  missing = false;
  tree_access::Refusal refusal;
  tree_access::Fd fd = tree_access::openSingleLinkFile(path, O_RDONLY, refusal);
  if (fd.valid()) return fd;
  const int error = refusal.error;
  if (error == ENOENT && missingIsEmpty) {
    missing = true;
    return fd;
  }
  const std::string why = error == EISDIR                  ? std::string("it is a folder")
                          : tree_access::isRefused(error) ? "it is " + tree_access::refusedWhat(error)
                                                          : std::string(std::strerror(error));
  tllLog(TLL7171, path.c_str(), why.c_str());
  return fd;
}

// Says that a read of the settings file at `path` failed partway through (TLL7171), so
// none of it is taken and the service does not start. 1, the start's failure.
int readFailed(const std::string& path, int error) {
  const std::string why = std::string(std::strerror(error)) +
                          " (a read failed partway through the file; none of it was taken)";
  tllLog(TLL7171, path.c_str(), why.c_str());
  return 1;
}

}  // namespace

int readConfigLine(ntshim::DescriptorLines& lines, std::string& line) {
  if (const int rc = lines.next(line, 511); rc != 0) return rc;
  line.resize(std::strlen(line.c_str()));  // what follows a NUL byte is not taken
  return 0;
}

int parseServerDataLine(const std::string& line, ServerData& data, int lineNumber) {
  std::vector<std::string> w = words(line);
  w.resize(std::max<std::size_t>(w.size(), 3));
  for (auto& s : w)
    if (s.size() > 511) s.resize(511);
  const std::string& key = w[0];
  const std::string& separator = w[1];
  const std::string& value = w[2];
  if (key.empty() || key[0] == '!') return 0;
  if (value.empty() && separator != "=") {
    tllLog(TLL7055, lineNumber);
    return 1;
  }
  if (key == "kvt_userconfig_mount_type") {
    const std::uint8_t t = mountTypeOf(value, true);
    if (t == 0) return 1;
    data.userConfigMountType = data.prodMountType = t;
  } else if (key == "kvt_userconfig_directory") {
    data.userConfigDir = value;
  } else if (key == "kvt_prod_sysdefaults_directory") {
    data.prodSysDefaultsDir = value;
  } else if (key == "home_mount_type") {
    const std::uint8_t t = mountTypeOf(value, false);
    if (t == 0) return 1;
    data.homeMountType = t;
  } else if (key == "home_directory") {
    data.homePattern = value;
  }
  // "kvt_userconfig_server" and unknown keys are accepted and not used.
  return 0;
}

int GetServerData(const std::string& serverConfigPath, const std::string& subnetPath,
                  ServerData& data, std::vector<SubnetEntry>& subnets) {
  data = ServerData{};
  bool missing = false;
  tree_access::Fd f = openSettingsFile(serverConfigPath, false, missing);
  if (!f.valid()) return 1;
  ntshim::DescriptorLines lines(f.get());
  std::string line;
  int lineNumber = 0;
  int rc = 0;
  while ((rc = readConfigLine(lines, line)) == 0) {
    if (parseServerDataLine(line, data, ++lineNumber) != 0) return 1;
  }
  if (rc > 0) {
    data = ServerData{};
    return readFailed(serverConfigPath, rc);
  }
  if (data.userConfigMountType == 0 || data.userConfigDir.empty() ||
      data.prodSysDefaultsDir.empty() || data.homePattern.empty() || data.homeMountType == 0)
    return 1;
  f = tree_access::Fd();
  return readSubnetTable(subnetPath, subnets);
}

int readSubnetTable(const std::string& path, std::vector<SubnetEntry>& subnets) {
  subnets.clear();
  // The table lies in the web account's prodbase/configs: a link or other planted entry
  // at its name fails the start, named; only a missing table is an empty one.
  bool missing = false;
  const tree_access::Fd f = openSettingsFile(path, true, missing);
  if (!f.valid()) return missing ? 0 : 1;
  ntshim::DescriptorLines lines(f.get());
  std::string line;
  int rc = 0;
  while (subnets.size() < kMaxSubnetRows && (rc = readConfigLine(lines, line)) == 0) {
    const std::vector<std::string> w = words(line);
    if (w.empty()) continue;
    // label = server subnet mask
    if (w.size() < 5 || w[1] != "=") {
      tllLog(TLL7055, static_cast<int>(subnets.size() + 1));
      return 1;
    }
    SubnetEntry row;
    row.server = w[2];
    if (!parseAddress(w[3], false, row.subnet) || !parseAddress(w[4], true, row.mask)) {
      tllLog(TLL7100, "inet_addr", "GetServerData", -1);
      return 1;
    }
    subnets.push_back(std::move(row));
  }
  if (rc > 0) {
    subnets.clear();
    return readFailed(path, rc);
  }
  return 0;
}

const SubnetEntry* matchSubnet(const std::vector<SubnetEntry>& subnets, std::uint32_t address) {
  for (const auto& row : subnets)
    if ((address & row.mask) == row.subnet) return &row;
  return nullptr;
}

std::string expandHomePattern(const std::string& pattern, const std::string& user) {
  const std::size_t at = pattern.find("%s");
  if (at == std::string::npos) return pattern;
  return pattern.substr(0, at) + user + pattern.substr(at + 2);
}

}  // namespace tlld
