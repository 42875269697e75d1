/*
 * Answers by trying: one function probes the registry file, the other reads the value as a string
 * first and then as a DWORD.
 */
#include "tools/registry_access.h"

#include <unistd.h>

#include <cstdint>

#include "ntshim/registry/registry.h"
#include "ntshim/bypath/commands.h"

namespace kvttools {

bool registryReadable() { return bypath::registryReadable(ntshim::registryPath().c_str()); }

unsigned long registryTypeOf(const std::string& key, const std::string& name) {
  std::string text;
  const long rc = ntshim::regQueryString(key, name, text);
  // Only the type matters, so kRegMoreData counts as a string too.
  if (rc == ntshim::kRegOk || rc == ntshim::kRegMoreData) return 1;
  std::uint32_t number = 0;
  if (ntshim::regQueryDword(key, name, number) == ntshim::kRegOk) return 4;
  return 0;
}

}  // namespace kvttools
