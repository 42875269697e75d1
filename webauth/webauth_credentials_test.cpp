/*
 * Checks readBasicCredentials with a table of headers, each with the fault, account and password
 * it must give. basic() builds the well-formed headers from a plain "name:password", and the
 * broken ones are written out by hand. One loop runs each row on fresh Credentials and compares
 * all three results, so a row for a refusal also proves that no password is left behind.
 */
#include "webauth/webauth_credentials.h"

#include <gtest/gtest.h>

#include <string>

namespace webauth {
namespace {

// Base64 with padding: each three bytes become one 24-bit number, read off as four 6-bit indexes.
// "bob" is 0x626f62, which gives 24, 38, 61, 34 and so "Ym9i".
std::string basic(const std::string& pair) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < pair.size(); i += 3) {
    // Without the cast a byte such as 0xc3 could be negative, and its sign bits would spoil the
    // rest of the number.
    unsigned v = static_cast<unsigned char>(pair[i]) << 16;
    if (i + 1 < pair.size()) v |= static_cast<unsigned char>(pair[i + 1]) << 8;
    if (i + 2 < pair.size()) v |= static_cast<unsigned char>(pair[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    // A group with one byte gets two '=', a group with two bytes gets one.
    out += i + 1 < pair.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += i + 2 < pair.size() ? kAlphabet[v & 63] : '=';
  }
  return "Basic " + out;
}

// account and password are what must be in the result afterwards, for a refused header as well.
struct Case {
  const char* what;
  std::string header;
  CredentialFault fault;
  std::string account;
  std::string password;
};

// substr(6) drops "Basic " so that another spelling can go in front. Strings with a NUL inside are
// given their length, since a plain literal would end at it. The limits are tried from both sides
// for the name: 256 bytes pass, and 257 are refused and come back cut to 256.
TEST(ReadBasicCredentials, AcceptsASignOnAndRefusesWhatBreaksTheRules) {
  const Case cases[] = {
      {"a sign-on", basic("alice:alice-secret-1"), CredentialFault::kNone, "alice", "alice-secret-1"},
      {"the scheme in other letters", "bAsIc " + basic("bob:pw").substr(6), CredentialFault::kNone, "bob", "pw"},
      {"a colon in the password", basic("bob:a:b"), CredentialFault::kNone, "bob", "a:b"},
      {"an empty password", basic("bob:"), CredentialFault::kNone, "bob", ""},
      {"a name beyond ASCII", basic("b\xc3\xb6rje:pw"), CredentialFault::kNone, "b\xc3\xb6rje", "pw"},
      {"no header", "", CredentialFault::kMissing, "", ""},
      {"another scheme", "Bearer abc", CredentialFault::kNotBasic, "", ""},
      {"no token", "Basic", CredentialFault::kNotBasic, "", ""},
      {"not Base64", "Basic !!!!", CredentialFault::kBadEncoding, "", ""},
      {"unpadded Base64", "Basic YWxpY2U6eA", CredentialFault::kBadEncoding, "", ""},
      {"padding inside", "Basic YW=jY2U6eA==", CredentialFault::kBadEncoding, "", ""},
      // What has no colon may be a password sent alone: none of it is kept.
      {"no colon", basic("PWMARKnocolon1"), CredentialFault::kNoColon, "", ""},
      {"an empty name", basic(":pw"), CredentialFault::kEmptyName, "", ""},
      {"a domain prefix alone", basic("d\\:pw"), CredentialFault::kEmptyName, "d\\", ""},
      {"a quoted domain prefix alone", basic("x\"user\\:pw"), CredentialFault::kEmptyName, "x\"user\\", ""},
      {"a prefix in the other spelling", basic("d/:pw"), CredentialFault::kEmptyName, "d/", ""},
      {"a name after its prefix", basic("d\\bob:pw"), CredentialFault::kNone, "d\\bob", "pw"},
      {"a name too long", basic(std::string(kMaxNameBytes + 1, 'a') + ":pw"), CredentialFault::kNameTooLong,
       std::string(kMaxNameBytes, 'a'), ""},
      {"the longest name", basic(std::string(kMaxNameBytes, 'a') + ":pw"), CredentialFault::kNone,
       std::string(kMaxNameBytes, 'a'), "pw"},
      {"a NUL in the name", basic(std::string("al\0ice:pw", 9)), CredentialFault::kNameCharacter,
       std::string("al\0ice", 6), ""},
      {"a line feed in the name", basic("al\nice:pw"), CredentialFault::kNameCharacter, "al\nice", ""},
      {"DEL in the name", basic("al\x7f" "ice:pw"), CredentialFault::kNameCharacter, "al\x7f" "ice", ""},
      {"a password too long", basic("bob:" + std::string(kMaxPasswordBytes + 1, 'p')),
       CredentialFault::kPasswordTooLong, "bob", ""},
      {"a NUL in the password", basic(std::string("bob:p\0w", 7)), CredentialFault::kPasswordNul, "bob", ""},
  };
  for (const Case& c : cases) {
    Credentials got;
    // EXPECT lets the remaining rows run after a failure, and c.what names the row that failed.
    EXPECT_EQ(readBasicCredentials(c.header, got), c.fault) << c.what;
    EXPECT_EQ(got.account, c.account) << c.what;
    EXPECT_EQ(got.password, c.password) << c.what;
  }
}

}  // namespace
}  // namespace webauth
