#include "ntshim/registry/tcpip_parameters.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <string>

#include "tests/support/kvt_temp_dir.h"

namespace ntshim {
namespace {

class TcpipParametersTest : public ::testing::Test {
 protected:
  void TearDown() override { unsetenv("KVT_RESOLV_CONF"); }
  // The value `name` takes from a resolver configuration holding `text`; "(none)" when
  // there is no such value.
  std::string valueWith(const std::string& text, const char* name) {
    const std::string path = dir_.path() + "/resolv.conf";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    setenv("KVT_RESOLV_CONF", path.c_str(), 1);
    std::string value = "stale";
    return machineTcpipValue(name, value) ? value : "(none)";
  }
  kvt::test::TempDir dir_{"kvt_resolv_"};
};

TEST_F(TcpipParametersTest, DomainAndNameServersComeFromTheResolverConfiguration) {
  struct Case {
    const char* text;
    const char* domain;
    const char* servers;
  } cases[] = {
      {"", "(none)", "(none)"},
      {"domain example.org\nsearch a.test b.test\nnameserver 10.0.0.1\nnameserver 10.0.0.2\n",
       "example.org", "10.0.0.1 10.0.0.2"},
      // Without a domain line, the first word of the first search line; IPv6 servers,
      // comments of both kinds and lines of one word are left out.
      {"search first.test second.test\nsearch later.test\nnameserver ::1\n# nameserver 1.1.1.1\n"
       "; domain x.test\nnameserver\nnameserver 192.0.2.7",
       "first.test", "192.0.2.7"},
      // Blanks of every kind, line ends of either kind, words after the second ignored.
      {"\tdomain\v in.test  extra\r\n\fnameserver 198.51.100.1\t# ns\r\nnameserver 198.51.100.2\r",
       "in.test", "198.51.100.1 198.51.100.2"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(valueWith(c.text, "Domain"), c.domain) << c.text;
    EXPECT_EQ(valueWith(c.text, "NameServer"), c.servers) << c.text;
  }
  EXPECT_EQ(valueWith("domain example.org\n", "Other"), "(none)");
  setenv("KVT_RESOLV_CONF", (dir_.path() + "/missing").c_str(), 1);
  std::string value;
  EXPECT_FALSE(machineTcpipValue("Domain", value));
}

}  // namespace
}  // namespace ntshim
