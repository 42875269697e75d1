/*
 * Turns the value of an HTTP Basic header into an account and a password, or into the first rule
 * it breaks. The scheme is checked, the token is decoded into a buffer that wipes itself, and the
 * text is split at its first colon; the name is then judged before the password. After any fault
 * the password is empty, while the account may hold a name that is not valid and serves for the
 * log alone. Callers must therefore look at the returned fault before they use either.
 */
#include "webauth/webauth_credentials.h"

#include <nettle/base64.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "ntshim/accounts/secret_wipe.h"
#include "signon/signon_password_check.h"
#include "webauth/webauth_wiped_text.h"

namespace webauth {
namespace {

// Takes an unsigned char: as a signed char, the bytes of a name beyond ASCII would be negative and
// count as below 0x20.
bool isControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

// Setting bit 0x20 makes 'B' (0x42) into 'b' (0x62). That is exact as long as one side holds
// letters alone, as "basic" does. The sizes are compared first because std::equal reads as many
// characters of b as a has.
bool sameLetters(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return (x | 0x20) == (y | 0x20);
         });
}

// Strict Base64: the alphabet only, padded to a multiple of four. What it decodes to
// holds the password: its buffers are wiped when they go.
bool decodeBase64(std::string_view in, WipedText& out) {
  if (in.empty() || in.size() % 4 != 0) return false;
  const std::size_t body = in.find_first_of('=');
  // Padding is one or two '=' at the very end: in "YW=jY2U6eA==" the first '=' has ten characters
  // from it to the end, so it is refused.
  if (body != std::string_view::npos &&
      (in.size() - body > 2 || in.find_first_not_of('=', body) != std::string_view::npos))
    return false;
  // Nettle's decoder skips white space, so the alphabet is checked here first.
  for (char c : in.substr(0, body)) {
    const bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                          (c >= '0' && c <= '9') || c == '+' || c == '/';
    if (!alphabet) return false;
  }
  base64_decode_ctx context;
  base64_decode_init(&context);
  // Room for the longest result; the decoder sets length to the bytes it really wrote.
  std::vector<std::uint8_t, WipingAllocator<std::uint8_t>> bytes(BASE64_DECODE_LENGTH(in.size()));
  std::size_t length = bytes.size();
  const bool decoded = base64_decode_update(&context, &length, bytes.data(), in.size(), in.data()) &&
                       base64_decode_final(&context);
  if (decoded) out.assign(reinterpret_cast<const char*>(bytes.data()), length);
  // The context can still hold bits of the password's last bytes, so it is wiped after a failure
  // too.
  ntshim::wipeSecret(&context, sizeof context);
  return decoded;
}

}  // namespace

// Both fields are emptied first, so an early return leaves nothing of an earlier sign-on in out.
CredentialFault readBasicCredentials(std::string_view header, Credentials& out) {
  ntshim::wipeSecret(out.password);
  out.account.clear();
  if (header.empty()) return CredentialFault::kMissing;
  const std::size_t space = header.find(' ');
  if (space == std::string_view::npos || !sameLetters(header.substr(0, space), "basic"))
    return CredentialFault::kNotBasic;
  std::string_view token = header.substr(space + 1);
  while (!token.empty() && token.front() == ' ') token.remove_prefix(1);
  while (!token.empty() && token.back() == ' ') token.remove_suffix(1);
  WipedText decoded;
  if (!decodeBase64(token, decoded)) return CredentialFault::kBadEncoding;
  const std::string_view plain(decoded);
  // The first colon ends the name, so "bob:a:b" is bob with the password "a:b".
  const std::size_t colon = plain.find(':');
  if (colon == std::string_view::npos) {
    // Not name:password: what it holds may be a password or a token sent alone, so
    // none of it is kept, not even for the record (the account is unknown).
    wipeText(decoded);
    return CredentialFault::kNoColon;
  }
  out.account = plain.substr(0, colon);
  out.password.reserve(plain.size() - colon);  // one buffer, wiped when it goes
  out.password.assign(plain.substr(colon + 1));
  // plain looks into decoded and must not be used from here on.
  wipeText(decoded);
  CredentialFault fault = CredentialFault::kNone;
  if (signon::accountKey(out.account).empty()) {
    // Empty, or a domain prefix alone ("d\\"): no account to count it under.
    fault = CredentialFault::kEmptyName;
  } else if (out.account.size() > kMaxNameBytes) {
    // Cut to bound what goes into the record; the result may be part of a name and must not be
    // taken for an account.
    out.account.resize(kMaxNameBytes);
    fault = CredentialFault::kNameTooLong;
  } else if (std::any_of(out.account.begin(), out.account.end(),
                         [](char c) { return isControl(static_cast<unsigned char>(c)); })) {
    fault = CredentialFault::kNameCharacter;
  } else if (out.password.size() > kMaxPasswordBytes) {
    fault = CredentialFault::kPasswordTooLong;
  } else if (out.password.find('\0') != std::string::npos) {
    fault = CredentialFault::kPasswordNul;
  }
  if (fault != CredentialFault::kNone) ntshim::wipeSecret(out.password);
  return fault;
}

// The switch has no default, so a compiler that warns of unhandled enumerators points at a new
// fault without a text.
const char* describe(CredentialFault fault) {
  switch (fault) {
    case CredentialFault::kNone: return "no fault";
    case CredentialFault::kMissing: return "no Authorization header";
    case CredentialFault::kNotBasic: return "the Authorization header is not HTTP Basic";
    case CredentialFault::kBadEncoding: return "the Authorization header is not Base64";
    case CredentialFault::kNoColon: return "the Authorization header holds no name:password";
    case CredentialFault::kEmptyName: return "the name is empty (or a domain prefix alone)";
    case CredentialFault::kNameTooLong: return "the name is too long";
    case CredentialFault::kNameCharacter: return "the name holds a control character";
    case CredentialFault::kPasswordTooLong: return "the password is too long";
    case CredentialFault::kPasswordNul: return "the password holds a NUL";
  }
  return "unknown fault";
}

}  // namespace webauth
