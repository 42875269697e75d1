#include "pages/framework/cgi_entry.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "foundation/kvt_exports.h"
#include "tests/support/kvt_temp_dir.h"

namespace {

using cgi_entry_detail::isGroupwareServer;
using cgi_entry_detail::programFileName;

TEST(ProgramStartFileName, TakenAfterTheLastSeparatorWithTheSuffixWhenItFits) {
  struct Case {
    const char* argv0;
    const char* name;
  } cases[] = {
      {"C:\\web\\cgi-bin\\kvtcgain", "kvtcgain.exe"},
      {"/srv/tessel/davirizu/cgi-bin/kvtcgcls.exe", "kvtcgcls.exe"},
      {"mixed\\dir/kvtcgcsp", "kvtcgcsp.exe"},
      {"KVTCGAIN.EXE", "KVTCGAIN.EXE"},            // the suffix in capitals is kept
      {"abcdefghijklmno", "abcdefghijklmno.exe"},  // 15 + 4 fits
      {"abcdefghijklmnop", "abcdefghijklmnop"},    // 16 + 4 does not
      {"abcdefghijklmnopqrs", "abcdefghijklmnopqrs"},
      {"abcdefghijklmnopqrstuvwxyz", "abcdefghijklmnopqrs"},  // cut to 19
      {"abcdefghijklmno.exeXYZ", "abcdefghijklmno.exe"},      // the cut name ends so
      {"", ".exe"},
      {nullptr, ".exe"},
  };
  for (const Case& c : cases) EXPECT_EQ(programFileName(c.argv0), c.name) << (c.argv0 ? c.argv0 : "null");
}

TEST(ProgramStartServerSoftware, GroupwareWordInTheFirst49CharactersIgnoringCase) {
  EXPECT_TRUE(isGroupwareServer("Kestrin-Web/5.0"));
  EXPECT_TRUE(isGroupwareServer("server KESTRIN"));
  EXPECT_FALSE(isGroupwareServer("lighttpd/1.4.69"));
  EXPECT_FALSE(isGroupwareServer(nullptr));
  std::string late(45, 'x');
  EXPECT_FALSE(isGroupwareServer((late + "kestrin").c_str()));  // word crosses character 49
  std::string early(42, 'x');
  EXPECT_TRUE(isGroupwareServer((early + "kestrin").c_str()));  // ends at character 49
}

TEST(ProgramStartDebugger, NoneAttachedToATestRun) {
  // ctest runs the tests without a tracer; a ".brk" file then never stops a request.
  EXPECT_FALSE(cgi_entry_detail::debuggerAttached());
}

// startProgram runs once per process: each case runs in a child of its own.
std::string startOutput(std::vector<std::string> args, const char* query, int& result) {
  int fds[2];
  if (pipe(fds) != 0) return "";
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    if (query) setenv("QUERY_STRING", query, 1); else unsetenv("QUERY_STRING");
    // A registry that cannot be read: the version answer must not need it.
    setenv("KVT_REGISTRY", "/nonexistent/kvt_registry.ini", 1);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int r = startProgram(KVTString("ZRBKMAIN"), static_cast<int>(args.size()), argv.data());
    std::fflush(stdout);
    std::string name = cgiFileName;
    _exit(r * 16 + (name == "kvtcgain.exe" ? 1 : 0));
  }
  close(fds[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  result = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

TEST(ProgramStartVersion, TextForTheArgumentHtmlForTheQuery) {
  int result = 0;
  for (const char* arg : {"-v", "/V", "-V"}) {
    std::string out = startOutput({"/x/kvtcgain", arg}, nullptr, result);
    EXPECT_EQ(result, kProgramVersionShown * 16 + 1) << arg;
    EXPECT_EQ(out, std::string("\nkvtcgain.exe, ") + exeDisplayVersionString + "\nkvtcglb1.dll, " +
                       dllDisplayVersionString + "\n");
  }
  std::string html = startOutput({"/x/kvtcgain", "other"}, "V", result);
  EXPECT_EQ(result, kProgramVersionShown * 16 + 1);
  EXPECT_EQ(html, std::string("PRAGMA: NO-CACHE\nCONTENT-TYPE:TEXT/HTML\n\n\n<HTML>\n"
                              "<H2>Version Display</H2>\nkvtcgain.exe, ") +
                      exeDisplayVersionString + "<br>\nkvtcglb1.dll, " + dllDisplayVersionString +
                      "\n</HTML>\n");
  EXPECT_EQ(std::string(exeDisplayVersionString).rfind("7710-K42, NT KVT R3.11, Compiled on: ", 0),
            0u);
}

// The version page is an answer like any other: the device cookie the sign-on service
// handed the program goes out in its header, in front of the page's own lines.
TEST(ProgramStartVersion, TheVersionPageCarriesTheDeviceCookie) {
  setenv("KVT_SET_COOKIE", "kvtdevice=ab; Path=/; HttpOnly", 1);
  for (const char* query : {"v", "V"}) {
    int result = 0;
    const std::string html = startOutput({"/x/kvtcgain"}, query, result);
    EXPECT_EQ(result, kProgramVersionShown * 16 + 1) << query;
    EXPECT_EQ(html.rfind("Set-Cookie: kvtdevice=ab; Path=/; HttpOnly\nPRAGMA: NO-CACHE\nCONTENT-TYPE:TEXT/HTML\n\n\n"
                         "<HTML>\n<H2>Version Display</H2>\nkvtcgain.exe, ",
                         0),
              0u)
        << html;
  }
  unsetenv("KVT_SET_COOKIE");
}

TEST(ProgramStartDebugger, ABreakFileWithoutADebuggerChangesNothing) {
  kvt::test::TempDir temp("kvt_brk_");
  const std::string& dir = temp.path();
  std::string old = std::filesystem::current_path();
  for (const char* name : {"kvtall.brk", "kvtcgain.exe.brk"}) {
    std::string file = temp / name;
    std::ofstream(file) << "";
    std::filesystem::current_path(dir);
    int result = 0;
    std::string out = startOutput({"kvtcgain", "-v"}, nullptr, result);
    std::filesystem::current_path(old);
    std::filesystem::remove(file);
    EXPECT_EQ(result, kProgramVersionShown * 16 + 1) << name;  // not stopped by SIGTRAP
    EXPECT_NE(out.find("kvtcgain.exe, "), std::string::npos) << name;
  }
}

TEST(ProgramStartVersion, AQueryThatMerelyBeginsWithVGetsNoAnswer) {
  int result = 0;
  std::string out = startOutput({"/x/kvtcgain"}, "view", result);
  EXPECT_EQ(out, "");
  EXPECT_NE(result / 16, kProgramVersionShown);
}

// The web server ends the response when standard output closes: the page must reach it
// while the process is still running, a file opened afterwards must not take descriptor
// 1, where a late crash page would be written into it, and the SIGTERM the server then
// sends must not stop the process.
TEST(ProgramStartEndAnswer, ThePageEndsBeforeTheProcessWhichThenFinishesItsWay) {
  kvt::test::TempDir temp("kvt_end_");
  int out[2], go[2];
  ASSERT_EQ(pipe(out), 0);
  ASSERT_EQ(pipe(go), 0);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    close(go[1]);
    std::fputs("<p>page</p>", stdout);  // left in the buffer for endAnswer to send
    endAnswer();
    const int later = open((temp / "later").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    std::printf("dropped");
    std::fflush(stdout);
    struct stat one {}, null {};
    const bool toNull = fstat(1, &one) == 0 && stat("/dev/null", &null) == 0 && one.st_rdev == null.st_rdev;
    kill(getpid(), SIGTERM);  // as lighttpd does once the response is complete
    char byte;
    (void)!read(go[0], &byte, 1);  // the process lives on until the parent has read the page
    _exit(later > 1 && toNull ? 0 : 1);
  }
  close(out[1]);
  close(go[0]);
  std::string page;
  char buf[256];
  for (;;) {
    struct pollfd pfd {out[0], POLLIN, 0};
    // A bound for a broken build only: the page comes at once or never.
    if (poll(&pfd, 1, 10000) != 1) break;
    const ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    page.append(buf, static_cast<size_t>(n));
  }
  const bool endedBeforeExit = waitpid(pid, nullptr, WNOHANG) == 0;
  close(go[1]);
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_EQ(page, "<p>page</p>");
  EXPECT_TRUE(endedBeforeExit);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(std::filesystem::file_size(temp / "later"), 0u);  // "dropped" went nowhere
}

}  // namespace
