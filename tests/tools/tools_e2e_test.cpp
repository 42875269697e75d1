// kvtkiosk and kvtsvctool as processes: what reaches standard output, in what order,
// and the exit codes. The programs inherit this test's environment (the fake accounts,
// KVT_REGISTRY) plus the variables a test sets for one run.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <cerrno>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "ntshim/registry/registry.h"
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
  // The program run with its standard error caught too: what an administrator reads.
  ProgramRun runTelling(std::vector<std::string> argv, std::string& said) {
    const std::string errors = temp_ / "stderr.txt";
    argv.insert(argv.begin(), {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>\"$KVT_TEST_STDERR\""});
    ProgramRun run = runProgram(argv, {"KVT_TEST_STDERR=" + errors});
    said = testing::readFile(errors);
    return run;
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

// Run by root while the web account's prodbase/mods holds links to a root-only file:
// the report shows the plain files there and nothing of what the links point to, and
// ends as a whole report.
TEST_F(ToolsEndToEnd, TheReportFollowsNoLinkAmongItsSources) {
  const std::string secret = temp_ / "root-only";
  writeFile(secret, "@(#)root's secret\n");
  ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
  writeFile(location_ + "/prodbase/mods/base.tlm", "@(#)base module R3\n");
  ASSERT_EQ(::symlink(secret.c_str(), (location_ + "/prodbase/mods/planted.tlm").c_str()), 0);
  ASSERT_EQ(::symlink(secret.c_str(), (location_ + "/davirizu/bin/kvtbld.lvl").c_str()), 0);
  const ProgramRun run = runProgram({KVTSVCTOOL_BINARY}, {});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out.find("secret"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(location_ + "/prodbase/mods/\nbase.tlm:\n\tbase module R3\n"), std::string::npos);
  EXPECT_EQ(run.out.find("planted.tlm"), std::string::npos);
  EXPECT_EQ(run.out.find("RTNETLINK"), std::string::npos);
}

TEST_F(ToolsEndToEnd, TheKioskToolWritesTheListOrNothing) {
  const std::string input = temp_ / "kiosks.txt";
  writeFile(input, "kiosk1\nkiosk2\n");
  std::string said;
  ProgramRun run = runTelling({KVTKIOSK_BINARY, input}, said);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(said, "kvtkiosk: wrote 2 entries of " + input + " to " + kioskListPath(location_) +
                      ", where the terminals read the kiosk list\n");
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

// Run by root over an input that is a link to a root-only file, or a FIFO: the tool
// refuses it at once, says why, and publishes nothing (the list in place stays).
// Run by root, the tool writes the list into the web account's prodbase/configs: the
// list it makes there is the folder owner's, whether there was none before or one an
// earlier release left as root's.
TEST_F(ToolsEndToEnd, TheKioskListBelongsToTheOwnerOfItsFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "the tool runs as root here only";
  const std::string configs = location_ + "/prodbase/configs";
  ASSERT_EQ(::chown(configs.c_str(), 54321, 54322), 0);
  const std::string input = temp_ / "kiosks.txt";
  writeFile(input, "kiosk1\n");
  const std::string list = kioskListPath(location_);
  for (const bool rootsBefore : {false, true}) {
    SCOPED_TRACE(rootsBefore ? "over a list of root's" : "the first list");
    std::filesystem::remove(list);
    if (rootsBefore) {
      writeFile(list, "old\n");
      ASSERT_EQ(::chown(list.c_str(), 0, 0), 0);
      ASSERT_EQ(::chmod(list.c_str(), 0644), 0);
    }
    const ProgramRun run = runProgram({KVTKIOSK_BINARY, input}, {});
    EXPECT_EQ(run.exitCode, 0);
    struct stat made {};
    ASSERT_EQ(::lstat(list.c_str(), &made), 0);
    EXPECT_EQ(made.st_uid, 54321u);
    EXPECT_EQ(made.st_gid, 54322u);
    EXPECT_EQ(made.st_mode & 07777, 0644u);
    std::vector<std::string> lines;
    ASSERT_TRUE(readScrambledKioskList(list, lines));
    EXPECT_EQ(lines, std::vector<std::string>{"kiosk1\n"});
  }
}

TEST_F(ToolsEndToEnd, TheKioskToolTakesOnlyAPlainFileAsItsInput) {
  const std::string list = kioskListPath(location_);
  const std::string good = temp_ / "kiosks.txt";
  writeFile(good, "kiosk1\n");
  ASSERT_EQ(runProgram({KVTKIOSK_BINARY, good}, {}).exitCode, 0);
  const std::string published = testing::readFile(list);

  const std::string secret = temp_ / "root-only";
  writeFile(secret, "root's secret\n");
  ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
  const std::string link = temp_ / "users-list.txt";
  ASSERT_EQ(::symlink(secret.c_str(), link.c_str()), 0);
  const std::string fifo = temp_ / "kiosks.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
  const struct {
    std::string input;
    std::string printed;
    std::string said;
  } cases[] = {
      {link, "3, " + std::to_string(ELOOP) + "\n",
       "kvtkiosk: cannot read the kiosk list: " + link +
           " is a symbolic link, which this tool does not follow; name the file itself; nothing was written (" +
           list + " is as it was)\n"},
      {fifo, "3, " + std::to_string(ENXIO) + "\n",
       "kvtkiosk: cannot read the kiosk list: " + fifo +
           " is not a plain file (a FIFO, device or socket); name a text file; nothing was written (" + list +
           " is as it was)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    std::string said;
    const ProgramRun run = runTelling({KVTKIOSK_BINARY, c.input}, said);
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_EQ(run.out, c.printed);
    EXPECT_EQ(said, c.said);
    EXPECT_EQ(testing::readFile(list), published);
    EXPECT_EQ(testing::folderNames(location_ + "/prodbase/configs"), std::vector<std::string>{"kiosks.tll"});
  }
  // A descriptor's name is no way in: "/proc/self/fd/0" is walked as the path it is,
  // whatever the standard input holds, and /proc/self is a link.
  const std::string errors = temp_ / "stderr.txt";
  const ProgramRun run = runProgram(
      {"/bin/sh", "-c", "exec \"$0\" /proc/self/fd/0 <\"$1\" 2>\"$KVT_TEST_STDERR\"", KVTKIOSK_BINARY, good},
      {"KVT_TEST_STDERR=" + errors});
  EXPECT_EQ(run.exitCode, 3);
  EXPECT_EQ(run.out, "3, " + std::to_string(ELOOP) + "\n");
  EXPECT_EQ(testing::readFile(errors),
            "kvtkiosk: cannot read the kiosk list: /proc/self is a symbolic link, which this tool does "
            "not follow; name the file itself; nothing was written (" + list + " is as it was)\n");
  EXPECT_EQ(testing::readFile(list), published);
}

// Every command-line tool answers --help with its usage on standard output and exit
// status 0, before it reads anything: the word is never taken for a file or a source.
TEST_F(ToolsEndToEnd, EveryToolAnswersHelp) {
  std::vector<std::string> tools = {KVTKIOSK_BINARY, KVTSVCTOOL_BINARY};
  const std::string others = KVT_HELP_TOOLS;
  for (std::size_t at = 0; at < others.size();) {
    const std::size_t end = std::min(others.find(':', at), others.size());
    tools.push_back(others.substr(at, end - at));
    at = end + 1;
  }
  EXPECT_GE(tools.size(), 7u);
  // Nothing to read: a tool that took "--help" for a file or a registry would fail.
  const std::vector<std::string> env = {"KVT_REGISTRY=" + std::string(temp_ / "none.ini")};
  for (const std::string& tool : tools) {
    SCOPED_TRACE(tool);
    const ProgramRun run = runProgram({tool, "--help"}, env);
    EXPECT_EQ(run.exitCode, 0);
    const std::string name = std::filesystem::path(tool).filename().string();
    EXPECT_EQ(run.out.rfind("usage: " + name, 0) == 0 || run.out.rfind("Usage: " + name, 0) == 0, true)
        << run.out;
  }
}

}  // namespace
}  // namespace kvttools
