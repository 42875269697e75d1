// The value of the Authorization header a browser sends the web sign-on (kvtwebauth, as
// the web server hands it on). Input: the header's value. What the reader accepts meets
// the rules a password check is asked with: a name of 1 to kMaxNameBytes bytes without a
// control character or ':', not empty once its domain prefix is taken off, a password of
// at most kMaxPasswordBytes bytes without NUL; a header that is not name:password keeps
// nothing of its text; whatever name it read goes into a log line only quoted, as one
// line without controls.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ntshim/eventlog/eventlog.h"
#include "signon/signon_password_check.h"
#include "webauth/webauth_credentials.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view header(reinterpret_cast<const char*>(data), size);
  webauth::Credentials read;
  const webauth::CredentialFault fault = webauth::readBasicCredentials(header, read);
  if (webauth::describe(fault) == nullptr) std::abort();
  if (fault == webauth::CredentialFault::kNone) {
    if (read.account.empty() || read.account.size() > webauth::kMaxNameBytes ||
        read.password.size() > webauth::kMaxPasswordBytes ||
        read.password.find('\0') != std::string::npos)
      std::abort();
    for (const char c : read.account) {
      const auto u = static_cast<unsigned char>(c);
      if (u < 0x20 || u == 0x7f || c == ':') std::abort();
    }
  }
  // A header that is not name:password keeps nothing of what it holds (it may be a
  // password sent alone); a name empty once its domain prefix is taken is refused.
  if (fault == webauth::CredentialFault::kNoColon && (!read.account.empty() || !read.password.empty()))
    std::abort();
  if (fault == webauth::CredentialFault::kNone && signon::accountKey(read.account).empty()) std::abort();
  // Quoted for a log line: one line, no control character, no quote but its own two.
  const std::string quoted = ntshim::quoteLogText(read.account);
  if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') std::abort();
  for (std::size_t i = 1; i + 1 < quoted.size(); ++i) {
    const auto u = static_cast<unsigned char>(quoted[i]);
    if (u < 0x20 || u == 0x7f) std::abort();
    if (quoted[i] == '"' && quoted[i - 1] != '\\') std::abort();
  }
  return 0;
}
