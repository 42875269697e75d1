/*
 * Runs the event log end to end: records go in through reportEvent and come back through
 * readEvents, or through the kvtevents program's output. The fixture points KVT_REGISTRY at a
 * registry file in a temporary folder and stores the log folder there, so writer and reader find
 * the same place without being passed it. Child processes inherit that variable, which lets a
 * forked writer and kvtevents work on the same files.
 */
#include "ntshim/eventlog.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "kvt_config.h"
#include "ntshim/registry.h"
#include "tests/support/kvt_temp_dir.h"

namespace ntshim {
namespace {

class EventLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Has to come before regSetString, so that the value lands in the temporary registry file.
    setenv("KVT_REGISTRY", (root_ + "/registry.ini").c_str(), 1);
    // Two levels that SetUp doesn't create: the first report has to make them.
    logDir_ = root_ + "/logs/nested";
    ASSERT_EQ(regSetString(kProductKey, "EventLogDir", logDir_), kRegOk);
  }
  void TearDown() override { unsetenv("KVT_REGISTRY"); }
  kvt::test::TempDir temp_{"kvtevt"};
  // Members are initialised in declaration order, so temp_ must stay above root_, which takes its
  // path.
  std::string root_ = temp_.path(), logDir_;
};

TEST_F(EventLogTest, InsertsComeBackExactlyAsReported) {
  // The length 8 keeps the text after the embedded null (3 + 1 + 4); without it the string would
  // end at "nul". The insert ending in \x41 holds a literal backslash and must not come back as
  // "A".
  const std::vector<std::string> inserts = {
      "plain", "", "tab\there", "line\nbreak\r\n", "100% and %% and %1",
      std::string("nul\0byte", 8), "back\\slash\\x41", "\xc3\xa9t\xc3\xa9"};
  const unsigned char data[] = {0x00, 0x56, 0xff, 0x0a};
  ASSERT_EQ(reportEvent("kvtcgi", kEventError, 3, 100, inserts, data, sizeof data), 0);
  ASSERT_EQ(reportEvent("kvtcgi", kEventInformation, 0, 7, {}), 0);
  EXPECT_EQ(eventLogPath("kvtcgi"), logDir_ + "/kvtcgi.evt");

  std::vector<EventRecord> got;
  ASSERT_EQ(readEvents("kvtcgi", got), 0);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].recordNumber, 1u);
  EXPECT_EQ(got[0].source, "kvtcgi");
  EXPECT_EQ(got[0].type, kEventError);
  EXPECT_EQ(got[0].category, 3);
  EXPECT_EQ(got[0].eventId, 100u);
  EXPECT_EQ(got[0].inserts, inserts);
  EXPECT_EQ(got[0].data, std::vector<std::uint8_t>(data, data + sizeof data));
  EXPECT_EQ(got[1].recordNumber, 2u);
  EXPECT_TRUE(got[1].inserts.empty());
  EXPECT_TRUE(got[1].data.empty());

  // One record is one line.
  std::ifstream f(logDir_ + "/kvtcgi.evt");
  std::string line;
  int lines = 0;
  while (std::getline(f, line)) ++lines;
  // The first record's inserts hold two line ends and its data a 0x0a byte; any of them written
  // raw would raise this count.
  EXPECT_EQ(lines, 2);
}

TEST_F(EventLogTest, ConcurrentWritersGetDistinctConsecutiveNumbers) {
  constexpr int kThreads = 4, kEach = 20;
  // Another process writes too (forked before any thread exists).
  pid_t child = fork();
  if (child == 0) {
    for (int i = 0; i < kEach; ++i) reportEvent("tlld", kEventWarning, 0, 99, {"y"});
    // Leaves without running destructors or the rest of the test run, which belong to the parent.
    _exit(0);
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < kEach; ++i)
        reportEvent("tlld", kEventWarning, 0, static_cast<std::uint32_t>(t), {"x"});
    });
  for (auto& th : threads) th.join();
  int status = 0;
  // The child's 20 records must all be written before the file is read.
  waitpid(child, &status, 0);

  std::vector<EventRecord> got;
  ASSERT_EQ(readEvents("tlld", got), 0);
  ASSERT_EQ(got.size(), static_cast<std::size_t>((kThreads + 1) * kEach));
  // Records are compared in file order, 1 to 100, so a gap, a duplicate or a swapped pair fails.
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].recordNumber, i + 1);
}

TEST_F(EventLogTest, BadNamesMissingFilesAndBrokenLines) {
  for (const char* bad : {"", ".", "..", "a/b", "a\\b", "a b", "tab\t"}) {
    EXPECT_FALSE(isValidEventSource(bad)) << bad;
    EXPECT_EQ(reportEvent(bad, kEventError, 0, 1, {}), EINVAL);
  }
  std::vector<EventRecord> got;
  EXPECT_EQ(readEvents("nothing", got), 0);
  EXPECT_TRUE(got.empty());

  // Needed here because the test writes the file itself before any report.
  std::filesystem::create_directories(logDir_);
  std::ofstream(logDir_ + "/kvtcgi.evt") << "garbage line\n";
  ASSERT_EQ(reportEvent("kvtcgi", kEventError, 0, 5, {"a"}), 0);
  ASSERT_EQ(readEvents("kvtcgi", got), 0);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].recordNumber, 2u);  // numbering goes on past the unreadable line
}

TEST_F(EventLogTest, DefaultFolderWithoutRegistryValue) {
  ASSERT_EQ(regDeleteValue(kProductKey, "EventLogDir"), kRegOk);
  EXPECT_EQ(eventLogDir(), std::string(KVT_INSTALL_PREFIX) + "/var/log");
}

TEST_F(EventLogTest, KvteventsPrintsEachInsertOnItsOwnLine) {
  // kvtevents is built beside this test.
  std::string bin = std::filesystem::read_symlink("/proc/self/exe").parent_path();
  ASSERT_EQ(reportEvent("kvtcgi", kEventError, 0, 100, {"ZRBKMAIN.exe", "a\tb\nc", "50%"}), 0);
  std::string cmd = bin + "/kvtevents kvtcgi";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_TRUE(p);
  std::string out;
  char buf[512];
  while (std::size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  // The output was read to its end first, so the program isn't cut off while still writing.
  EXPECT_EQ(pclose(p), 0);
  EXPECT_NE(out.find("Record 1 "), std::string::npos) << out;
  EXPECT_NE(out.find("kvtcgi  Error  Event ID 100  Category 0\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\n  Insert 1: ZRBKMAIN.exe\n  Insert 2: a\\tb\\nc\n  Insert 3: 50%\n"),
            std::string::npos)
      << out;
}

}  // namespace
}  // namespace ntshim
