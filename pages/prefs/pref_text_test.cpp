#include "pages/prefs/pref_text.h"

#include <gtest/gtest.h>

// The numeric preference fields: which resources are numeric, and the values each
// takes or refuses (the save program refuses the field for any value refused here).
TEST(PrefNumberTest, ValuesTakenAndRefusedByResource) {
  struct Case {
    const char* resource;
    const char* value;
    bool taken;
  } cases[] = {
      {"TL5250*Port", "23", true},         {"TL3270*Port", "1", true},
      {"TL5250*Port", "65535", true},      {"TL5250*Port", "0", false},
      {"TL5250*Port", "65536", false},     {"TL5250*Port", "abc", false},
      {"TL3270*Port", "notaport", false},  {"TL5250*Port", "23a", false},
      {"TL5250*Port", "-1", false},        {"TL5250*Port", "+23", false},
      {"TL5250*Port", " 23", false},       {"TL5250*Port", "2 3", false},
      {"TL5250*Port", "", false},          {"TL5250*Port", "99999999999999999999", false},
      {"NAV*ProxyPort", "8080", true},     {"NAV*ProxyPort", "http", false},
      {"NAV*FontSize", "12", true},        {"NAV*FontSize", "0", false},
      {"NAV*DiskCacheKB", "0", true},      {"NAV*DiskCacheKB", "2147483647", true},
      {"NAV*DiskCacheKB", "2147483648", false},
      {"DSKwm*ScreenSaverMinutes", "10", true}, {"DSKwm*LockScreenMinutes", "x", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.resource) + " = \"" + c.value + "\"");
    PrefNumberRange range{};
    ASSERT_TRUE(prefNumberRangeOf(c.resource, range));
    EXPECT_EQ(prefIsNumberIn(c.value, range), c.taken);
  }
  // Text preferences, even those whose name holds "Port", are not numbers.
  PrefNumberRange range{};
  for (const char* text : {"TL5250*Font", "NAV*HomePage", "NAV*ProxyHost", "TL5250*PortName"})
    EXPECT_FALSE(prefNumberRangeOf(text, range)) << text;
}
