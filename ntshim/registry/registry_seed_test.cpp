/*
 * Checks which values seedRegistry stores, that a second run keeps changed ones, and how the
 * kvtreg command answers in output and exit code. Each test names a registry file in its own
 * temporary folder through KVT_REGISTRY. The seeding tests call seedRegistry in process and read
 * back with the regQuery functions, while the command tests start kvtreg through a shell, which
 * inherits the same variable. The failure tests point the variable at a missing folder or at a
 * small file system that has been filled or made read-only.
 */
#include "ntshim/registry/registry_seed.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "ntshim/registry/registry.h"
#include "tests/support/kvt_small_fs.h"
#include "tests/support/kvt_temp_dir.h"

namespace ntshim {
namespace {

namespace fs = std::filesystem;

class RegistrySeedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_ + "/kvt_registry.ini";
    ::setenv("KVT_REGISTRY", path_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("KVT_REGISTRY");
  }
  // EXPECT and not ASSERT, because ASSERT returns without a value and does not compile in a
  // function that returns a string. The key and name are printed since the failing line is the
  // same for every caller.
  std::string str(const std::string& key, const char* name) {
    std::string v;
    EXPECT_EQ(regQueryString(key, name, v), kRegOk) << key << "\\" << name;
    return v;
  }

  // Must stay above dir_, which is initialised from it; members are initialised in the order they
  // are declared.
  kvt::test::TempDir temp_{"kvt_seed_test_"};
  std::string dir_ = temp_.path();
  std::string path_;
};

TEST_F(RegistrySeedTest, WritesTheInstallValues) {
  std::string failed;
  // The trailing slash is deliberate: seedRegistry strips it, so Location becomes
  // "/opt/kvt/tessel" and not "/opt/kvt//tessel".
  ASSERT_EQ(seedRegistry("/opt/kvt/", failed), kRegOk);
  EXPECT_EQ(str(kProductKey, "Location"), "/opt/kvt/tessel");
  EXPECT_EQ(str(kProductKey, "InstallType"), "FULL SERVER");
  EXPECT_EQ(str(kProductKey, "AdminGroup"), "kvtadmin");
  EXPECT_EQ(str(kProductKey, "UserGroup"), "kvtuser");
  EXPECT_EQ(str(kProductKey, "EventLogDir"), "/opt/kvt/var/log");
  EXPECT_EQ(str(kProductOptionsKey, "ProductType"), "ServerNT");
  EXPECT_EQ(str(std::string(kEventLogKey) + "\\kvtcgi", "EventMessageFile"),
            "/opt/kvt/tessel/davirizu/NLS/EN_US/kvtEN_US.dll");
  EXPECT_EQ(str(std::string(kEventLogKey) + "\\tlld", "EventMessageFile"),
            "/opt/kvt/tessel/davirizu/NLS/EN_US/tlldmsg.dll");
  EXPECT_EQ(str(std::string(kEventLogKey) + "\\kvtcgi", "EventLogDir"), "/opt/kvt/var/log/kvtcgi");
  EXPECT_EQ(str(std::string(kEventLogKey) + "\\tlld", "EventLogDir"), "/opt/kvt/var/log/tlld");
  std::uint32_t d = 0;
  EXPECT_EQ(regQueryDword(kProductKey, "InstallLcid", d), kRegOk);
  EXPECT_EQ(d, 1033u);
  EXPECT_EQ(regQueryDword(kTlldKey, "nextUID", d), kRegOk);
  EXPECT_EQ(d, kInitialNextUid);
  EXPECT_EQ(regQueryDword(kEventLogKey, "MaxSize", d), kRegOk);
  // Written out as 4194304 bytes' worth of shift, not through kEventLogDefaultMaxSize, so that a
  // change of the constant is noticed here.
  EXPECT_EQ(d, 4u << 20);
}

TEST_F(RegistrySeedTest, SeedingAgainKeepsChangedValues) {
  std::string failed;
  ASSERT_EQ(seedRegistry("/opt/kvt", failed), kRegOk);
  ASSERT_EQ(regSetString(kProductKey, "UserGroup", "terminals"), kRegOk);
  ASSERT_EQ(regSetDword(kTlldKey, "nextUID", 4711), kRegOk);
  // Another prefix, so that a kept value can be told from one written again: an overwritten
  // Location would read "/elsewhere/tessel".
  ASSERT_EQ(seedRegistry("/elsewhere", failed), kRegOk);
  EXPECT_EQ(str(kProductKey, "UserGroup"), "terminals");
  EXPECT_EQ(str(kProductKey, "Location"), "/opt/kvt/tessel");
  std::uint32_t d = 0;
  EXPECT_EQ(regQueryDword(kTlldKey, "nextUID", d), kRegOk);
  EXPECT_EQ(d, 4711u);
}

TEST_F(RegistrySeedTest, FailureNamesTheValue) {
  ::setenv("KVT_REGISTRY", (dir_ + "/missing/reg.ini").c_str(), 1);
  std::string failed;
  EXPECT_EQ(seedRegistry("/opt/kvt", failed), kRegAccessDenied);
  // Location is the first entry of the seed list and seeding stops at the first failed write, so
  // it is the one named.
  EXPECT_NE(failed.find("Location"), std::string::npos);
}

// The command itself: arguments, output and exit codes.
class KvtregCommandTest : public RegistrySeedTest {
 protected:
  // The arguments are shell text, so callers quote them. The shell applies redirections from left
  // to right, and a "2>" inside args therefore overrides the one to /dev/null. Returns -1 when the
  // shell cannot be started or does not exit normally.
  int run(const std::string& args, std::string* out = nullptr) {
    // kvtreg is built beside this test.
    std::string cmd = fs::read_symlink("/proc/self/exe").parent_path().string() + "/kvtreg 2>/dev/null " +
                      args;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (p == nullptr) return -1;
    std::string text;
    char buf[256];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
    int status = ::pclose(p);
    if (out) *out = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // The same with what it says on standard error, alone, in `said`.
  int runTelling(const std::string& args, std::string& said) {
    const std::string errors = dir_ + "/stderr.txt";
    const int rc = run(args + " 2>" + errors);
    std::ifstream in(errors);
    said.assign(std::istreambuf_iterator<char>(in), {});
    return rc;
  }
};

TEST_F(KvtregCommandTest, SetGetDeleteAndExitCodes) {
  // The single quotes keep the shell from splitting the key at its spaces and from consuming its
  // backslashes.
  const std::string key = "'SOFTWARE\\Corvel\\Corvel Tessel Manager\\CurrentVersion'";
  std::string out;
  EXPECT_EQ(run("set " + key + " Location string '/opt/a b'"), 0);
  EXPECT_EQ(run("get " + key + " location", &out), 0);
  EXPECT_EQ(out, "/opt/a b\n");
  EXPECT_EQ(run("set " + key + " InstallLcid dword 0x409"), 0);
  EXPECT_EQ(run("get " + key + " InstallLcid", &out), 0);
  EXPECT_EQ(out, "1033\n");
  // Exit code 2 means the value is not there, for get and delete alike, and nothing is printed on
  // standard output.
  EXPECT_EQ(run("get " + key + " Missing", &out), 2);
  EXPECT_EQ(out, "");
  EXPECT_EQ(run("delete " + key + " Location"), 0);
  EXPECT_EQ(run("delete " + key + " Location"), 2);
  // Bad usage exits 64. Among the numbers, 4294967296 is 2^32, one more than a DWORD holds, and
  // 010 is refused although 0x409 was accepted above.
  for (const char* bad : {"set K N dword 12x", "set K N dword -1", "set K N dword 4294967296",
                          "set K N dword 010", "set K N binary 1", "get K", "seed", "seed --root",
                          "frobnicate"}) {
    EXPECT_EQ(run(bad), 64) << bad;
  }
  EXPECT_EQ(run("seed --root /opt/kvt"), 0);
  EXPECT_EQ(run("get 'SYSTEM\\CurrentControlSet\\Control\\ProductOptions' ProductType", &out), 0);
  EXPECT_EQ(out, "ServerNT\n");
  EXPECT_EQ(run("path", &out), 0);
  EXPECT_EQ(out, path_ + "\n");
}

// A registry on a file system that takes no more, or takes no writes, or in a folder the
// writer may not write: kvtreg names the file and the cause, and exits 1.
TEST_F(KvtregCommandTest, AFailedWriteNamesItsCause) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting the small file system needs root";
  const std::string key = "'SOFTWARE\\Corvel\\Corvel Tessel Manager\\CurrentVersion'";
  const struct {
    const char* what;
    bool (*spoil)(kvt::test::SmallFileSystem&);
    const char* cause;
  } cases[] = {
      {"full", [](kvt::test::SmallFileSystem& fs) { return fs.fill(); }, "No space left on device"},
      {"read-only", [](kvt::test::SmallFileSystem& fs) { return fs.readOnly(); }, "Read-only file system"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new file system for each case, since the one before it was left full.
    kvt::test::SmallFileSystem small;
    if (!small.mounted()) GTEST_SKIP() << "no small file system";
    const std::string registry = small.path() + "/kvt_registry.ini";
    ::setenv("KVT_REGISTRY", registry.c_str(), 1);
    // Stored while writing still works, so that there is an old value for the failed write to
    // preserve.
    ASSERT_EQ(run("set " + key + " Location string /opt/a"), 0);
    ASSERT_TRUE(c.spoil(small));
    std::string said;
    EXPECT_EQ(runTelling("set " + key + " Location string /opt/b", said), 1);
    EXPECT_NE(said.find(": cannot change the registry: " + small.path() + "/kvt_registry.ini"),
              std::string::npos) << said;
    EXPECT_NE(said.find(c.cause), std::string::npos) << said;
    EXPECT_EQ(said.find("(5)"), std::string::npos) << said;
    // Reading needs no space and no write access, and it finds the old value whole. The variable
    // now receives standard output.
    EXPECT_EQ(run("get " + key + " Location", &said), 0);
    EXPECT_EQ(said, "/opt/a\n");
  }
}

TEST_F(KvtregCommandTest, UnwritableRegistryExitsOne) {
  ::setenv("KVT_REGISTRY", (dir_ + "/missing/reg.ini").c_str(), 1);
  // The arguments are well formed, so the exit code is 1 for the failed write and not 64 for bad
  // usage.
  EXPECT_EQ(run("set K N string v"), 1);
  EXPECT_EQ(run("seed --root /opt/kvt"), 1);
}

}  // namespace
}  // namespace ntshim
