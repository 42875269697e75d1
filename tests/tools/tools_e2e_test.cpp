// kvtkiosk and kvtsvctool as processes: what reaches standard output, in what order,
// and the exit codes. The programs inherit this test's environment (the fake accounts,
// KVT_REGISTRY) plus the variables a test sets for one run.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ntshim/registry.h"
#include "tests/support/kvt_run_program.h"
#include "tools/kiosk_list.h"
#include "tools/test_support.h"

namespace kvttools {
namespace {

using kvt::test::ProgramRun;
using kvt::test::runProgram;
using testing::writeFile;

class ToolsEndToEnd : public testing::ToolsTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(ntshim::regSetString(ntshim::kProductKey, "Location", location_), ntshim::kRegOk);
    ASSERT_EQ(ntshim::regSetString("SYSTEM\\CurrentControlSet\\Control\\ProductOptions", "ProductType", "ServerNT"),
              ntshim::kRegOk);
    std::filesystem::create_directories(location_ + "/prodbase/configs");
    writeFile(location_ + "/davirizu/bin/svc.ini", "SOFTWARE\\Corvel\\Corvel Tessel Manager\\CurrentVersion,Location\n");
  }
  std::string location_ = temp_ / "tessel";
};

TEST_F(ToolsEndToEnd, TheReportAnswersAnAdministratorWithTheCgiHeaderFirst) {
  const ProgramRun run = runProgram({KVTSVCTOOL_BINARY}, {"SERVER_PROTOCOL=HTTP/1.1", "REMOTE_USER=alice",
                                                   "QUERY_STRING=<img src=x>"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out.rfind("PRAGMA:NO-CACHE\nCONTENT-TYPE:TEXT/HTML\n\n<HTTP>\n", 0), 0u) << run.out.substr(0, 200);
  EXPECT_NE(run.out.find("<TD>QUERY_STRING&nbsp</TD><TD>&lt;img src=x&gt;&nbsp</TD></TR>"), std::string::npos);
  EXPECT_NE(run.out.find("<TD>alice</TD><TD ALIGN=CENTER>X</TD>"), std::string::npos);
  EXPECT_EQ(run.out.substr(run.out.size() - 8), "</HTTP>\n");
}

TEST_F(ToolsEndToEnd, TheReportRefusesOthersAsACgiProgram) {
  const ProgramRun run = runProgram({KVTSVCTOOL_BINARY, "-html"}, {"GATEWAY_INTERFACE=CGI/1.1", "REMOTE_USER=mallory"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out.rfind("Status: 403 Forbidden\nPRAGMA:NO-CACHE\nCONTENT-TYPE:TEXT/HTML\n\n", 0), 0u);
  EXPECT_EQ(run.out.find("mallory"), std::string::npos);
}

TEST_F(ToolsEndToEnd, TheReportIsTextOnTheConsole) {
  const ProgramRun run = runProgram({KVTSVCTOOL_BINARY}, {});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out.rfind("Service Utility for Corvel Tessel Manager\n\n", 0), 0u);
  EXPECT_NE(run.out.find("SOFTWARE\\Corvel\\Corvel Tessel Manager\\CurrentVersion - Location - " + location_ + "\n"),
            std::string::npos);
}

TEST_F(ToolsEndToEnd, TheKioskToolWritesTheListOrNothing) {
  const std::string input = temp_ / "kiosks.txt";
  writeFile(input, "kiosk1\nkiosk2\n");
  ProgramRun run = runProgram({KVTKIOSK_BINARY, input}, {});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, "");
  std::vector<std::string> lines;
  ASSERT_TRUE(readScrambledKioskList(kioskListPath(location_), lines));
  EXPECT_EQ(lines, (std::vector<std::string>{"kiosk1\n", "kiosk2\n"}));

  std::filesystem::remove(kioskListPath(location_));
  writeFile(input, "kiosk1\nk\xF6sk2\n");
  run = runProgram({KVTKIOSK_BINARY, input}, {});
  EXPECT_EQ(run.exitCode, 6);
  EXPECT_EQ(run.out, "6\n");
  EXPECT_EQ(testing::folderNames(location_ + "/prodbase/configs"), std::vector<std::string>{});
}

// Run by root over a kiosk list whose name is a link (to another account's private
// file, to a set-user-id program), the tool writes the list as the system's own,
// readable by the terminals, and leaves the file the link pointed to byte for byte
// with its mode and owner.
TEST_F(ToolsEndToEnd, TheKioskToolReplacesALinkedListAndLeavesWhatItPointedTo) {
  if (::geteuid() != 0) GTEST_SKIP() << "the tool runs as root here only";
  const struct {
    const char* what;
    mode_t mode;
    uid_t owner;
  } cases[] = {
      {"another account's private file", 0600, 54321},
      {"a set-user-id program", 04755, 0},
  };
  const std::string input = temp_ / "kiosks.txt";
  writeFile(input, "kiosk1\n");
  const std::string list = kioskListPath(location_);
  const std::string pointedTo = temp_ / "elsewhere";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(list);
    writeFile(pointedTo, "not a kiosk list\n");
    ASSERT_EQ(::chown(pointedTo.c_str(), c.owner, c.owner), 0);
    ASSERT_EQ(::chmod(pointedTo.c_str(), c.mode), 0);
    ASSERT_EQ(::symlink(pointedTo.c_str(), list.c_str()), 0);
    struct stat before {};
    ASSERT_EQ(::stat(pointedTo.c_str(), &before), 0);

    const ProgramRun run = runProgram({KVTKIOSK_BINARY, input}, {});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, "");

    struct stat made {};
    ASSERT_EQ(::lstat(list.c_str(), &made), 0);
    EXPECT_TRUE(S_ISREG(made.st_mode));
    EXPECT_EQ(made.st_mode & 07777, 0644u);
    EXPECT_EQ(made.st_uid, 0u);
    std::vector<std::string> lines;
    ASSERT_TRUE(readScrambledKioskList(list, lines));
    EXPECT_EQ(lines, std::vector<std::string>{"kiosk1\n"});
    struct stat after {};
    ASSERT_EQ(::stat(pointedTo.c_str(), &after), 0);
    EXPECT_EQ(testing::readFile(pointedTo), "not a kiosk list\n");
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
  }
}

}  // namespace
}  // namespace kvttools
