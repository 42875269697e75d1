// The Cookie header a browser sends the web sign-on (kvtwebauth, as the web server
// hands it on), read for the device cookie. Input: the header's value. Whatever it
// holds, only a cookie this service issued for the account counts: a value the reader
// finds lies within the header, no input verifies without the service's key, and one
// the service issued counts wherever it stands among the input's cookies. A cookie
// issued at a time the input gives (its first 8 bytes) shows no clock: the time's
// bytes are nowhere in it, in either order, and it counts from that time for its
// lifetime, not before and not after.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "webauth/webauth_device_cookie.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const webauth::DeviceCookies cookies(3600000);
  const std::string_view header(reinterpret_cast<const char*>(data), size);
  const std::string_view value = webauth::DeviceCookies::find(header, webauth::DeviceCookies::kName);
  if (!value.empty() && (value.data() < header.data() || value.data() + value.size() > header.data() + header.size()))
    std::abort();
  if (cookies.verify(header, "bob", 1000).has_value()) std::abort();
  // One it issued counts wherever it stands beside whatever the input holds: before it,
  // after it, or after its first item.
  const std::string ours = "kvtdevice=" + cookies.issue("bob", 1000);
  std::string afterFirst(header.substr(0, header.find_first_of(";")));
  afterFirst += "; " + ours;
  for (const std::string& withOurs : {ours + "; " + std::string(header), std::string(header) + ";" + ours, afterFirst})
    if (!cookies.verify(withOurs, "bob", 1000).has_value()) std::abort();
  // The time comes from the input (within the steady clock's range: not negative, and
  // room for a lifetime after it).
  std::uint64_t bits = 0;
  std::memcpy(&bits, data, size < sizeof bits ? size : sizeof bits);
  const long long now = static_cast<long long>(bits >> 2);
  const std::string issued = cookies.issue("bob", now);
  static const char digits[] = "0123456789abcdef";
  std::string bigEndian, littleEndian;
  for (int i = 7; i >= 0; --i) {
    const auto byte = static_cast<unsigned>(static_cast<std::uint64_t>(now) >> (8 * i)) & 0xffu;
    bigEndian += {digits[byte >> 4], digits[byte & 15]};
    littleEndian.insert(0, {digits[byte >> 4], digits[byte & 15]});
  }
  if (issued.find(bigEndian) != std::string::npos || issued.find(littleEndian) != std::string::npos) std::abort();
  const std::string issuedHeader = "kvtdevice=" + issued;
  if (!cookies.verify(issuedHeader, "bob", now).has_value() || !cookies.verify(issuedHeader, "bob", now + 3599999).has_value() ||
      cookies.verify(issuedHeader, "bob", now + 3600000).has_value() || cookies.verify(issuedHeader, "bob", now - 1).has_value() ||
      cookies.verify(issuedHeader, "ann", now).has_value())
    std::abort();
  return 0;
}
