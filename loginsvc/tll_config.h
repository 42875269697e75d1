// The service's two configuration files, read once at start-up.
//
// "tlldnt.cfg" says how terminals mount the user configuration directory, the product
// system-defaults directory and the users' home directories (`ServerData`).
// "tllduser.cfg", optional, is the subnet table: which server the terminals of each
// subnet mount the two configuration directories from. Both records are filled at
// start-up and only read afterwards, by every connection thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ntshim/reading/descriptor_lines.h"

namespace tlld {

struct ServerData {
  std::uint8_t prodMountType = 0;  // set together with the user configuration type
  std::string prodSysDefaultsDir;
  std::uint8_t userConfigMountType = 0;
  std::string userConfigDir;
  std::uint8_t homeMountType = 0;
  std::string homePattern;  // one "%s" stands for the user name
};

struct SubnetEntry {
  std::uint32_t subnet = 0;  // host order
  std::uint32_t mask = 0;
  std::string server;
};

inline constexpr std::size_t kMaxSubnetRows = 4096;

// Parses one line of "tlldnt.cfg" into `data`; 0 or 1 (TLL7055 for a syntax error).
int parseServerDataLine(const std::string& line, ServerData& data, int lineNumber);

// Reads "tlldnt.cfg" and then the subnet table; 0 on success, 1 on failure. Each file
// is opened through the door without waiting (ntshim/door/tree_access.h): one that
// cannot be read, or read whole (a read that fails partway), or anything but a plain
// file with one name at its place (a FIFO, a link), is named (TLL7171) and fails the
// start; only the subnet table may be missing.
int GetServerData(const std::string& serverConfigPath, const std::string& subnetPath,
                  ServerData& data, std::vector<SubnetEntry>& subnets);

// Reads "tllduser.cfg" through the door (ntshim/door/tree_access.h); a missing file is an
// empty table, a file that cannot be read whole or a link or other entry the door
// refuses at its place a failure (TLL7171 names it; no row of it is kept). 0 or 1.
int readSubnetTable(const std::string& path, std::vector<SubnetEntry>& subnets);

// The first row whose mask applied to `address` (host order) gives its subnet.
const SubnetEntry* matchSubnet(const std::vector<SubnetEntry>& subnets, std::uint32_t address);

// Replaces the first "%s" of the home pattern with the user name; nothing else of the
// pattern is interpreted.
std::string expandHomePattern(const std::string& pattern, const std::string& user);

// Reads one line as the original did: at most 511 bytes, a longer line continues as
// the next one. 0 with a line, -1 at the end of the file, or the errno value of a read
// that failed (never taken for the end: the callers refuse a file they could not read
// whole, TLL7171).
[[nodiscard]] int readConfigLine(ntshim::DescriptorLines& lines, std::string& line);

}  // namespace tlld
