#include "ntshim/accounts/login_range.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "ntshim/sysfiles/settings_text.h"
#include "tests/support/kvt_failing_calls.h"
#include "tests/support/kvt_temp_dir.h"

namespace ntshim {
namespace {

// The account settings are a system file (bypath::SystemFile::kLoginDefs): a test points
// KVT_LOGIN_DEFS at its own, and puts back what was there.
class LoginDefsAt {
 public:
  LoginDefsAt() {
    const char* was = std::getenv("KVT_LOGIN_DEFS");
    had_ = was != nullptr;
    if (had_) was_ = was;
  }
  ~LoginDefsAt() {
    if (had_) {
      ::setenv("KVT_LOGIN_DEFS", was_.c_str(), 1);
    } else {
      ::unsetenv("KVT_LOGIN_DEFS");
    }
  }
  int read(const std::string& path, LoginRanges& r) {
    ::setenv("KVT_LOGIN_DEFS", path.c_str(), 1);
    return readLoginRanges(r);
  }

 private:
  bool had_ = false;
  std::string was_;
};

TEST(LoginRange, ReadsTheFourSettingsAndKeepsDefaultsForTheRest) {
  LoginDefsAt at;
  kvt::test::TempDir dir("kvt_login_defs_");
  struct Case {
    const char* text;
    unsigned long uidMin, uidMax, gidMin, gidMax;
  } cases[] = {
      {"", 1000, 60000, 1000, 60000},
      {"UID_MIN 500\nUID_MAX\t\t65000\nGID_MIN   100 # comment\nGID_MAX 4000\n", 500, 65000,
       100, 4000},
      // Comments, other settings, and values that are no plain number are skipped.
      {"# UID_MIN 1\nSYS_UID_MIN 100\nUID_MIN -5\nUID_MAX 0x100\nGID_MIN 12 34\nGID_MAX\n",
       1000, 60000, 1000, 60000},
      // Line ends of either kind, blanks of every kind, a last line without its end.
      {"UID_MIN\v700\r\n\f GID_MAX 5000 #x y\r\nGID_MIN 300 #\nUID_MAX 7000", 700, 7000, 300, 5000},
      // A setting given twice: the last wins; a name mentioned in a comment or as a
      // value, or twice on one line, sets nothing; settings at either end of the text.
      {"UID_MIN 10\n#UID_MIN 20\nUID_MIN 30\nUID_MAX UID_MIN\nGID_MAX 9 # GID_MAX 8\n", 30, 60000,
       1000, 9},
      {"GID_MIN 1\n\n# SYS_GID_MIN, GID_MIN and GID_MAX: see the manual\nGID_MIN 2", 1000, 60000, 2,
       60000},
      {"ID_MIN 5\nXUID_MIN 6\nUID_MINIMUM 7\nUID_MIN\n8\n", 1000, 60000, 1000, 60000},
  };
  for (const Case& c : cases) {
    std::string path = dir.path() + "/login.defs";
    std::ofstream(path) << c.text;
    LoginRanges r;
    ASSERT_EQ(at.read(path, r), 0) << c.text;
    EXPECT_EQ(r.uids.min, c.uidMin) << c.text;
    EXPECT_EQ(r.uids.max, c.uidMax) << c.text;
    EXPECT_EQ(r.gids.min, c.gidMin) << c.text;
    EXPECT_EQ(r.gids.max, c.gidMax) << c.text;
  }
  LoginRanges missing;
  ASSERT_EQ(at.read(dir.path() + "/none", missing), 0);  // no file: the defaults
  EXPECT_EQ(missing.uids.min, 1000u);
  EXPECT_EQ(missing.gids.max, 60000u);
  EXPECT_TRUE(missing.uids.contains(1000));
  EXPECT_TRUE(missing.uids.contains(60000));
  EXPECT_FALSE(missing.uids.contains(999));
  EXPECT_FALSE(missing.uids.contains(65534));
}

// A file that is there but cannot be read is an error, never the defaults.
TEST(LoginRange, UnreadableFileIsAnError) {
  LoginDefsAt at;
  kvt::test::TempDir dir("kvt_login_defs_");
  const std::string path = std::filesystem::canonical(dir.path()).string() + "/login.defs";
  std::ofstream(path) << "UID_MIN 500\n";
  LoginRanges r;
  EXPECT_EQ(at.read(dir.path(), r), EISDIR);  // a folder
  EXPECT_EQ(r.uids.min, 1000u);
  const struct {
    kvt::test::Call call;
    int error;
  } cases[] = {{kvt::test::Call::kOpen, EACCES}, {kvt::test::Call::kOpen, EMFILE},
               {kvt::test::Call::kRead, EIO}};
  for (const auto& c : cases) {
    kvt::test::FailingCall failing(c.call, path, c.error);
    EXPECT_EQ(at.read(path, r), c.error) << kvt::test::callName(c.call);
    std::string text = "old";
    int error = 0;
    EXPECT_FALSE(readSystemFile(bypath::SystemFile::kLoginDefs, text, &error));
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(text, "");
  }
  ASSERT_EQ(at.read(path, r), 0);
  EXPECT_EQ(r.uids.min, 500u);
}

}  // namespace
}  // namespace ntshim
