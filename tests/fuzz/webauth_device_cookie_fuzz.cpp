// The Cookie header a browser sends the web sign-on (kvtwebauth, as the web server
// hands it on), read for the device cookie. Input: the header's value. Whatever it
// holds, only a cookie this service issued for the account counts: a value the reader
// finds lies within the header, no input verifies without the service's key, and one
// the service issued counts wherever it stands among the input's cookies.
#include <cstdint>
#include <cstdlib>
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
  return 0;
}
