#include <sys/stat.h>

#include <cstring>
#include <ctime>

#include "platform/vor_internal.h"
#include "platform/vor_test_support.h"

namespace {

using vor_test::VorTest;

struct FileLog {
  VorMessageEntry table[1] = {{VOR_TO_LOGFILE | VOR_NO_TIMESTAMP, 1, 0, 0, "%s", nullptr, "%1"}};
  VorLevelEntry levels[1] = {{1, 1, nullptr, 0, 1}};
  VorLogTarget target{};
  VorLog* log = nullptr;
  FileLog(const std::string& path, int maxFiles, int maxKB, int flags = 0) {
    target = {nullptr, flags, 1, "t", maxFiles, maxKB, nullptr, VOR_LINE_NO_PROGRAM};
    target.logFile = path.c_str();
    EXPECT_EQ(vorLogInitialize(&log, table, 1, &target, nullptr, levels, 1), 0);
  }
  void line(const std::string& s) { vorLogInfo(log, 0, nullptr, s.c_str()); }
};

bool exists(const std::string& p) {
  struct stat st{};
  return ::lstat(p.c_str(), &st) == 0;
}

TEST_F(VorTest, RotationKeepsMaxFilesNamedAfterTheFileNotTheFolder) {
  struct Case { const char* name; const char* base; };
  const Case cases[] = {{"logs.d/app.log", "logs.d/app"}, {"logs.d/applog", "logs.d/applog"},
                        {"logs.d/a.b.log", "logs.d/a.b"}};
  for (const auto& c : cases) {
    std::filesystem::create_directories(dir_ + "/logs.d");
    std::string path = dir_ + "/" + c.name, base = dir_ + "/" + c.base;
    FileLog f(path, 3, 1);
    for (char ch : {'1', '2', '3', '4', '5'}) f.line(std::string(600, ch));
    auto content = [](char ch) { return std::string(600, ch) + "\r\n"; };
    EXPECT_EQ(readFile(path), content('5')) << c.name;
    EXPECT_EQ(readFile(base + ".001"), content('4')) << c.name;
    EXPECT_EQ(readFile(base + ".002"), content('3')) << c.name;
    EXPECT_FALSE(exists(base + ".003")) << c.name;
    EXPECT_FALSE(exists(dir_ + "/logs.001"));  // never a name cut at the folder's dot
    std::filesystem::remove_all(dir_ + "/logs.d");
  }
}

TEST_F(VorTest, SizeLimitsAndSingleFileSets) {
  std::string path = dir_ + "/one.log";
  FileLog f(path, 1, 1);
  f.line(std::string(1023, 'x'));  // 1025 bytes with the line end: never written
  EXPECT_EQ(readFile(path), "");
  f.line("a");
  f.line(std::string(1022, 'b'));  // does not fit: the set of one file starts anew
  EXPECT_EQ(readFile(path), std::string(1022, 'b') + "\r\n");
  EXPECT_FALSE(exists(dir_ + "/one.001"));

  VorLog* inactive = nullptr;
  VorMessageEntry table[] = {{VOR_TO_LOGFILE, 1, 0, 0, nullptr, nullptr, "x"}};
  VorLevelEntry levels[] = {{1, 1, nullptr, 0, 1}};
  std::string none = dir_ + "/none.log";
  VorLogTarget target = {nullptr, 0, 1, "t", 0, 0, none.c_str(), 0};
  ASSERT_EQ(vorLogInitialize(&inactive, table, 1, &target, nullptr, levels, 1), 0);
  vorLogInfo(inactive, 0, nullptr);
  EXPECT_FALSE(exists(none));  // max files 0: no log file
}

TEST_F(VorTest, ADeletedLogFileIsCreatedAgain) {
  for (int flags : {0, static_cast<int>(VOR_KEEP_OPEN)}) {
    std::string path = dir_ + "/gone.log";
    FileLog f(path, 2, 0, flags);
    f.line("first");
    ASSERT_EQ(::unlink(path.c_str()), 0);
    f.line("second");
    EXPECT_EQ(readFile(path), "second\r\n") << flags;
    ::unlink(path.c_str());
  }
}

TEST_F(VorTest, StandardStreamLogFileNeedsNoMaxFiles) {
  FileLog f("stdout", 0, 0);
  VorTest::Capture out;
  std::fflush(stdout);
  int saved = dup(1);
  dup2(fileno(out.f), 1);
  f.line("to stdout");
  dup2(saved, 1);
  close(saved);
  EXPECT_EQ(out.text(), "to stdout\r\n");
}

// A program that does not link the named log files (every one that runs as root or as
// the web account) opens no file by a name it is given: the log and trace targets named
// so stay off, and the standard streams still write.
TEST_F(VorTest, WithoutNamedLogFilesANamedFileStaysOffAndTheStreamsWrite) {
  const vor::NamedLogFiles* linked = vor::useNamedLogFiles(nullptr);
  ASSERT_NE(linked, nullptr);  // this test links them
  const std::string path = dir_ + "/named.log", traceDir = dir_ + "/trace";
  std::filesystem::create_directories(traceDir);
  {
    FileLog named(path, 3, 0);
    named.line("nowhere");
  }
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
    vorLogInfo(log, 0, &data);
  }
  FileLog toStdout("stdout", 0, 0);
  VorTest::Capture out;
  std::fflush(stdout);
  const int saved = dup(1);
  dup2(fileno(out.f), 1);
  toStdout.line("to stdout");
  dup2(saved, 1);
  close(saved);
  vor::useNamedLogFiles(linked);
  EXPECT_FALSE(exists(path));
  EXPECT_TRUE(std::filesystem::is_empty(traceDir));
  EXPECT_EQ(out.text(), "to stdout\r\n");
}

std::uint32_t u32(const std::string& b, std::size_t at) {
  return std::uint32_t(static_cast<unsigned char>(b[at])) |
         std::uint32_t(static_cast<unsigned char>(b[at + 1])) << 8 |
         std::uint32_t(static_cast<unsigned char>(b[at + 2])) << 16 |
         std::uint32_t(static_cast<unsigned char>(b[at + 3])) << 24;
}

TEST_F(VorTest, TraceRecordsInADirectoryGetFreshExclusiveFiles) {
  std::string traceDir = dir_ + "/trace";
  std::filesystem::create_directories(traceDir);
  // Names of the coming seconds planted as links: they must be left alone.
  std::string victim = dir_ + "/victim";
  std::ofstream(victim) << "keep";
  std::string now = std::to_string(static_cast<long long>(std::time(nullptr)));
  for (int i = 0; i < 3; ++i) {
    std::string d = std::to_string(std::stoll(now) + i);
    std::string name = traceDir + "/kvt" + d.substr(d.size() - 8, 5) + "." + d.substr(d.size() - 3);
    ASSERT_EQ(::symlink(victim.c_str(), name.c_str()), 0);
  }
  VorMessageEntry table[] = {{VOR_LEVEL_FLAGS, 2, 0, 0, nullptr, nullptr, "traced"}};
  VorLevelEntry levels[] = {{2, 2, nullptr, VOR_NO_TIMESTAMP | VOR_TRACE_WITH_DATA | VOR_TRACE_WITH_TEXT, 1}};
  VorTraceTarget trace = {VOR_TRACE_DIRECTORY, 0, 0, {'k', 'v', 't', '\0'}, traceDir.c_str()};
  VorLogTarget target = {nullptr, 0, 1, "t", 0, 0, nullptr, VOR_LINE_NO_PROGRAM};
  VorLog* log = nullptr;
  ASSERT_EQ(vorLogInitialize(&log, table, 1, &target, &trace, levels, 1), 0);
  const char bytes[] = {1, 2, 3};
  VorTracePiece pieces[] = {{bytes, 3}};
  VorTraceData data = {1, pieces};
  char name1[513] = {0}, name2[513] = {0};
  ASSERT_EQ(vorLogInfo(log, 0, &data, name1), 0);
  ASSERT_EQ(vorLogInfo(log, 0, &data, name2), 0);
  EXPECT_EQ(readFile(victim), "keep");
  ASSERT_NE(std::string(name1), "");
  EXPECT_NE(std::string(name1), std::string(name2));
  EXPECT_EQ(std::string(name1).rfind(traceDir + "/kvt", 0), 0u);

  std::string rec = readFile(name1);
  ASSERT_EQ(rec.size(), 560u + 8 + 3 + 13);
  EXPECT_EQ(u32(rec, 0), rec.size());
  EXPECT_EQ(u32(rec, 4), 560u);
  EXPECT_EQ(u32(rec, 8), 8u);
  EXPECT_EQ(u32(rec, 32), static_cast<std::uint32_t>(getpid()));
  EXPECT_EQ(std::string(&rec[549], 8), "VOR V1.1");
  EXPECT_EQ(rec.substr(560), std::string("traced\r\n\1\2\3VORVORVORVOR\0", 24));

  // An empty prefix leaves tracing off.
  VorTraceTarget off = {VOR_TRACE_DIRECTORY, 0, 0, {'\0'}, traceDir.c_str()};
  VorLog* quiet = nullptr;
  ASSERT_EQ(vorLogInitialize(&quiet, table, 1, &target, &off, levels, 1), 0);
  auto count = [&] {
    return std::distance(std::filesystem::directory_iterator(traceDir), std::filesystem::directory_iterator());
  };
  auto before = count();
  vorLogInfo(quiet, 0, &data);
  EXPECT_EQ(count(), before);
}

TEST_F(VorTest, TraceRecordsIntoOwnFileAndLogFile) {
  std::string own = dir_ + "/own.trc", logf = dir_ + "/main.log";
  VorMessageEntry table[] = {{VOR_LEVEL_FLAGS, 2, 0, 0, nullptr, nullptr, "t"}};
  VorLevelEntry levels[] = {{2, 2, nullptr, VOR_NO_TIMESTAMP | VOR_TRACE_WITH_DATA | VOR_TRACE_WITH_TEXT | VOR_TO_LOGFILE, 1}};
  VorLogTarget target = {nullptr, 0, 1, "t", 2, 0, logf.c_str(), VOR_LINE_NO_PROGRAM};
  VorTraceTarget mode0 = {VOR_TRACE_OWN_FILE | VOR_KEEP_OPEN, 2, 0, {0}, own.c_str()};
  VorTraceTarget mode1 = {VOR_TRACE_INTO_LOGFILE, 0, 0, {0}, nullptr};
  VorLog *a = nullptr, *b = nullptr;
  ASSERT_EQ(vorLogInitialize(&a, table, 1, &target, &mode0, levels, 1), 0);
  ASSERT_EQ(vorLogInitialize(&b, table, 1, &target, &mode1, levels, 1), 0);
  VorTraceData data = {0, nullptr};
  vorLogInfo(a, 0, &data);
  EXPECT_EQ(readFile(own).size(), 560u + 3);
  EXPECT_EQ(readFile(logf), "t\r\n");
  vorLogInfo(b, 0, &data);
  // Into the log file the record leaves out the text that the line already holds.
  std::string all = readFile(logf);
  ASSERT_EQ(all.size(), 3u + 3u + 560u);
  EXPECT_EQ(u32(all, 6 + 8), 0u);
}

TEST_F(VorTest, TraceStackIndentsLines) {
  VorTraceStack* stack = nullptr;
  ASSERT_EQ(vorTraceModuleInit(&stack, 2, 3), 0);
  EXPECT_EQ(vorTraceModuleExit(nullptr), 0);  // empty: stays empty
  EXPECT_EQ(stack->depth, 0);
  vorTraceModuleEnter(nullptr, "alpha");
  vorTraceModuleEnter(stack, "beta");
  EXPECT_EQ(vorTraceModuleEnter(nullptr, "gamma"), 0);  // full: kept as it is
  EXPECT_EQ(stack->depth, 2);
  VorMessageEntry table[] = {{VOR_INDENT, 1, 0, 0, nullptr, nullptr, "in"}};
  VorLevelEntry levels[] = {{1, 1, nullptr, 0, 1}};
  VorLog* log = nullptr;
  ASSERT_EQ(vorLogInitialize(&log, table, 1, nullptr, nullptr, levels, 1), 0);
  char buf[64];
  ASSERT_EQ(vorNLSGetMessage(log, 0, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, ".... bet: in\r\n");
  vorTraceModuleExit(nullptr);
  vorTraceModuleExit(nullptr);
  ASSERT_EQ(vorNLSGetMessage(log, 0, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "in\r\n");
}

}  // namespace
