// kvtsvctool's "svc.ini": the registry values its report lists.
#include <cstdint>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_support.h"
#include "tools/report_sources.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string path = kvt_fuzz::writeScratchFile(
      "svc.ini", std::string(reinterpret_cast<const char*>(data), size));
  std::vector<kvttools::SvcIniEntry> entries;
  if (kvttools::readSvcIni(path, entries) && entries.size() > kvttools::kSvcIniMaxEntries)
    __builtin_trap();
  return 0;
}
