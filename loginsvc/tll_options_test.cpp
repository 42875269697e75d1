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
  tllSetLogObserver({});
  EXPECT_TRUE(o.logConnections);
  EXPECT_TRUE(o.debug);
  EXPECT_EQ(o.timeoutSeconds, 45);
  EXPECT_EQ(logged, (std::vector<int>{TLL7127, TLL7126, TLL7125}));

  EXPECT_EQ(tllParseOptions({"tlld", "-T"}).timeoutSeconds, 0);
  EXPECT_EQ(tllParseOptions({"tlld", "-T 7x"}).timeoutSeconds, 7);
  EXPECT_EQ(tllParseOptions({"tlld", "-T-5"}).timeoutSeconds, 0);
  EXPECT_EQ(tllParseOptions({"tlld"}).timeoutSeconds, 20);
  EXPECT_EQ(tllParseOptions({"tlld", "-T99999999999999999999"}).timeoutSeconds, 2147483);
}

// KVT_TLLD_PORT: a port in digits, nothing else; a value that would wrap or that is
// no number is refused, never taken as another port.
TEST(Options, PortFromTheEnvironment) {
  const struct {
    const char* text;
    std::optional<int> port;
  } cases[] = {
      {"256", 256}, {"1", 1}, {"65535", 65535}, {"0", std::nullopt},
      {"65536", std::nullopt}, {"75841", std::nullopt}, {"abc", std::nullopt},
      {"-1", std::nullopt}, {"+80", std::nullopt}, {" 80", std::nullopt},
      {"80x", std::nullopt}, {"99999999999999999999", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parsePort(c.text), c.port);
  }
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
  for (const auto& c : cases) {
    SCOPED_TRACE(c.abbreviation);
    const LocaleChoice l = tllLocaleFor(c.abbreviation);
    EXPECT_EQ(l.locale, c.locale);
    EXPECT_EQ(l.lang, c.lang);
  }
}

}  // namespace
}  // namespace tlld
