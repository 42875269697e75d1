/*
 * Checks switch parsing, with the messages it logs, and the locale lookup's exact, two-letter and
 * default results.
 */
#include "loginsvc/tll_options.h"

#include <gtest/gtest.h>

#include "loginsvc/tll_messages.h"
#include "loginsvc/tll_platform.h"
#include "loginsvc/tll_service.h"

namespace tlld {
namespace {

TEST(Options, Switches) {
  std::vector<int> logged;
  tllSetLogObserver([&](int n) { logged.push_back(n); });
  TllOptions o = tllParseOptions({"tlld", "-L", "/d", "/t45", "x", "-Q"});
  // The observer holds a reference to the local vector, so it is removed before the test ends.
  tllSetLogObserver({});
  EXPECT_TRUE(o.logConnections);
  EXPECT_TRUE(o.debug);
  EXPECT_EQ(o.timeoutSeconds, 45);
  // "x" and "-Q" are logged as they are met, the debug message last, although "/d" came before
  // both.
  EXPECT_EQ(logged, (std::vector<int>{TLL7127, TLL7126, TLL7125}));

  EXPECT_EQ(tllParseOptions({"tlld", "-T"}).timeoutSeconds, 0);
  // The number's reading skips the blank and stops at the "x".
  EXPECT_EQ(tllParseOptions({"tlld", "-T 7x"}).timeoutSeconds, 7);
  EXPECT_EQ(tllParseOptions({"tlld", "-T-5"}).timeoutSeconds, 0);
  EXPECT_EQ(tllParseOptions({"tlld"}).timeoutSeconds, 20);
  EXPECT_EQ(tllParseOptions({"tlld", "-T99999999999999999999"}).timeoutSeconds, 2147483);
}

TEST(Locale, TableRows) {
  struct Case {
    const char* abbreviation;
    const char* locale;
    const char* lang;
  } cases[] = {
      {"DEU", "DE_DE", "DE_DE"}, {"ITS", "IT_CH", "IT_IT"}, {"MKD", "EN_US", "MK_MK"},
      {"ENZ", "EN_US", "EN_US"}, {"FRX", "FR_FR", "FR_FR"}, {"QQQ", "EN_US", "EN_US"},
      {"", "EN_US", "EN_US"},
  };
  // FRX shares two letters with FRA first, hence FR_FR; QQQ and the empty abbreviation match no
  // row and keep the defaults.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.abbreviation);
    const LocaleChoice l = tllLocaleFor(c.abbreviation);
    EXPECT_EQ(l.locale, c.locale);
    EXPECT_EQ(l.lang, c.lang);
  }
}

}  // namespace
}  // namespace tlld
