// The account and password of an HTTP Basic "Authorization" header, and the rules
// they must meet before a password check is asked for: a name of 1 to kMaxNameBytes
// bytes without control characters (NUL included) or ':', that is not empty once its
// domain prefix is taken off (signon::accountKey), and a password of at most
// kMaxPasswordBytes bytes without NUL (PAM takes C strings). A header that is not
// name:password is refused with the account unknown: nothing of it is kept.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "ntshim/accounts/secret_wipe.h"

namespace webauth {

// The password is wiped when the credentials go (the service wipes it as soon as its
// check is over, too).
struct Credentials {
  Credentials() = default;
  Credentials(const Credentials&) = default;
  Credentials& operator=(const Credentials&) = default;
  ~Credentials() { ntshim::wipeSecret(password); }

  std::string account;
  std::string password;
};

enum class CredentialFault {
  kNone,
  kMissing,           // no Authorization header: the browser asks for the sign-on
  kNotBasic,          // another scheme, or none
  kBadEncoding,       // not Base64
  kNoColon,           // Base64 of text with no ':' between name and password
  kEmptyName,         // empty, or a domain prefix alone
  kNameTooLong,
  kNameCharacter,     // a control character, NUL or ':'
  kPasswordTooLong,
  kPasswordNul,
};

inline constexpr std::size_t kMaxNameBytes = 256;
inline constexpr std::size_t kMaxPasswordBytes = 512;

// Reads `header` (the Authorization header's value, "" when there was none) into `out`.
// On a fault other than kMissing, out.account holds whatever name could be read, for
// the log record: nothing when the header is not name:password.
CredentialFault readBasicCredentials(std::string_view header, Credentials& out);

// What the fault was, for the log: "the name is too long".
const char* describe(CredentialFault fault);

}  // namespace webauth
