// kvtkiosk and kvtsvctool as processes: what reaches standard output, in what order,
// and the exit codes. The programs inherit this test's environment (the fake accounts,
// KVT_REGISTRY) plus the variables a test sets for one run.
#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ntshim/registry.h"
#include "tools/kiosk_list.h"
#include "tools/test_support.h"

extern char** environ;

namespace kvttools {
namespace {

using testing::writeFile;

struct ProgramRun {
  int exitCode = -1;
  std::string out;
};

ProgramRun runProgram(std::vector<std::string> argv, const std::vector<std::string>& extraEnv) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  std::vector<char*> args, envp;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  pid_t pid = 0;
  ProgramRun run;
  const int rc = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  EXPECT_EQ(rc, 0);
  char buffer[4096];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) run.out.append(buffer, n);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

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

}  // namespace
}  // namespace kvttools
