#include "loginsvc/tll_config.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/stat.h>

#include "loginsvc/tll_messages.h"
#include "loginsvc/tll_platform.h"
#include "tests/support/kvt_failing_calls.h"
#include "tests/support/kvt_temp_dir.h"

namespace tlld {
namespace {

class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override { tllSetLogObserver([this](int n) { logged_.push_back(n); }); }
  void TearDown() override { tllSetLogObserver({}); }
  kvt::test::TempDir temp_{"tlld_config_"};
  std::string dir_ = temp_.path();
  std::vector<int> logged_;
};

const char* kGoodConfig =
    "! terminals' mounts\n"
    "\n"
    "kvt_userconfig_mount_type = MOUNT_TFTP\n"
    "kvt_userconfig_server = ignored\n"
    "kvt_userconfig_directory = /tessel/userbase/users\n"
    "kvt_prod_sysdefaults_directory = /tessel/prodbase\n"
    "home_mount_type = MOUNT_RFS\n"
    "home_directory = /tessel/userbase/home/%s\n"
    "unknown_key = whatever\n";

TEST_F(ConfigTest, ReadsEveryKey) {
  ServerData d;
  std::vector<SubnetEntry> subnets;
  ASSERT_EQ(GetServerData(temp_.write("tlldnt.cfg", kGoodConfig), dir_ + "/none.cfg", d, subnets), 0);
  EXPECT_EQ(d.userConfigMountType, 2);
  EXPECT_EQ(d.prodMountType, 2);
  EXPECT_EQ(d.homeMountType, 3);
  EXPECT_EQ(d.userConfigDir, "/tessel/userbase/users");
  EXPECT_EQ(d.prodSysDefaultsDir, "/tessel/prodbase");
  EXPECT_EQ(d.homePattern, "/tessel/userbase/home/%s");
  EXPECT_TRUE(subnets.empty());
}

TEST_F(ConfigTest, LineRules) {
  struct Case {
    const char* line;
    int result;
    bool syntaxLogged;
  } cases[] = {
      {"kvt_userconfig_directory\n", 1, true},    // no value, no "="
      {"kvt_userconfig_directory =\n", 0, false}, // empty value is accepted
      {"home_mount_type = MOUNT_TFTP\n", 1, false},
      {"kvt_userconfig_mount_type = MOUNT_XYZ\n", 1, false},
      {"!comment without value\n", 0, false},
      {"   \n", 0, false},
      {"home_directory : /h/%s\n", 0, false},     // any separator word with a value
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    logged_.clear();
    ServerData d;
    EXPECT_EQ(parseServerDataLine(c.line, d, 7), c.result);
    EXPECT_EQ(!logged_.empty() && logged_[0] == TLL7055, c.syntaxLogged);
  }
}

TEST_F(ConfigTest, MissingSettingOrFileFails) {
  ServerData d;
  std::vector<SubnetEntry> subnets;
  EXPECT_EQ(GetServerData(dir_ + "/absent.cfg", dir_ + "/none.cfg", d, subnets), 1);
  EXPECT_EQ(GetServerData(temp_.write("partial.cfg", "kvt_userconfig_directory = \n"),
                          dir_ + "/none.cfg", d, subnets),
            1);
}

TEST_F(ConfigTest, SubnetTableAndMatching) {
  const std::string path = temp_.write("tllduser.cfg",
                                 "lab = server1 10.1.2.0 255.255.255.0\n"
                                 "\n"
                                 "one = server2 10.1.3.7 255.255.255.255\n"
                                 "odd = server3 10.1.4.1 255.255.255.0\n"
                                 "all = server4 0.0.0.0 0.0.0.0\n");
  std::vector<SubnetEntry> t;
  ASSERT_EQ(readSubnetTable(path, t), 0);
  ASSERT_EQ(t.size(), 4u);
  auto server = [&](std::uint32_t a) {
    const SubnetEntry* e = matchSubnet(t, a);
    return e ? e->server : std::string();
  };
  EXPECT_EQ(server(0x0A010263), "server1");
  EXPECT_EQ(server(0x0A010307), "server2");
  EXPECT_EQ(server(0x0A010308), "server4");
  EXPECT_EQ(server(0x0A010401), "server4");  // bits outside the mask never match
}

TEST_F(ConfigTest, SubnetTableFaults) {
  const char* bad[] = {"! a comment\n", "lab = server1 10.1.2.0\n",
                       "lab = s 255.255.255.255 255.255.255.0\n", "lab = s 10.x.2.0 255.0.0.0\n"};
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    std::vector<SubnetEntry> t;
    EXPECT_EQ(readSubnetTable(temp_.write("bad.cfg", text), t), 1);
  }
  std::vector<SubnetEntry> t;
  EXPECT_EQ(readSubnetTable(dir_ + "/missing.cfg", t), 0);
  EXPECT_TRUE(t.empty());
  // A link at the table's name (the web account can put one in prodbase/configs) is
  // refused, not read as the table nor taken for a missing one.
  const std::string elsewhere = temp_.write("elsewhere.cfg", "lab = server1 10.1.2.0 255.255.255.0\n");
  ASSERT_EQ(::symlink(elsewhere.c_str(), (dir_ + "/linked.cfg").c_str()), 0);
  EXPECT_EQ(readSubnetTable(dir_ + "/linked.cfg", t), 1);
  EXPECT_TRUE(t.empty());
}

// What stands at either settings file in place of a plain file fails the start at once,
// named (TLL7171): nothing waits on a FIFO, nothing is read through a link, and a folder
// or a file that cannot be opened is no empty subnet table.
TEST_F(ConfigTest, ASettingsFileThatIsNoPlainFileIsNamedAndFailsTheStart) {
  const std::string good = temp_.write("tlldnt.cfg", kGoodConfig);
  const std::string elsewhere = temp_.write("elsewhere.cfg", kGoodConfig);
  const struct {
    const char* what;
    std::function<void(const std::string&)> put;
  } cases[] = {
      {"a FIFO", [](const std::string& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0); }},
      {"a link", [&](const std::string& at) { ASSERT_EQ(::symlink(elsewhere.c_str(), at.c_str()), 0); }},
      {"a folder", [](const std::string& at) { ASSERT_EQ(::mkdir(at.c_str(), 0755), 0); }},
  };
  for (const auto& c : cases) {
    for (const bool table : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (table ? " at the subnet table" : " at tlldnt.cfg"));
      const std::string at = dir_ + "/planted";
      std::filesystem::remove_all(at);
      c.put(at);
      logged_.clear();
      ServerData d;
      std::vector<SubnetEntry> subnets;
      EXPECT_EQ(GetServerData(table ? good : at, table ? at : dir_ + "/none.cfg", d, subnets), 1);
      EXPECT_EQ(logged_, std::vector<int>{TLL7171});
    }
  }
}

// A read that fails partway through either settings file is no end of the file: the
// file is refused, named (TLL7171), none of it taken, and the start fails, where the
// lines read before the failure used to pass for the whole file. Each file is longer
// than one read, so the failing read comes after some of it.
TEST_F(ConfigTest, ASettingsFileReadInPartIsRefused) {
  std::string comments;
  for (int i = 0; i < 300; ++i) comments += "! a comment line, one of many, to make the file long\n";
  const std::string config = temp_.write("tlldnt.cfg", std::string(kGoodConfig) + comments);
  std::string rows;
  for (int i = 0; i < 400; ++i) rows += "lab" + std::to_string(i) + " = server1 10.1.2.0 255.255.255.0\n";
  const std::string table = temp_.write("tllduser.cfg", rows);
  for (const bool failTable : {false, true}) {
    for (const int readsBefore : {0, 1}) {
      SCOPED_TRACE(std::string(failTable ? "the subnet table" : "tlldnt.cfg") + ", reads before " +
                   std::to_string(readsBefore));
      logged_.clear();
      ServerData d;
      std::vector<SubnetEntry> subnets;
      kvt::test::FailingCall failing(kvt::test::Call::kRead, failTable ? table : config, EIO, -1, readsBefore);
      EXPECT_EQ(GetServerData(config, table, d, subnets), 1);
      EXPECT_GT(failing.failed(), 0);
      EXPECT_EQ(logged_, std::vector<int>{TLL7171});
      EXPECT_TRUE(subnets.empty());
    }
  }
  // Read whole, the same files are taken.
  logged_.clear();
  ServerData d;
  std::vector<SubnetEntry> subnets;
  EXPECT_EQ(GetServerData(config, table, d, subnets), 0);
  EXPECT_EQ(subnets.size(), 400u);
  EXPECT_TRUE(logged_.empty());
}

TEST_F(ConfigTest, SubnetTableStopsAt4096Rows) {
  std::string text;
  for (int i = 0; i < 5000; ++i) text += "r = s" + std::to_string(i) + " 10.0.0.0 255.0.0.0\n";
  std::vector<SubnetEntry> t;
  ASSERT_EQ(readSubnetTable(temp_.write("big.cfg", text), t), 0);
  EXPECT_EQ(t.size(), kMaxSubnetRows);
}

TEST(HomePattern, OnlyTheFirstPercentSIsReplaced) {
  EXPECT_EQ(expandHomePattern("\\home\\%s", "ann"), "\\home\\ann");
  EXPECT_EQ(expandHomePattern("/h/%s/%n%d%s", "ann"), "/h/ann/%n%d%s");
  EXPECT_EQ(expandHomePattern("/h/fixed", "ann"), "/h/fixed");
}

}  // namespace
}  // namespace tlld
