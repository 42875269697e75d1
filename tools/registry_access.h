// Small questions about the registry that the tools ask beyond reading a value.
//
// On Windows the tools open the product key before reading from it; here the whole
// registry is one file, so "the key cannot be opened" means that file cannot be read.
#pragma once

#include <string>

namespace kvttools {

// True when the registry file in force can be read.
bool registryReadable();

// The Windows type number of a value: 1 (string), 4 (DWORD), 0 when it does not exist.
unsigned long registryTypeOf(const std::string& key, const std::string& name);

}  // namespace kvttools
