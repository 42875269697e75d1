#include "webauth/webauth_device_cookie.h"

#include <gtest/gtest.h>

#include <string>

namespace webauth {
namespace {

// A cookie counts for the account it was issued to, by this service, within its
// lifetime, and for nothing else; each sign-on that earns one gets a device of its own.
TEST(DeviceCookies, ACookieCountsForItsAccountAloneWithinItsLifetime) {
  DeviceCookies cookies(1000);
  const std::string value = cookies.issue("bob", 100);
  const std::string header = "theme=dark; kvtdevice=" + value + "; other=1";
  const auto device = cookies.verify(header, "bob", 200);
  ASSERT_TRUE(device.has_value());
  EXPECT_EQ(cookies.verify("kvtdevice=" + value, "bob", 1099), device);
  const auto other = cookies.verify("kvtdevice=" + cookies.issue("bob", 100), "bob", 200);
  ASSERT_TRUE(other.has_value());
  EXPECT_NE(*other, *device);

  std::string forged = value;
  forged[3] = forged[3] == 'a' ? 'b' : 'a';
  const struct {
    const char* what;
    std::string header;
    std::string account;
    long long now;
  } refused[] = {
      {"another account", header, "ann", 200},
      {"past its lifetime", header, "bob", 1100},
      {"issued later than now", header, "bob", 50},
      {"another service's (or a restarted one's)", "kvtdevice=" + DeviceCookies(1000).issue("bob", 100), "bob", 200},
      {"a changed byte", "kvtdevice=" + forged, "bob", 200},
      {"cut short", "kvtdevice=" + value.substr(1), "bob", 200},
      {"upper-case hex", "kvtdevice=" + std::string(value.size(), 'A'), "bob", 200},
      {"no cookie", "theme=dark", "bob", 200},
      {"none at all", "", "bob", 200},
  };
  for (const auto& r : refused) EXPECT_FALSE(cookies.verify(r.header, r.account, r.now).has_value()) << r.what;
}

TEST(DeviceCookies, TheCookieHeaderIsReadByName) {
  EXPECT_EQ(DeviceCookies::find("a=1; kvtdevice=xyz; b=2", "kvtdevice"), "xyz");
  EXPECT_EQ(DeviceCookies::find("kvtdevice=xyz", "kvtdevice"), "xyz");
  EXPECT_EQ(DeviceCookies::find("xkvtdevice=1;kvtdevice= v ", "kvtdevice"), " v");
  EXPECT_EQ(DeviceCookies::find("kvtdevicex=1; a", "kvtdevice"), "");
  EXPECT_EQ(DeviceCookies::find(";;=;", "kvtdevice"), "");
  EXPECT_NE(DeviceCookies(1000).setCookie("v", true).find("; HttpOnly; SameSite=Strict; Secure"), std::string::npos);
}

// Two cookies of the name in one header (another service of the host may set one): a
// valid one counts wherever it stands, and garbage on either side takes nothing from it.
TEST(DeviceCookies, AValidCookieCountsWhereverItStands) {
  DeviceCookies cookies(1000);
  const std::string value = cookies.issue("bob", 100);
  const std::string other = DeviceCookies(1000).issue("bob", 100);
  const std::string headers[] = {
      "kvtdevice=" + value + "; kvtdevice=" + other,
      "kvtdevice=" + other + "; kvtdevice=" + value,
      "kvtdevice=garbled; a=1; kvtdevice=" + value,
      "kvtdevice=" + cookies.issue("ann", 100) + ";kvtdevice=" + value + "; kvtdevice=",
  };
  for (const std::string& header : headers) EXPECT_TRUE(cookies.verify(header, "bob", 200).has_value()) << header;
  EXPECT_FALSE(cookies.verify("kvtdevice=" + other + "; kvtdevice=garbled", "bob", 200).has_value());
}

}  // namespace
}  // namespace webauth
