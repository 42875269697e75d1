// A log's file targets: the standard streams write, a file named by a path stays off.
#include <sys/stat.h>

#include "platform/vor_test_support.h"

namespace {

using vor_test::VorTest;

// Checks what logs write when their file target is a standard stream or a path, and how the trace
// stack indents message text. FileLog builds a log whose single message goes to the named log file
// without a time stamp, and line() sends one text through it. The stream tests put a capture file
// in place of descriptor 1 while a line is written, then compare the exact bytes. The last test
// reads message text into a buffer instead.
struct FileLog {
  VorMessageEntry table[1] = {{VOR_TO_LOGFILE | VOR_NO_TIMESTAMP, 1, 0, 0, "%s", nullptr, "%1"}};
  VorLevelEntry levels[1] = {{1, 1, nullptr, 0, 1}};
  VorLogTarget target{};
  VorLog* log = nullptr;
  explicit FileLog(const std::string& path) {
    target = {nullptr, 0, 1, "t", 0, 0, nullptr, VOR_LINE_NO_PROGRAM};
    target.logFile = path.c_str();
    EXPECT_EQ(vorLogInitialize(&log, table, 1, &target, nullptr, levels, 1), 0);
  }
  void line(const std::string& s) { vorLogInfo(log, 0, nullptr, s.c_str()); }
};

// lstat looks at the name itself, so a dangling link left there would count as existing too.
bool exists(const std::string& p) {
  struct stat st{};
  return ::lstat(p.c_str(), &st) == 0;
}

TEST_F(VorTest, StandardStreamLogFileNeedsNoMaxFiles) {
  FileLog f("stdout");
  VorTest::Capture out;
  // Text still buffered in stdout has to leave before descriptor 1 is replaced, or the flush in
  // writeFileTarget would push it into the capture.
  std::fflush(stdout);
  int saved = dup(1);
  dup2(fileno(out.f), 1);
  f.line("to stdout");
  dup2(saved, 1);
  close(saved);
  EXPECT_EQ(out.text(), "to stdout\r\n");
}

// A log opens no file by a name it is given: the log and trace targets named so stay
// off (a trace folder's caller keeps its name buffer as it was), and the standard
// streams still write.
TEST_F(VorTest, ANamedFileStaysOffAndTheStreamsWrite) {
  const std::string path = dir_ + "/named.log", traceDir = dir_ + "/trace";
  std::filesystem::create_directories(traceDir);
  {
    FileLog named(path);
    named.line("nowhere");
  }
  // VOR_LEVEL_FLAGS hands the choice of destinations to the level entry, whose VOR_TRACE_WITH_DATA
  // names no output.
  VorMessageEntry table[] = {{VOR_LEVEL_FLAGS, 2, 0, 0, nullptr, nullptr, "traced"}};
  VorLevelEntry levels[] = {{2, 2, nullptr, VOR_NO_TIMESTAMP | VOR_TRACE_WITH_DATA, 1}};
  VorLogTarget target = {nullptr, 0, 1, "t", 0, 0, nullptr, VOR_LINE_NO_PROGRAM};
  const char bytes[] = {1};
  VorTracePiece pieces[] = {{bytes, 1}};
  VorTraceData data = {1, pieces};
  const VorTraceTarget traces[] = {{VOR_TRACE_DIRECTORY, 0, 0, {'k', 'v', 't', '\0'}, traceDir.c_str()},
                                   {VOR_TRACE_OWN_FILE, 3, 0, {'\0'}, path.c_str()}};
  for (VorTraceTarget trace : traces) {
    VorLog* log = nullptr;
    ASSERT_EQ(vorLogInitialize(&log, table, 1, &target, &trace, levels, 1), 0);
    // Room for a name of kMaxFileName (512) characters and its terminator; the preset text shows
    // whether the call wrote to the buffer.
    char name[513] = "kept";
    vorLogInfo(log, 0, &data, name);
    EXPECT_STREQ(name, "kept");
  }
  FileLog toStdout("stdout");
  VorTest::Capture out;
  std::fflush(stdout);
  const int saved = dup(1);
  dup2(fileno(out.f), 1);
  toStdout.line("to stdout");
  dup2(saved, 1);
  close(saved);
  EXPECT_FALSE(exists(path));
  EXPECT_TRUE(std::filesystem::is_empty(traceDir));
  EXPECT_EQ(out.text(), "to stdout\r\n");
}

TEST_F(VorTest, TraceStackIndentsLines) {
  VorTraceStack* stack = nullptr;
  ASSERT_EQ(vorTraceModuleInit(&stack, 2, 3), 0);
  EXPECT_EQ(vorTraceModuleExit(nullptr), 0);  // empty: stays empty
  EXPECT_EQ(stack->depth, 0);
  vorTraceModuleEnter(nullptr, "alpha");
  vorTraceModuleEnter(stack, "beta");
  // Room is for two names, so this call still returns 0 but leaves the depth at 2.
  EXPECT_EQ(vorTraceModuleEnter(nullptr, "gamma"), 0);  // full: kept as it is
  EXPECT_EQ(stack->depth, 2);
  VorMessageEntry table[] = {{VOR_INDENT, 1, 0, 0, nullptr, nullptr, "in"}};
  VorLevelEntry levels[] = {{1, 1, nullptr, 0, 1}};
  VorLog* log = nullptr;
  ASSERT_EQ(vorLogInitialize(&log, table, 1, nullptr, nullptr, levels, 1), 0);
  char buf[64];
  ASSERT_EQ(vorNLSGetMessage(log, 0, buf, sizeof buf), 0);
  // Depth 2 gives four dots, then the innermost name cut to three characters: "beta" becomes
  // "bet".
  EXPECT_STREQ(buf, ".... bet: in\r\n");
  // Two exits match the two names kept; the refused "gamma" needs none, and at depth 0 the indent
  // is gone.
  vorTraceModuleExit(nullptr);
  vorTraceModuleExit(nullptr);
  ASSERT_EQ(vorNLSGetMessage(log, 0, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "in\r\n");
}

}  // namespace
