#include "loginsvc/tll_login_port.h"

#include <gtest/gtest.h>

namespace tlld {
namespace {

// KVT_TLLD_PORT: a port in digits, nothing else; a value that would wrap or that is
// no number is refused, never taken as another port. Unset or empty: the default.
TEST(LoginPort, FromTheEnvironment) {
  const struct {
    const char* text;
    std::optional<int> port;
  } cases[] = {
      {"256", 256}, {"1", 1}, {"65535", 65535}, {"2560", 2560}, {"0", std::nullopt},
      {"65536", std::nullopt}, {"75841", std::nullopt},
      {"abc", std::nullopt}, {"-1", std::nullopt}, {"+80", std::nullopt}, {" 80", std::nullopt},
      {"80x", std::nullopt}, {"99999999999999999999", std::nullopt}, {"", 256}, {nullptr, 256},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text == nullptr ? "(unset)" : c.text);
    EXPECT_EQ(loginPort(c.text), c.port);
  }
  EXPECT_EQ(portNumber(""), std::nullopt);  // a port that must be there (the web server's)
  EXPECT_EQ(portNumber(nullptr), std::nullopt);
}

}  // namespace
}  // namespace tlld
