#include "webauth/webauth_device_cookie.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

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
      {"as long as the older form (its time in the clear)", "kvtdevice=" + value + value.substr(0, 16), "bob", 200},
      {"upper-case hex", "kvtdevice=" + std::string(value.size(), 'A'), "bob", 200},
      {"no cookie", "theme=dark", "bob", 200},
      {"none at all", "", "bob", 200},
  };
  for (const auto& r : refused) EXPECT_FALSE(cookies.verify(r.header, r.account, r.now).has_value()) << r.what;
}

// A cookie shows no clock an outsider could read (the service's steady clock would
// tell when the server started): among cookies issued at one and the same moment, no
// byte stands the same in all, so none of them is set by the time; nor does the
// time's value show in them.
TEST(DeviceCookies, ACookieShowsNoClock) {
  DeviceCookies cookies(30LL * 24 * 3600 * 1000);
  const long long now = 871611;  // 0xd4cbb ms: 14 minutes after the server started
  std::vector<std::string> issued;
  for (int i = 0; i < 16; ++i) issued.push_back(cookies.issue("bob", now));
  for (std::size_t at = 0; at < issued[0].size(); at += 2) {
    std::set<std::string> seen;
    for (const std::string& cookie : issued) seen.insert(cookie.substr(at, 2));
    EXPECT_GT(seen.size(), 1u) << "byte " << at / 2 << " is the same in every cookie of one moment";
  }
  for (const std::string& cookie : issued) {
    EXPECT_EQ(cookie.find("00000000000d4cbb"), std::string::npos) << cookie;
    EXPECT_EQ(cookie.find("bbcb0d0000000000"), std::string::npos) << cookie;
    EXPECT_TRUE(cookies.verify("kvtdevice=" + cookie, "bob", now + 1).has_value()) << "and it still counts";
  }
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
