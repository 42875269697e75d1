// The service's small account and registry functions: the character rule for names
// and passwords, the account-name normalisation, the KVTUser membership check, and the
// registry reads and writes with their logging.
#pragma once

#include <cstdint>
#include <string>

namespace tlld {

// A user name or password may hold only the characters 33 to 126 other than
// : ; * ? < > [ ] | , + / " and the backslash. The empty text passes.
bool isValidAccountText(const std::string& text);

// Replaces `name` by the account database's spelling of it (a "DOMAIN\" prefix
// dropped). 0, or 1 when the account cannot be found (TLL7145) or the account service
// cannot be asked (TLL7166); `name` then stays.
int normalizeUsername(std::string& name);

// 0 when the account belongs to KVTUser, 7 when not or not found (TLL7138), 1 when
// the account service cannot be asked (TLL7166).
int isKVTUser(const std::string& name);

// Registry values under HKEY_LOCAL_MACHINE. 0 success, 1 when the key or value cannot
// be read or written (logged when `logging`).
int readRegistryString(const std::string& key, const std::string& name, std::string& value,
                       bool logging);
int readRegistryDword(const std::string& key, const std::string& name, std::uint32_t& value,
                      bool logging);
int setRegistryDword(const std::string& key, const std::string& name, std::uint32_t value,
                     bool logging);

}  // namespace tlld
