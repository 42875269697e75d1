// The sign-on key ("KVT_TAG_KEY") that every page carries in its hidden fields.
//
// The sign-on program issues it; every later page verifies it before it trusts
// the hidden fields. A key is the sign-on time in seconds (decimal), a dot and
// the HMAC-SHA256 (64 lower-case hex digits) over the user name and that time,
// keyed with the installation's secret. The secret is a file of its own written
// by the install step (32 random bytes, mode 0600, readable only by the account
// the programs run as): KVT_INSTALL_PREFIX "/etc/kvt_tagkey", or the file named
// by the environment variable KVT_TAGKEY_FILE. It is never a registry value and
// never appears in a page, a log or a trace.
//
// A key is valid for the lifetime given by the registry value "KeyLifetime"
// (DWORD, seconds) under kProductKey, eight hours when absent.
#pragma once

#include <ctime>
#include <string>

namespace kvt {

enum class SignKeyStatus {
  kValid,
  kMalformed,     // not "<seconds>.<64 hex digits>"
  kBadSignature,  // not issued for this user, or altered
  kExpired,       // older than the lifetime, or dated in the future
  kNoSecret,      // the secret file is missing, unreadable or unsafe
};

inline constexpr unsigned long kDefaultKeyLifetime = 8UL * 60 * 60;
// Clock difference tolerated for a key dated slightly ahead of now.
inline constexpr long kKeyClockSkew = 60;

// Path of the secret file in force.
std::string signKeySecretPath();
// Lifetime in seconds from the registry, or kDefaultKeyLifetime.
unsigned long signKeyLifetime();

// Issues a key for user at time `now`. Returns false (and leaves key empty) when
// the secret cannot be read.
bool issueSignKey(const std::string& user, std::time_t now, std::string& key);
// Checks a posted key for user at time `now`.
SignKeyStatus verifySignKey(const std::string& key, const std::string& user, std::time_t now);

}  // namespace kvt
