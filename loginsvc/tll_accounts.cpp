/*
 * Each function turns the outcome of a lookup or registry call into a small return code, logging
 * failures on the way, so callers branch on numbers and the detail stays in the log. Both account
 * functions strip the domain before asking, yet log the name as given. The two registry reads
 * share one result mapper, while the write logs for itself under its own message.
 */
#include "loginsvc/tll_accounts.h"

#include <cstring>

#include "loginsvc/tll_messages.h"
#include "loginsvc/tll_platform.h"
#include "loginsvc/tll_settings.h"
#include "ntshim/accounts/accounts.h"
#include "ntshim/registry/registry.h"

namespace tlld {

bool isValidAccountText(const std::string& text) {
  for (unsigned char c : text) {
    // Testing bytes as unsigned puts UTF-8 multi-byte characters at 128 or above, so "é" (195,
    // 169) fails at its first byte.
    if (c < 33 || c > 126) return false;
    if (std::strchr(":;*?<>[]|,+/\"\\", c) != nullptr) return false;
  }
  return true;
}

int normalizeUsername(std::string& name) {
  ntshim::AccountInfo info;
  int error = 0;
  switch (ntshim::findAccount(ntshim::stripDomain(name), info, &error)) {
    case ntshim::Lookup::kFound:
      name = info.name;
      return 0;
    case ntshim::Lookup::kNotFound:
      // Only the found branch assigns `name`, so this logs the caller's text, domain included.
      tllLog(TLL7145, name.c_str(), 1332);
      return 1;
    case ntshim::Lookup::kFailed:
      break;
  }
  tllLog(TLL7166, name.c_str(), error);
  return 1;
}

int isKVTUser(const std::string& name) {
  int error = 0;
  switch (ntshim::findMembership(ntshim::stripDomain(name), tllSettings().userGroup, &error)) {
    case ntshim::Lookup::kFound:
      return 0;
    case ntshim::Lookup::kNotFound:
      tllLog(TLL7138, name.c_str());
      // Distinct from 1, so a caller can tell a refused user from a failed lookup.
      return 7;
    case ntshim::Lookup::kFailed:
      break;
  }
  // The account service could not be asked: that is no verdict on the name.
  tllLog(TLL7166, name.c_str(), error);
  return 1;
}

namespace {

// A missing entry logs the value name, other failures the key; both return 1, so only the log
// tells them apart.
int readResult(long rc, const std::string& key, const std::string& name, bool logging) {
  if (rc == ntshim::kRegOk) return 0;
  if (logging) {
    if (rc == ntshim::kRegNotFound)
      tllLog(TLL7107, name.c_str(), "readRegistryValue", static_cast<int>(rc));
    else
      tllLog(TLL7106, key.c_str(), "readRegistryValue", static_cast<int>(rc));
  }
  return 1;
}

}  // namespace

int readRegistryString(const std::string& key, const std::string& name, std::string& value,
                       bool logging) {
  return readResult(ntshim::regQueryString(key, name, value), key, name, logging);
}

int readRegistryDword(const std::string& key, const std::string& name, std::uint32_t& value,
                      bool logging) {
  return readResult(ntshim::regQueryDword(key, name, value), key, name, logging);
}

int setRegistryDword(const std::string& key, const std::string& name, std::uint32_t value,
                     bool logging) {
  const long rc = ntshim::regSetDword(key, name, value);
  if (rc == ntshim::kRegOk) return 0;
  if (logging) tllLog(TLL7108, name.c_str(), "setRegistryValue", static_cast<int>(rc));
  return 1;
}

}  // namespace tlld
