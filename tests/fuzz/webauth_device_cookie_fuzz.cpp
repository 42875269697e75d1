// The Cookie header a browser sends the web sign-on (kvtwebauth, as the web server
// hands it on), read for the device cookie. Input: the header's value. Whatever it
// holds, only a cookie this service issued for the account counts: a value the reader
// finds lies within the header, and no input verifies without the service's key.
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
  // One it issued, behind whatever the input holds, is found and verified.
  const std::string issued = cookies.issue("bob", 1000);
  std::string withOurs(header.substr(0, header.find_first_of(";")));
  if (withOurs.find('=') == std::string::npos || withOurs.find("kvtdevice") != std::string::npos) withOurs = "a=b";
  withOurs += "; kvtdevice=" + issued;
  if (!cookies.verify(withOurs, "bob", 1000).has_value()) std::abort();
  return 0;
}
