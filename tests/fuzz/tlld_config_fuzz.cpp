// tlld's configuration files: "tlldnt.cfg" (how terminals mount) and the subnet table
// "tllduser.cfg". Input: the first file, a line "--", the second.
#include <cstdint>
#include <string>
#include <vector>

#include "loginsvc/tll_config.h"
#include "tests/fuzz/fuzz_support.h"

// Splits the fuzz input into two scratch files, has GetServerData load both, and on success runs
// the home pattern and subnet lookups on the result; no result is checked.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  std::string config = input;
  std::string subnets;
  std::size_t cut = input.find("\n--\n");
  if (cut != std::string::npos) {
    // With "a\n--\nb" cut is 1: config keeps its line feed as "a\n", and subnets is "b".
    config = input.substr(0, cut + 1);
    subnets = input.substr(cut + 4);
  }
  std::string configPath = kvt_fuzz::writeScratchFile("tlldnt.cfg", config);
  std::string subnetPath = kvt_fuzz::writeScratchFile("tllduser.cfg", subnets);

  tlld::ServerData server;
  std::vector<tlld::SubnetEntry> table;
  if (tlld::GetServerData(configPath, subnetPath, server, table) == 0) {
    tlld::expandHomePattern(server.homePattern, "alice");
    for (std::uint32_t address : {0x7F000001u, 0xC0A80101u, 0u, 0xFFFFFFFFu})
      tlld::matchSubnet(table, address);
  }
  table.clear();
  // Runs whatever GetServerData returned, so a rejected config still leaves the subnet reader
  // exercised, on an emptied table.
  tlld::readSubnetTable(subnetPath, table);
  return 0;
}
