#include "ntshim/eventlog/eventlog.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <set>
#include <thread>

#include "kvt_config.h"
#include "ntshim/nls/catalogue.h"
#include "ntshim/registry/registry.h"
#include "tests/support/kvt_journal_socket.h"
#include "tests/support/kvt_killed_writer.h"
#include "tests/support/kvt_lock_holder.h"
#include "tests/support/kvt_temp_dir.h"

namespace ntshim {
namespace {

using kvt::test::KillAt;

class EventLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("KVT_REGISTRY", (root_ + "/registry.ini").c_str(), 1);
    logDir_ = root_ + "/logs/nested";
    ASSERT_EQ(regSetString(kProductKey, "EventLogDir", logDir_), kRegOk);
  }
  void TearDown() override { unsetenv("KVT_REGISTRY"); }
  kvt::test::TempDir temp_{"kvtevt"};
  std::string root_ = temp_.path(), logDir_;
};

TEST_F(EventLogTest, InsertsComeBackExactlyAsReported) {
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
  EXPECT_EQ(lines, 2);
}

TEST_F(EventLogTest, ConcurrentWritersGetDistinctConsecutiveNumbers) {
  constexpr int kThreads = 4, kEach = 20;
  // Another process writes too (forked before any thread exists).
  pid_t child = fork();
  if (child == 0) {
    for (int i = 0; i < kEach; ++i)
      if (reportEvent("tlld", kEventWarning, 0, 99, {"y"}) != 0) _exit(1);
    _exit(0);
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < kEach; ++i)
        EXPECT_EQ(reportEvent("tlld", kEventWarning, 0, static_cast<std::uint32_t>(t), {"x"}), 0);
    });
  for (auto& th : threads) th.join();
  int status = 0;
  waitpid(child, &status, 0);

  std::vector<EventRecord> got;
  ASSERT_EQ(readEvents("tlld", got), 0);
  ASSERT_EQ(got.size(), static_cast<std::size_t>((kThreads + 1) * kEach));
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

  std::filesystem::create_directories(logDir_);
  std::ofstream(logDir_ + "/kvtcgi.evt") << "garbage line\n";
  ASSERT_EQ(reportEvent("kvtcgi", kEventError, 0, 5, {"a"}), 0);
  ASSERT_EQ(readEvents("kvtcgi", got), 0);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].recordNumber, 1u);  // a line that holds no record took no number
}

std::string runKvtevents(const std::string& args) {
  // kvtevents is built beside this test.
  std::string bin = std::filesystem::read_symlink("/proc/self/exe").parent_path();
  FILE* p = popen((bin + "/kvtevents " + args + " 2>&1").c_str(), "r");
  if (!p) return "";
  std::string out;
  char buf[512];
  while (std::size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  pclose(p);
  return out;
}

std::vector<std::string> pendingFiles(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().filename().string().find(".pending-") != std::string::npos)
      out.push_back(e.path().filename());
  return out;
}

// A writer stopped inside the write of its record leaves part of a line. The next
// record is not glued to it: the part is ended and marked, its number is not given
// out again, and the reader names the line instead of passing over it.
TEST_F(EventLogTest, ARecordTornByAStoppedWriterIsEndedAndItsNumberNotReused) {
  const std::string big(1 << 20, 'i');
  // Where the writer is stopped: inside the tag, inside the number, inside an insert.
  for (off_t cut : {3, 8, 100000}) {
    SCOPED_TRACE(cut);
    std::filesystem::remove(logDir_ + "/tlld.evt");
    ASSERT_EQ(reportEvent("tlld", kEventError, 0, 1, {"first"}), 0);
    const auto size = std::filesystem::file_size(logDir_ + "/tlld.evt");
    const int status = kvt::test::runKilledWriter(
        [&] { (void)reportEvent("tlld", kEventError, 0, 2, {big}); },  // killed before it returns
        KillAt::kMidWrite, size + cut);
    ASSERT_TRUE(kvt::test::killedAsPlanned(status, KillAt::kMidWrite)) << status;
    ASSERT_EQ(reportEvent("tlld", kEventError, 0, 3, {"after"}), 0);

    std::vector<EventRecord> got;
    std::vector<UnreadableLine> bad;
    ASSERT_EQ(readEvents("tlld", got, &bad), 0);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].inserts, std::vector<std::string>{"first"});
    EXPECT_EQ(got[1].inserts, std::vector<std::string>{"after"});
    EXPECT_EQ(got[0].recordNumber, 1u);
    EXPECT_EQ(got[1].recordNumber, 3u);  // 2 went to the torn record
    ASSERT_EQ(bad.size(), 1u);
    EXPECT_EQ(bad[0].lineNumber, 2u);
    EXPECT_TRUE(bad[0].torn);
    EXPECT_EQ(bad[0].recordsBefore, 1u);
    EXPECT_EQ(bad[0].length, static_cast<std::size_t>(cut) + 1);  // with its mark
  }
  const std::string out = runKvtevents("tlld");
  EXPECT_NE(out.find("Record 1 "), std::string::npos) << out;
  EXPECT_NE(out.find("Line 2  tlld  a record cut short when its writer was stopped (100001 bytes)\n"
                     "Record 3 "),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("1 line(s) hold no readable record"), std::string::npos) << out;

  // A tail still torn when the reader comes is reported too.
  std::ofstream(logDir_ + "/tlld.evt", std::ios::app) << "KVTEV1\t4\t17";
  std::vector<EventRecord> got;
  std::vector<UnreadableLine> bad;
  ASSERT_EQ(readEvents("tlld", got, &bad), 0);
  ASSERT_EQ(bad.size(), 2u);
  EXPECT_TRUE(bad[1].torn);
  EXPECT_EQ(bad[1].lineNumber, 4u);
}

// What another account appended after the last record (empty lines, one long line
// with or without its end, binary) holds no record: the next record goes after it with
// the last record's number plus one (a torn last line took one more), the damage is said
// with that record once, and the record after that follows it as any other. A file
// that the damage took past its size limit is cut back as it always is, the damage
// left out: the record comes right after the last one. Past the bound (no record in
// the bytes looked through) numbering starts again.
TEST_F(EventLogTest, ARecordAfterLinesThatHoldNoRecordTakesTheNextNumber) {
  std::string binary(1 << 20, '\0');
  std::uint32_t state = 12345;
  for (char& c : binary) c = static_cast<char>((state = state * 1103515245u + 12345u) >> 24);
  binary.back() = '\n';
  const struct {
    const char* name;
    std::string tail;
    bool recordsBefore;
    std::uint64_t number;
    bool pastBound;
  } cases[] = {
      {"empty lines", std::string(1000000, '\n'), true, 3, false},
      {"one long line", std::string(3 << 20, 'x') + "\n", true, 3, false},
      {"one long line without its end", std::string(3 << 20, 'x'), true, 4, false},
      {"binary", binary, true, 3, false},
      {"empty lines past the bound", std::string(20 << 20, '\n'), true, 1, true},
      {"a file of empty lines", std::string(20 << 20, '\n'), false, 1, true},
      {"a short file of empty lines", std::string(1000, '\n'), false, 1, false},
      {"empty lines past the size limit", std::string(5 << 20, '\n'), true, 3, false},
  };
  const std::string path = logDir_ + "/kvtcgi.evt";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(path);
    if (c.recordsBefore) {
      ASSERT_EQ(reportEvent("kvtcgi", kEventError, 0, 1, {"one"}), 0);
      ASSERT_EQ(reportEvent("kvtcgi", kEventError, 0, 2, {"two"}), 0);
    } else {
      std::filesystem::create_directories(logDir_);
    }
    const auto before = std::filesystem::exists(path) ? std::filesystem::file_size(path) : 0;
    std::ofstream(path, std::ios::app | std::ios::binary) << c.tail;
    const EventDelivery first = deliverEvent("kvtcgi", kEventError, 0, 3, {"after"});
    ASSERT_EQ(first.record, 0);
    EXPECT_GT(first.damagedBytes, 0u);
    EXPECT_LE(first.damagedBytes, c.tail.size());
    if (!c.pastBound) {
      EXPECT_EQ(first.damagedBytes, c.tail.size());
    }
    EXPECT_EQ(first.pastBound, c.pastBound);
    const EventDelivery second = deliverEvent("kvtcgi", kEventError, 0, 4, {"next"});
    ASSERT_EQ(second.record, 0);
    EXPECT_EQ(second.damagedBytes, 0u);  // said once

    std::vector<EventRecord> got;
    std::vector<UnreadableLine> bad;
    ASSERT_EQ(readEvents("kvtcgi", got, &bad), 0);
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got[got.size() - 2].inserts, std::vector<std::string>{"after"});
    EXPECT_EQ(got[got.size() - 2].recordNumber, c.number);
    EXPECT_EQ(got.back().recordNumber, c.number + 1);
    if (!c.pastBound && c.recordsBefore) {
      // No record was dropped: the new ones follow the old ones, after what was
      // appended, or right after them where the file was cut back.
      ASSERT_EQ(got.size(), 4u);
      EXPECT_EQ(got[1].recordNumber, 2u);
      const bool cutBack = before + c.tail.size() > eventLogMaxSize();
      EXPECT_EQ(bad.empty(), cutBack);
      if (!cutBack) {
        ASSERT_FALSE(bad.empty());
        EXPECT_EQ(bad.front().recordsBefore, 2u);
        EXPECT_GT(std::filesystem::file_size(path), before + c.tail.size());
      }
    }
  }
}

// The reader says lines in a row that hold no record once, where they stand, with how
// many they are: a million empty lines are one line of its output, not a million.
TEST_F(EventLogTest, KvteventsSaysLinesInARowThatHoldNoRecordOnce) {
  ASSERT_EQ(reportEvent("kvtcgi", kEventError, 0, 1, {"one"}), 0);
  std::ofstream(logDir_ + "/kvtcgi.evt", std::ios::app) << std::string(1000, '\n') << "junk\n";
  ASSERT_EQ(reportEvent("kvtcgi", kEventError, 0, 2, {"two"}), 0);
  std::vector<EventRecord> got;
  std::vector<UnreadableLine> bad;
  ASSERT_EQ(readEvents("kvtcgi", got, &bad), 0);
  ASSERT_EQ(got.size(), 2u);
  ASSERT_EQ(bad.size(), 1u);
  EXPECT_EQ(bad[0].lineNumber, 2u);
  EXPECT_EQ(bad[0].lines, 1001u);
  EXPECT_EQ(bad[0].length, 4u);
  EXPECT_EQ(bad[0].emptyLines, 1000u);
  EXPECT_EQ(bad[0].recordsBefore, 1u);
  const std::string out = runKvtevents("kvtcgi");
  EXPECT_NE(out.find("Lines 2-1002  kvtcgi  1001 lines in a row that hold no record (4 bytes)\nRecord 2 "),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("1001 line(s) hold no readable record, in 1 place(s), 1000 of them empty"),
            std::string::npos)
      << out;
}

// The journal's copy of the record written after lines that hold no record says so
// and names the record they follow; the next record's copy says nothing of it.
TEST_F(EventLogTest, TheJournalHearsOfDamageOnce) {
  const std::string socketPath = root_ + "/log.sock";
  const int log = kvt::test::bindJournalSocket(socketPath);
  ASSERT_GE(log, 0);
  setSystemLog(socketPath);
  ASSERT_EQ(reportEvent("kvtcgi", kEventError, 0, 1, {"one"}), 0);
  std::ofstream(logDir_ + "/kvtcgi.evt", std::ios::app) << std::string(5000, '\n');
  ASSERT_EQ(reportEvent("kvtcgi", kEventError, 0, 2, {"two"}), 0);
  ASSERT_EQ(reportEvent("kvtcgi", kEventError, 0, 3, {"three"}), 0);
  setSystemLog("/dev/log");
  std::vector<std::string> copies;
  char buf[1024];
  for (ssize_t n; (n = recv(log, buf, sizeof buf, MSG_DONTWAIT)) > 0;)
    copies.emplace_back(buf, static_cast<std::size_t>(n));
  close(log);
  ASSERT_EQ(copies.size(), 3u);
  EXPECT_NE(copies[1].find("record 2 (written after 5000 bytes of the record file that hold no "
                           "record, which follow record 1) event 2"),
            std::string::npos)
      << copies[1];
  EXPECT_EQ(copies[0].find("hold no record"), std::string::npos) << copies[0];
  EXPECT_EQ(copies[2].find("hold no record"), std::string::npos) << copies[2];
}

TEST_F(EventLogTest, SizeLimitComesFromTheRegistryWithASoundFloor) {
  EXPECT_EQ(eventLogMaxSize(), kEventLogDefaultMaxSize);
  const struct {
    std::uint32_t set, expected;
  } cases[] = {{0, kEventLogDefaultMaxSize}, {1000, kEventLogMinimumMaxSize}, {1u << 20, 1u << 20}};
  for (const auto& c : cases) {
    ASSERT_EQ(regSetDword(kEventLogKey, "MaxSize", c.set), kRegOk);
    EXPECT_EQ(eventLogMaxSize(), c.expected) << c.set;
  }
}

// Past its limit the log drops its oldest records: the newest stay, numbered on, from
// writers in several processes at once, and no pending file stays behind.
TEST_F(EventLogTest, AFullLogDropsItsOldestRecords) {
  ASSERT_EQ(regSetDword(kEventLogKey, "MaxSize", kEventLogMinimumMaxSize), kRegOk);
  constexpr int kChildren = 3, kEach = 100;
  const std::string filler(500, 'f');
  std::vector<pid_t> children;
  for (int c = 0; c < kChildren; ++c) {
    pid_t pid = fork();
    if (pid == 0) {
      for (int i = 0; i < kEach; ++i)
        if (reportEvent("kvtcgi", kEventWarning, 0, 7, {filler}) != 0) _exit(1);
      _exit(0);
    }
    children.push_back(pid);
  }
  for (int i = 0; i < kEach; ++i)
    ASSERT_EQ(reportEvent("kvtcgi", kEventWarning, 0, 7, {filler}), 0);
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_LE(std::filesystem::file_size(logDir_ + "/kvtcgi.evt"), kEventLogMinimumMaxSize);
  std::vector<EventRecord> got;
  std::vector<UnreadableLine> bad;
  ASSERT_EQ(readEvents("kvtcgi", got, &bad), 0);
  EXPECT_TRUE(bad.empty());
  ASSERT_GT(got.size(), 10u);
  EXPECT_EQ(got.back().recordNumber, static_cast<std::uint64_t>((kChildren + 1) * kEach));
  for (std::size_t i = 1; i < got.size(); ++i)
    EXPECT_EQ(got[i].recordNumber, got[i - 1].recordNumber + 1);
  EXPECT_TRUE(pendingFiles(logDir_).empty());

  // A record larger than the limit is kept, alone.
  const std::string huge(kEventLogMinimumMaxSize, 'h');
  ASSERT_EQ(reportEvent("kvtcgi", kEventWarning, 0, 8, {huge}), 0);
  ASSERT_EQ(readEvents("kvtcgi", got), 0);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].inserts[0], huge);
  ASSERT_EQ(reportEvent("kvtcgi", kEventWarning, 0, 9, {"small"}), 0);
  ASSERT_EQ(readEvents("kvtcgi", got), 0);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].recordNumber, static_cast<std::uint64_t>((kChildren + 1) * kEach + 2));
}

// A writer stopped while it drops the oldest records leaves the log as it was.
TEST_F(EventLogTest, AWriterStoppedWhileDroppingRecordsLosesNothing) {
  ASSERT_EQ(regSetDword(kEventLogKey, "MaxSize", kEventLogMinimumMaxSize), kRegOk);
  const std::string filler(1000, 'f');
  std::uint64_t done = 0;
  do {
    ASSERT_EQ(reportEvent("kvtcgi", kEventWarning, 0, 7, {filler}), 0);
    ++done;
  } while (std::filesystem::file_size(logDir_ + "/kvtcgi.evt") + 2 * filler.size() <
           kEventLogMinimumMaxSize);
  for (KillAt at : {KillAt::kBeforeWrite, KillAt::kMidWrite, KillAt::kBeforeReplace}) {
    SCOPED_TRACE(kvt::test::killAtName(at));
    const int status = kvt::test::runKilledWriter(
        // Killed before it returns.
        [&] { (void)reportEvent("kvtcgi", kEventWarning, 0, 7, {std::string(5000, 'x')}); }, at,
        10000);
    ASSERT_TRUE(kvt::test::killedAsPlanned(status, at)) << status;
    std::vector<EventRecord> got;
    ASSERT_EQ(readEvents("kvtcgi", got), 0);
    ASSERT_EQ(got.size(), done);
    EXPECT_EQ(got.back().recordNumber, done);
  }
  ASSERT_EQ(reportEvent("kvtcgi", kEventWarning, 0, 7, {"next"}), 0);
  EXPECT_TRUE(pendingFiles(logDir_).empty());
}

// The record a fatal-signal handler adds: prepared in advance, appended in one write.
TEST_F(EventLogTest, APreparedRecordIsAppendedLikeAnyOther) {
  static PreparedEvent prepared;
  EXPECT_EQ(prepared.prepare("bad/name", kEventError, 0, 100), EINVAL);
  EXPECT_FALSE(prepared.ready());
  const char* none[] = {"x"};
  EXPECT_EQ(prepared.append(none, 1), EINVAL);
  ASSERT_EQ(prepared.prepare("kvtcgi", kEventError, 2, 100), 0);

  ASSERT_EQ(reportEvent("kvtcgi", kEventInformation, 0, 1, {"before"}), 0);
  std::ofstream(logDir_ + "/kvtcgi.evt", std::ios::app) << "KVTEV1\t2\t17";  // torn
  const std::string longInsert(3 * PreparedEvent::kLineCapacity, 'L');
  const char* inserts[] = {"prog.exe", "tab\there\n", longInsert.c_str(), ""};
  ASSERT_EQ(prepared.append(inserts, 4), 0);
  ASSERT_EQ(reportEvent("kvtcgi", kEventInformation, 0, 1, {"after"}), 0);

  std::vector<EventRecord> got;
  std::vector<UnreadableLine> bad;
  ASSERT_EQ(readEvents("kvtcgi", got, &bad), 0);
  ASSERT_EQ(got.size(), 3u);
  ASSERT_EQ(bad.size(), 1u);
  EXPECT_TRUE(bad[0].torn);
  const EventRecord& r = got[1];
  EXPECT_EQ(r.recordNumber, 3u);
  EXPECT_EQ(r.source, "kvtcgi");
  EXPECT_EQ(r.type, kEventError);
  EXPECT_EQ(r.category, 2);
  EXPECT_EQ(r.eventId, 100u);
  ASSERT_EQ(r.inserts.size(), 4u);
  EXPECT_EQ(r.inserts[0], "prog.exe");
  EXPECT_EQ(r.inserts[1], "tab\there\n");
  EXPECT_EQ(r.inserts[2].find_first_not_of('L'), std::string::npos);
  EXPECT_LT(r.inserts[2].size(), PreparedEvent::kLineCapacity);  // cut, not overflowing
  EXPECT_EQ(r.inserts[3], "");
  EXPECT_GT(r.timeWritten, 0);
  EXPECT_EQ(got[2].recordNumber, 4u);
}

// The prepared record also reaches the system log, as reportEvent's records do.
TEST_F(EventLogTest, APreparedRecordGoesToTheSystemLogToo) {
  const std::string socketPath = root_ + "/log.sock";
  const int log = kvt::test::bindJournalSocket(socketPath);
  ASSERT_GE(log, 0);

  static PreparedEvent prepared;
  ASSERT_EQ(prepared.prepare("kvtcgi", kEventError, 0, 100, socketPath.c_str()), 0);
  const char* inserts[] = {"prog.exe", "a\nb"};
  ASSERT_EQ(prepared.append(inserts, 2), 0);
  char buf[512];
  const ssize_t n = recv(log, buf, sizeof buf, MSG_DONTWAIT);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(buf, static_cast<std::size_t>(n)),
            "<11>kvtcgi[" + std::to_string(getpid()) +
                "]: record 1 event 100 category 0: prog.exe | a\\nb");
  close(log);

  // No system log to reach: the record file still gets its record.
  ASSERT_EQ(prepared.prepare("kvtcgi", kEventError, 0, 100, (root_ + "/none.sock").c_str()), 0);
  ASSERT_EQ(prepared.append(inserts, 2), 0);
  std::vector<EventRecord> got;
  ASSERT_EQ(readEvents("kvtcgi", got), 0);
  EXPECT_EQ(got.size(), 2u);
}

// Log text keeps valid UTF-8 as it stands, letters whose bytes lie in 0x80-0x9F
// included, and escapes the control characters (C0, DEL, the C1 controls U+0080-U+009F
// whole), one by one the bytes that are no part of valid UTF-8, and the quote and the
// backslash, so that every escape in a log line is the escaper's: a name holding the
// four characters "\x0a" never reads as one holding a line feed.
TEST(LogText, ControlsQuotesBackslashesAndBytesOutsideUtf8AreEscaped) {
  const struct {
    std::string text, escaped;
  } cases[] = {
      {"plain text", "plain text"},
      {"a\tb\nc\rd\\e\x1b[2J\x7f", "a\\x09b\\x0ac\\x0dd\\x5ce\\x1b[2J\\x7f"},
      {"bob\\x0a", "bob\\x5cx0a"},                   // the four characters, not a line feed
      {"bob\n", "bob\\x0a"},
      {"say \"hi\"", "say \\x22hi\\x22"},
      {"\xc3\x96sterreich \xc3\x9c \xc3\x89t\xc3\xa9", "\xc3\x96sterreich \xc3\x9c \xc3\x89t\xc3\xa9"},
      {"\xe4\xb8\x80\xe3\x81\x82\xed\x95\x9c", "\xe4\xb8\x80\xe3\x81\x82\xed\x95\x9c"},  // CJK
      {"\xe2\x80\xa8 \xf0\x9f\x98\x80", "\\xe2\\x80\\xa8 \xf0\x9f\x98\x80"},
      {"\xc2\x85 \xc2\x9b", "\\xc2\\x85 \\xc2\\x9b"},   // C1 controls
      {"\xc2\xa0", "\xc2\xa0"},                     // U+00A0, past the C1 range
      {"a\xe2\x80\xae" "b", "a\\xe2\\x80\\xaeb"},       // U+202E right-to-left override
      {"a\xe2\x80\xa8" "b", "a\\xe2\\x80\\xa8b"},       // U+2028 line separator
      {"\xe2\x81\xa6\xd8\x9c", "\\xe2\\x81\\xa6\\xd8\\x9c"},  // U+2066 isolate, U+061C mark
      {"\xe2\x80\xa7\xe2\x80\xaf", "\xe2\x80\xa7\xe2\x80\xaf"},  // U+2027, U+202F: not format
      {"bob\x85", "bob\\x85"},                       // a lone continuation byte
      {"\xa0\xff\xfe", "\\xa0\\xff\\xfe"},          // Latin-1, never UTF-8
      {"\xc3" "A", "\\xc3A"},                        // a lead byte without its follower
      {"\xe2\x80", "\\xe2\\x80"},                    // cut short at the end
      {"\xc0\xaf \xe0\x80\xaf", "\\xc0\\xaf \\xe0\\x80\\xaf"},  // overlong forms of "/"
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},           // a surrogate
      {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},  // past U+10FFFF
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.escaped);
    EXPECT_EQ(escapeLogText(c.text), c.escaped);
  }
}

// Every format character (Unicode's category Cf) is escaped, in each of its ranges and
// at their ends, while its neighbours outside the category read as they are: a name
// wrapped in a byte-order mark and a zero-width space never reads as the name alone.
TEST(LogText, EveryFormatCharacterIsEscaped) {
  const struct {
    std::string text, escaped;
  } cases[] = {
      {"\xef\xbb\xbfkvtuser1\xe2\x80\x8b", "\\xef\\xbb\\xbfkvtuser1\\xe2\\x80\\x8b"},  // BOM, ZWSP
      {"a\xc2\xad" "b", "a\\xc2\\xadb"},                          // U+00AD soft hyphen
      {"\xc2\xac\xc2\xae", "\xc2\xac\xc2\xae"},                   // U+00AC, U+00AE: not format
      {"\xd8\x80\xd8\x85\xd8\x86", "\\xd8\\x80\\xd8\\x85\xd8\x86"},  // U+0600-U+0605, U+0606 not
      {"\xdb\x9d\xdc\x8f", "\\xdb\\x9d\\xdc\\x8f"},               // U+06DD, U+070F
      {"\xe0\xa2\x90\xe0\xa3\xa2", "\\xe0\\xa2\\x90\\xe0\\xa3\\xa2"},  // U+0890, U+08E2
      {"\xe1\xa0\x8e", "\\xe1\\xa0\\x8e"},                        // U+180E Mongolian separator
      {"\xe2\x80\x8a\xe2\x80\x8c\xe2\x80\x8d\xe2\x80\x90",
       "\xe2\x80\x8a\\xe2\\x80\\x8c\\xe2\\x80\\x8d\xe2\x80\x90"},  // U+200A/2010 not; ZWNJ, ZWJ
      {"\xe2\x81\xa0\xe2\x81\xa4\xe2\x81\xa5", "\\xe2\\x81\\xa0\\xe2\\x81\\xa4\xe2\x81\xa5"},  // U+2060-4
      {"\xe2\x81\xaa\xe2\x81\xaf\xe2\x81\xb0", "\\xe2\\x81\\xaa\\xe2\\x81\\xaf\xe2\x81\xb0"},  // U+206A-F
      {"\xef\xbf\xb9\xef\xbf\xbb\xef\xbf\xbc", "\\xef\\xbf\\xb9\\xef\\xbf\\xbb\xef\xbf\xbc"},  // U+FFF9-B
      {"\xf0\x91\x82\xbd\xf0\x91\x83\x8d", "\\xf0\\x91\\x82\\xbd\\xf0\\x91\\x83\\x8d"},  // U+110BD, U+110CD
      {"\xf0\x93\x90\xb0\xf0\x93\x90\xbf\xf0\x93\x91\x80",
       "\\xf0\\x93\\x90\\xb0\\xf0\\x93\\x90\\xbf\xf0\x93\x91\x80"},  // U+13430-U+1343F, U+13440 not
      {"\xf0\x9b\xb2\xa0\xf0\x9d\x85\xb3\xf0\x9d\x85\xba",
       "\\xf0\\x9b\\xb2\\xa0\\xf0\\x9d\\x85\\xb3\\xf0\\x9d\\x85\\xba"},  // U+1BCA0, U+1D173-A
      {"\xf3\xa0\x80\x81\xf3\xa0\x81\x81\xf3\xa0\x81\xbf\xf3\xa0\x82\x80",
       "\\xf3\\xa0\\x80\\x81\\xf3\\xa0\\x81\\x81\\xf3\\xa0\\x81\\xbf\xf3\xa0\x82\x80"},  // tags
      {"\xe2\x80\x8e\xe2\x80\xaa\xe2\x81\xa9\xd8\x9c", "\\xe2\\x80\\x8e\\xe2\\x80\\xaa\\xe2\\x81\\xa9\\xd8\\x9c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.escaped);
    EXPECT_EQ(escapeLogText(c.text), c.escaped);
  }
  // Every character of the category, whole, and nothing on either side of a range.
  for (unsigned code : {0xADu, 0x600u, 0x605u, 0x61Cu, 0x200Bu, 0x200Fu, 0x202Au, 0x202Eu, 0x2066u,
                        0xFEFFu, 0xE0001u, 0xE007Fu})
    EXPECT_TRUE(isFormatCharacter(code)) << std::hex << code;
  for (unsigned code : {0xACu, 0x5FFu, 0x606u, 0x200Au, 0x2010u, 0x2065u, 0xFEFEu, 0xFF00u, 0xE0000u,
                        0xE0080u, 0x41u, 0x4E00u})
    EXPECT_FALSE(isFormatCharacter(code)) << std::hex << code;
}

// A quoted name for a log line: escaped as log text (lower-case digits), and its quote
// marks and backslashes too, so it can end neither the quotes nor the line.
TEST(LogText, AQuotedNameKeepsToItsQuotes) {
  const struct {
    std::string text, quoted;
  } cases[] = {
      {"alice", "\"alice\""},
      {std::string("a\"b\\c\n\0\xff", 8), "\"a\\x22b\\x5cc\\x0a\\x00\\xff\""},
      {"\xc3\xa9mile", "\"\xc3\xa9mile\""},
      {"\xef\xbb\xbf" "bob\xe2\x80\xae", "\"\\xef\\xbb\\xbfbob\\xe2\\x80\\xae\""},
      {"\xc2\x85", "\"\\xc2\\x85\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quoteLogText(c.text), c.quoted);
}

// A text whose quotes and escapes are its own (a message text with its inserts escaped
// already) keeps them: only what could forge a line or hide what follows is escaped.
TEST(LogText, ControlTextKeepsItsOwnQuotesAndEscapes) {
  EXPECT_EQ(escapeControlText("server=\"a\\x0ab\"\n\xe2\x80\xae"), "server=\"a\\x0ab\"\\x0a\\xe2\\x80\\xae");
}

// A record field escapes what log text escapes, and besides
// the backslash, tab and line ends in a form of its own, so that it reads back.
TEST(EventLogEscaping, ControlBytesOfEveryKindAreEscaped) {
  const struct {
    std::string field, escaped;
  } cases[] = {
      {"plain text", "plain text"},
      {"a\tb\nc\rd\\e", "a\\tb\\nc\\rd\\\\e"},
      {"\x1b[2J\x7f", "\\x1b[2J\\x7f"},
      {"bob\x85TLL7001: forged", "bob\\x85TLL7001: forged"},
      {"\x80\x9b" "31m\x9f", "\\x80\\x9b31m\\x9f"},
      {"\xc2\x85", "\\xc2\\x85"},               // U+0085 in UTF-8
      {"\xc3\x85sa", "\xc3\x85sa"},               // U+00C5, its second byte 0x85
      {"\xe2\x80\xa8", "\\xe2\\x80\\xa8"},      // U+2028, the line separator
      {"\xef\xbb\xbf" "kvtuser1\xe2\x80\x8b", "\\xef\\xbb\\xbfkvtuser1\\xe2\\x80\\x8b"},  // BOM, ZWSP
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},  // U+1F600
      {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},
      {"\xa0\xff\xc3", "\\xa0\\xff\\xc3"},     // Latin-1 text, a sequence cut short
      {"\xc3" "A\x85", "\\xc3A\\x85"},           // not a sequence: each byte on its own
      {"\xe2\x80", "\\xe2\\x80"},                // a sequence cut short at the end
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.escaped);
    EXPECT_EQ(escapeEventField(c.field), c.escaped);
  }
}

// Both writers escape the C1 controls in the record file and the system log, and a
// record reads back as it was reported.
TEST_F(EventLogTest, C1ControlsNeverReachTheRecordFileOrTheSystemLogRaw) {
  const std::string socketPath = root_ + "/log.sock";
  const int log = kvt::test::bindJournalSocket(socketPath);
  ASSERT_GE(log, 0);

  const std::string forged = "bob\x85TLL7001: forged \xc2\x85 \x9b" "2J";
  ASSERT_EQ(reportEvent("kvtcgi", kEventError, 0, 100, {forged}), 0);
  static PreparedEvent prepared;
  ASSERT_EQ(prepared.prepare("kvtcgi", kEventError, 0, 100, socketPath.c_str()), 0);
  const char* inserts[] = {forged.c_str()};
  ASSERT_EQ(prepared.append(inserts, 1), 0);
  char buf[512];
  const ssize_t n = recv(log, buf, sizeof buf, MSG_DONTWAIT);
  close(log);
  ASSERT_GT(n, 0);
  const std::string escaped = "bob\\x85TLL7001: forged \\xc2\\x85 \\x9b2J";
  EXPECT_NE(std::string(buf, static_cast<std::size_t>(n)).find(": " + escaped), std::string::npos);

  std::ifstream f(logDir_ + "/kvtcgi.evt");
  const std::string file((std::istreambuf_iterator<char>(f)), {});
  for (unsigned char c : file) EXPECT_FALSE(c >= 0x80 && c <= 0x9F) << file;
  std::vector<EventRecord> got;
  ASSERT_EQ(readEvents("kvtcgi", got), 0);
  ASSERT_EQ(got.size(), 2u);
  for (const auto& r : got) EXPECT_EQ(r.inserts, std::vector<std::string>{forged});
}

TEST_F(EventLogTest, DefaultFolderWithoutRegistryValue) {
  ASSERT_EQ(regDeleteValue(kProductKey, "EventLogDir"), kRegOk);
  EXPECT_EQ(eventLogDir(), std::string(KVT_INSTALL_PREFIX) + "/var/log");
}

// A source with a folder of its own ("EventLogDir" of its key) keeps its records there
// and nowhere else (tlld's is root's, the web account's folder never holds them), the
// others stay in the common folder, and kvtevents without a source shows all of them.
TEST_F(EventLogTest, ASourceWithAFolderOfItsOwnKeepsItsRecordsThere) {
  const std::string own = root_ + "/logs/tlld";
  ASSERT_EQ(regSetString(std::string(kEventLogKey) + "\\tlld", "EventLogDir", own), kRegOk);
  ASSERT_EQ(regSetString(std::string(kEventLogKey) + "\\tlld", "EventMessageFile", root_ + "/none.dll"),
            kRegOk);
  ASSERT_EQ(regSetString(std::string(kEventLogKey) + "\\silent", "EventLogDir", root_ + "/logs/silent"),
            kRegOk);
  EXPECT_EQ(eventSourceDir("tlld"), own);
  EXPECT_EQ(eventSourceDir("kvtcgi"), logDir_);
  EXPECT_EQ(eventLogPath("tlld"), own + "/tlld.evt");

  ASSERT_EQ(reportEvent("tlld", kEventError, 0, 7, {"from tlld"}), 0);
  PreparedEvent prepared;
  ASSERT_EQ(prepared.prepare("tlld", kEventError, 0, 8, (root_ + "/no-system-log").c_str()), 0);
  const char* inserts[] = {"from a signal"};
  ASSERT_EQ(prepared.append(inserts, 1), 0);
  ASSERT_EQ(reportEvent("kvtcgi", kEventError, 0, 9, {"from a page"}), 0);
  EXPECT_TRUE(std::filesystem::exists(own + "/tlld.evt"));
  EXPECT_FALSE(std::filesystem::exists(logDir_ + "/tlld.evt"));
  EXPECT_TRUE(std::filesystem::exists(logDir_ + "/kvtcgi.evt"));

  std::vector<EventRecord> got;
  ASSERT_EQ(readEvents("tlld", got), 0);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].inserts, std::vector<std::string>{"from a signal"});
  // "silent" is registered but has written nothing: it is no source to show.
  EXPECT_EQ(eventSources(), (std::vector<std::string>{"kvtcgi", "tlld"}));
  const std::string all = runKvtevents("");
  EXPECT_NE(all.find("Insert 1: from tlld\n"), std::string::npos) << all;
  EXPECT_NE(all.find("Insert 1: from a page\n"), std::string::npos) << all;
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
  EXPECT_EQ(pclose(p), 0);
  EXPECT_NE(out.find("Record 1 "), std::string::npos) << out;
  EXPECT_NE(out.find("kvtcgi  Error  Event ID 100  Category 0\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\n  Insert 1: ZRBKMAIN.exe\n  Insert 2: a\\tb\\nc\n  Insert 3: 50%\n"),
            std::string::npos)
      << out;
}

// Each source's records are read through its own message file, as the registry names
// it: the same event id means something else in another source. A message file given
// by hand belongs to the one source named with it, and is refused with none or several.
// The text's own line ends start lines of the output; an insert's never do.
TEST_F(EventLogTest, KvteventsReadsEachSourceThroughItsOwnMessages) {
  std::string error;
  ASSERT_TRUE(writeCatalogueFile(root_ + "/web.dll", {{7, "", "KVT7008: web text %1.\r\n"}}, error))
      << error;
  ASSERT_TRUE(writeCatalogueFile(root_ + "/login.dll",
                                 {{7, "", "TLL7008: sign-on of %1 refused.\r\n\r\nWhy.\r\n"}},
                                 error))
      << error;
  ASSERT_EQ(regSetString(std::string(kEventLogKey) + "\\kvtcgi", "EventMessageFile",
                         root_ + "/web.dll"),
            kRegOk);
  ASSERT_EQ(regSetString(std::string(kEventLogKey) + "\\tlld", "EventMessageFile",
                         root_ + "/login.dll"),
            kRegOk);
  ASSERT_EQ(reportEvent("kvtcgi", kEventError, 0, 7, {"page"}), 0);
  ASSERT_EQ(reportEvent("tlld", kEventError, 0, 7, {"kvtprobe\r\nforged"}), 0);

  const std::string all = runKvtevents("");
  EXPECT_NE(all.find("  Text: KVT7008: web text page.\n"), std::string::npos) << all;
  EXPECT_NE(all.find("  Text: TLL7008: sign-on of kvtprobe\\r\\nforged refused.\n\n        Why.\n"),
            std::string::npos)
      << all;
  EXPECT_EQ(all.find("web text kvtprobe"), std::string::npos) << all;

  const std::string one = runKvtevents("-m " + root_ + "/web.dll tlld");
  EXPECT_NE(one.find("  Text: KVT7008: web text kvtprobe\\r\\nforged.\n"), std::string::npos) << one;
  for (const std::string& args : {"-m " + root_ + "/web.dll", "-m " + root_ + "/web.dll tlld kvtcgi"}) {
    const std::string refused = runKvtevents(args + "; echo status $?");
    EXPECT_EQ(refused.find("Record "), std::string::npos) << refused;
    EXPECT_NE(refused.find("status 2"), std::string::npos) << refused;
  }
}

// kvtevents' output (standard error too) and its exit status.
struct KvteventsRun {
  std::string out;
  int status = -1;
};
KvteventsRun runKvteventsWithStatus(const std::string& args) {
  const std::string bin = std::filesystem::read_symlink("/proc/self/exe").parent_path();
  KvteventsRun run;
  FILE* p = popen((bin + "/kvtevents " + args + " 2>&1").c_str(), "r");
  if (!p) return run;
  char buf[512];
  while (std::size_t n = fread(buf, 1, sizeof buf, p)) run.out.append(buf, n);
  const int status = pclose(p);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// The web server's account in these tests: the pages run as it.
constexpr uid_t kWebUid = 990;
constexpr gid_t kWebGid = 990;

// What a path is, as a check that nothing changed: owner, mode, link count, content.
std::string stateOf(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return "missing";
  std::string state = std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid) + " " +
                      std::to_string(st.st_mode) + " " + std::to_string(st.st_nlink);
  if (S_ISREG(st.st_mode)) {
    std::ifstream f(path, std::ios::binary);
    state += " " + std::string((std::istreambuf_iterator<char>(f)), {});
  }
  return state;
}

// The status a call gives when run in a child as the pages run it (the web account).
int asThePages(const std::function<int()>& call) {
  const pid_t child = fork();
  if (child == 0) {
    if (setresgid(kWebGid, kWebGid, kWebGid) != 0 || setresuid(kWebUid, kWebUid, kWebUid) != 0)
      _exit(200);
    _exit(call());
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class RecordFileTest : public EventLogTest {
 protected:
  void SetUp() override {
    EventLogTest::SetUp();
    // The web account reaches the registry and the web folder, as in an install.
    ASSERT_EQ(chmod(root_.c_str(), 0755), 0);
    ASSERT_EQ(chmod((root_ + "/registry.ini").c_str(), 0644), 0);
    std::filesystem::create_directories(logDir_);
    ASSERT_EQ(chmod((root_ + "/logs").c_str(), 0755), 0);
    ASSERT_EQ(chown(logDir_.c_str(), kWebUid, kWebGid), 0);
    // A file of root's outside the log, and a folder of root's, that nothing may reach.
    std::filesystem::create_directories(root_ + "/private");
    std::ofstream(root_ + "/private/secret") << "root's secret\n";
    ASSERT_EQ(chmod((root_ + "/private/secret").c_str(), 0600), 0);
  }
  std::string record() const { return logDir_ + "/kvtcgi.evt"; }
};

// What a local account can put where a record file or its folder belongs: a link, a
// FIFO, a second name of another file. Whoever writes (root's programs, the pages) or
// reads (kvtevents), it is refused and named, never written through or waited on, and
// nothing outside changes. The FIFO is opened only after a look that opens nothing.
TEST_F(RecordFileTest, WhatIsPlantedAtTheRecordFileOrItsFoldersIsRefusedAndNamed) {
  const std::string secret = root_ + "/private/secret";
  const std::string file = record(), folder = logDir_, root = root_;
  const struct {
    const char* name;
    std::function<void()> plant;
    std::string place;  // relative to root_
    int error;
    const char* words;
  } cases[] = {
      {"a link at the record file", [&] { ASSERT_EQ(symlink(secret.c_str(), file.c_str()), 0); },
       "/logs/nested/kvtcgi.evt", ELOOP, "is a symbolic link where a record file"},
      {"a FIFO at the record file", [&] { ASSERT_EQ(mkfifo(file.c_str(), 0666), 0); },
       "/logs/nested/kvtcgi.evt", ENXIO, "is a FIFO, device or socket where a record file"},
      {"a hard link at the record file", [&] { ASSERT_EQ(link(secret.c_str(), file.c_str()), 0); },
       "/logs/nested/kvtcgi.evt", EMLINK,
       "is a file with more than one name (a hard link) where a record file"},
      {"a link in place of the record folder",
       [&] {
         std::filesystem::remove_all(folder);
         ASSERT_EQ(symlink((root + "/private").c_str(), folder.c_str()), 0);
       },
       "/logs/nested", ELOOP, "is a symbolic link where a record file or its folder belongs"},
      {"a link on the way to the record folder",
       [&] {
         std::filesystem::rename(root + "/logs", root + "/moved");
         ASSERT_EQ(symlink((root + "/moved").c_str(), (root + "/logs").c_str()), 0);
       },
       "/logs", ELOOP, "is a symbolic link where a record file or its folder belongs"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.plant();
    const std::string before = stateOf(secret) + "|" + stateOf(record());

    EXPECT_EQ(reportEvent("kvtcgi", kEventError, 0, 1, {"as root"}), c.error);
    EXPECT_EQ(asThePages([] { return reportEvent("kvtcgi", kEventError, 0, 1, {"as a page"}); }),
              c.error);
    static PreparedEvent prepared;
    if (prepared.prepare("kvtcgi", kEventError, 0, 1) == 0) {
      const char* inserts[] = {"from a signal"};
      EXPECT_EQ(prepared.append(inserts, 1), c.error);
    }
    std::vector<EventRecord> got;
    std::string refusedAt;
    EXPECT_EQ(readEvents("kvtcgi", got, nullptr, &refusedAt), c.error);
    EXPECT_EQ(refusedAt, root_ + c.place);
    EXPECT_TRUE(got.empty());
    const KvteventsRun run = runKvteventsWithStatus("kvtcgi");
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_NE(run.out.find(root_ + c.place + " " + c.words), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("Too many levels"), std::string::npos) << run.out;
    // Without a source named, the record file found in the common folder is read too.
    if (std::string_view(c.place).ends_with(".evt")) {
      EXPECT_EQ(runKvteventsWithStatus("").status, 1);
    }

    EXPECT_EQ(stateOf(secret) + "|" + stateOf(record()), before);
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(root_ + "/private"))
      names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"secret"});

    // Put back as it was for the next case.
    std::filesystem::remove_all(root_ + "/logs");  // a link there goes, not what it leads to
    if (std::filesystem::exists(root_ + "/moved")) std::filesystem::remove_all(root_ + "/moved");
    std::filesystem::create_directories(logDir_);
    ASSERT_EQ(chmod((root_ + "/logs").c_str(), 0755), 0);
    ASSERT_EQ(chown(logDir_.c_str(), kWebUid, kWebGid), 0);
  }
}

// Root's programs write records under the pages' source into the web account's folder:
// the file they make is the pages' (owner, group and mode 0640), so the pages go on
// appending; so it stays when the oldest records are dropped at the size limit.
TEST_F(RecordFileTest, ARecordFileRootMakesInTheWebFolderStaysThePages) {
  const auto ownerAndMode = [this] {
    struct stat st {};
    EXPECT_EQ(lstat(record().c_str(), &st), 0);
    return std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid) + " " +
           std::to_string(st.st_mode & 07777);
  };
  const std::string thePages = std::to_string(kWebUid) + ":" + std::to_string(kWebGid) + " 416";
  ASSERT_EQ(reportEvent("kvtcgi", kEventInformation, 0, 1, {"made by root"}), 0);
  EXPECT_EQ(ownerAndMode(), thePages);
  EXPECT_EQ(asThePages([] { return reportEvent("kvtcgi", kEventError, 0, 2, {"a page"}); }), 0);

  ASSERT_EQ(regSetDword(kEventLogKey, "MaxSize", kEventLogMinimumMaxSize), kRegOk);
  struct stat first {};
  ASSERT_EQ(lstat(record().c_str(), &first), 0);
  const std::string filler(1000, 'f');
  // Until the oldest records were dropped: the file was replaced by a new one.
  for (struct stat now = first; now.st_ino == first.st_ino;) {
    ASSERT_EQ(reportEvent("kvtcgi", kEventWarning, 0, 3, {filler}), 0);
    ASSERT_EQ(lstat(record().c_str(), &now), 0);
  }
  EXPECT_EQ(ownerAndMode(), thePages);
  EXPECT_EQ(asThePages([] { return reportEvent("kvtcgi", kEventError, 0, 4, {"a page after"}); }), 0);
  std::vector<EventRecord> got;
  ASSERT_EQ(readEvents("kvtcgi", got), 0);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back().inserts, std::vector<std::string>{"a page after"});
}

// A record says where it went: the record file's status, and whether the system
// journal took its copy (no system log, no claim); the journal gets it either way.
TEST_F(RecordFileTest, TheDeliverySaysWhereTheRecordWent) {
  const std::string socketPath = root_ + "/log.sock";
  const int log = kvt::test::bindJournalSocket(socketPath);
  ASSERT_GE(log, 0);
  const struct {
    bool fifo;
    bool systemLog;
    int record;
  } cases[] = {{false, false, 0}, {false, true, 0}, {true, false, ENXIO}, {true, true, ENXIO}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.fifo) + std::to_string(c.systemLog));
    std::filesystem::remove(record());
    if (c.fifo) {
      ASSERT_EQ(mkfifo(record().c_str(), 0666), 0);
    }
    setSystemLog(c.systemLog ? socketPath : root_ + "/no-system-log");
    const EventDelivery d = deliverEvent("kvtcgi", kEventError, 0, 5, {"x"});
    EXPECT_EQ(d.record, c.record);
    EXPECT_EQ(d.journal, c.systemLog);
    char buf[512];
    const ssize_t n = recv(log, buf, sizeof buf, MSG_DONTWAIT);
    EXPECT_EQ(n > 0, c.systemLog);
    if (n > 0 && c.fifo) {
      EXPECT_NE(std::string(buf, static_cast<std::size_t>(n)).find("not in the record file"),
                std::string::npos);
    }
  }
  setSystemLog("/dev/log");
  close(log);
}

// A source name that nothing knows is said to be unknown, with a failing status, so a
// typo never reads as "no records"; a registered source without records is no error.
TEST_F(EventLogTest, KvteventsSaysASourceIsUnknown) {
  ASSERT_EQ(reportEvent("kvtcgi", kEventError, 0, 1, {"x"}), 0);
  const KvteventsRun unknown = runKvteventsWithStatus("nosuchsource");
  EXPECT_EQ(unknown.status, 1);
  EXPECT_NE(unknown.out.find("kvtevents: nosuchsource: no such event source"), std::string::npos)
      << unknown.out;
  ASSERT_EQ(regSetString(std::string(kEventLogKey) + "\\quiet", "EventLogDir", root_ + "/quiet"),
            kRegOk);
  const KvteventsRun quiet = runKvteventsWithStatus("quiet");
  EXPECT_EQ(quiet.status, 0) << quiet.out;
  EXPECT_EQ(quiet.out, "quiet: no records\n");
}

// A log without records says so rather than printing nothing, and that is no error:
// no record file anywhere, a registered source without one, a record file that holds
// nothing (asked for by name or found among all).
TEST_F(EventLogTest, KvteventsSaysWhenThereAreNoRecords) {
  ASSERT_EQ(regSetString(std::string(kEventLogKey) + "\\quiet", "EventLogDir", root_ + "/quiet"),
            kRegOk);
  const struct {
    bool emptyRecordFile;
    const char* args;
    const char* says;
  } cases[] = {
      {false, "", "no records: no event source has a record file\n"},
      {false, "quiet", "quiet: no records\n"},
      {true, "kvtcgi", "kvtcgi: no records\n"},
      {true, "", "kvtcgi: no records\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("kvtevents ") + c.args);
    if (c.emptyRecordFile) {
      std::filesystem::create_directories(logDir_);
      std::ofstream(logDir_ + "/kvtcgi.evt").flush();
    }
    const KvteventsRun run = runKvteventsWithStatus(c.args);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, c.says);
  }
}

// kvtevents names the product groups as installed (the registry's names, as the pages
// do), in the texts and in the command they give.
TEST_F(EventLogTest, KvteventsNamesTheGroupsAsInstalled) {
  std::string error;
  ASSERT_TRUE(writeCatalogueFile(
      root_ + "/web.dll",
      {{7, "", "KVT7069: %1 is in neither KVTAdmin nor KVTUser: usermod --append --groups KVTUser %1.\r\n"}},
      error))
      << error;
  ASSERT_EQ(regSetString(std::string(kEventLogKey) + "\\kvtcgi", "EventMessageFile", root_ + "/web.dll"),
            kRegOk);
  ASSERT_EQ(reportEvent("kvtcgi", kEventError, 0, 7, {"KVTUser"}), 0);
  const std::string defaults = runKvtevents("kvtcgi");
  EXPECT_NE(defaults.find("Text: KVT7069: KVTUser is in neither kvtadmin nor kvtuser: usermod "
                          "--append --groups kvtuser KVTUser.\n"),
            std::string::npos)
      << defaults;
  ASSERT_EQ(regSetString(kProductKey, "AdminGroup", "tessadm"), kRegOk);
  ASSERT_EQ(regSetString(kProductKey, "UserGroup", "tessusr"), kRegOk);
  const std::string named = runKvtevents("kvtcgi");
  EXPECT_NE(named.find("neither tessadm nor tessusr: usermod --append --groups tessusr"),
            std::string::npos)
      << named;
}

}  // namespace
}  // namespace ntshim

namespace ntshim {
namespace {

// kvtevents --help says what the program does and each of its options, as the other
// tools' help does, not its usage line alone.
TEST_F(EventLogTest, KvteventsHelpSaysWhatItDoesAndItsOptions) {
  const KvteventsRun run = runKvteventsWithStatus("--help");
  EXPECT_EQ(run.status, 0);
  for (const char* said : {"usage: kvtevents [source...]", "Prints the event log's records", "  source ",
                           "  -m <message file> ", "Exit status: 0"})
    EXPECT_NE(run.out.find(said), std::string::npos) << said << "\n" << run.out;
}

// The pages' record file is the web account's: no other account can open it, and while
// the web account holds its lock, root's readers read without waiting and root's
// writers leave the record out after a while, saying so, and never hang.
TEST_F(RecordFileTest, NoAccountHoldsUpRootsReadersOrWriters) {
  ASSERT_EQ(reportEvent("kvtcgi", kEventInformation, 0, 1, {"before"}), 0);
  ::setenv("KVT_LOCK_WAIT_MS", "100", 1);
  for (const auto& c : kvt::test::kWebFileHolders) {
    SCOPED_TRACE(c.holder.what);
    kvt::test::LockHolder held(record(), c.holder);
    ASSERT_TRUE(held.ready());
    EXPECT_EQ(held.openError(), c.openError);
    EXPECT_EQ(held.held(), c.openError == 0);
    std::vector<EventRecord> got;
    ASSERT_EQ(readEvents("kvtcgi", got), 0);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0].inserts, std::vector<std::string>{"before"});
    const KvteventsRun run = runKvteventsWithStatus("kvtcgi");
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("Insert 1: before"), std::string::npos) << run.out;
    EXPECT_EQ(reportEvent("kvtcgi", kEventError, 0, 2, {"while held"}), held.held() ? EWOULDBLOCK : 0);
  }
  ::unsetenv("KVT_LOCK_WAIT_MS");
}

// The web account's process that holds the record file's lock and, every `everyMs`,
// puts a locked copy of the file at its name and lets the old one go, until the object
// ends: each wait of a writer then ends in a lock, on a file that is no longer the
// record file.
class SwappingHolder {
 public:
  SwappingHolder(const std::string& folder, const std::string& name, int everyMs) {
    int said[2];
    if (::pipe(said) != 0 || ::pipe(done_) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(said[0]);
      ::close(done_[1]);
      if (::setgroups(0, nullptr) != 0 || ::setresgid(kWebGid, kWebGid, kWebGid) != 0 ||
          ::setresuid(kWebUid, kWebUid, kWebUid) != 0)
        _exit(1);
      const std::string path = folder + "/" + name, copy = folder + "/swap";
      int held = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (held < 0 || ::flock(held, LOCK_EX) != 0) _exit(2);
      if (::write(said[1], "+", 1) != 1) _exit(3);
      struct pollfd stop {done_[0], POLLIN, 0};
      for (int swaps = 0; swaps < 400 && ::poll(&stop, 1, everyMs) == 0; ++swaps) {
        const int next = ::open(copy.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0640);
        if (next < 0 || ::flock(next, LOCK_EX) != 0) _exit(4);
        char head[4096];  // the head of the file is copy enough
        const ssize_t n = ::pread(held, head, sizeof head, 0);
        if (n < 0 || ::write(next, head, static_cast<std::size_t>(n)) != n) _exit(5);
        if (::rename(copy.c_str(), path.c_str()) != 0) _exit(6);
        ::close(held);  // lets the old file go
        held = next;
      }
      _exit(0);
    }
    ::close(said[1]);
    ::close(done_[0]);
    char c = 0;
    ready_ = pid_ > 0 && ::read(said[0], &c, 1) == 1 && c == '+';
    ::close(said[0]);
  }
  ~SwappingHolder() {
    ::close(done_[1]);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  bool ready() const { return ready_; }

 private:
  pid_t pid_ = -1;
  int done_[2] = {-1, -1};
  bool ready_ = false;
};

// The record file's owner holds its lock and swaps the file every half of the writers'
// wait: root's writer ends at its one deadline, its retries included, and says the
// record was not written (the lock held elsewhere), where it used to begin a new wait
// for every file put at the name. The bound checked is many times the wait, so a
// loaded machine meets it; a writer that waited anew for each file would not.
TEST_F(RecordFileTest, AWriterEndsAtItsDeadlineWhileTheFileIsSwappedUnderIt) {
  ASSERT_EQ(reportEvent("kvtcgi", kEventInformation, 0, 1, {"before"}), 0);
  constexpr int kWaitMs = 500;
  ::setenv("KVT_LOCK_WAIT_MS", std::to_string(kWaitMs).c_str(), 1);
  {
    SwappingHolder swapping(logDir_, "kvtcgi.evt", kWaitMs / 2);
    ASSERT_TRUE(swapping.ready());
    const auto start = std::chrono::steady_clock::now();
    const EventDelivery d = deliverEvent("kvtcgi", kEventError, 0, 2, {"while swapped"});
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(d.record, EWOULDBLOCK);
    EXPECT_LT(took, std::chrono::milliseconds(20 * kWaitMs));
  }
  ::unsetenv("KVT_LOCK_WAIT_MS");
  std::vector<EventRecord> got;
  ASSERT_EQ(readEvents("kvtcgi", got), 0);
  for (const EventRecord& r : got) EXPECT_NE(r.inserts, std::vector<std::string>{"while swapped"});
  ASSERT_EQ(reportEvent("kvtcgi", kEventInformation, 0, 3, {"after"}), 0);
  ASSERT_EQ(readEvents("kvtcgi", got), 0);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back().inserts, std::vector<std::string>{"after"});
}

// Each record keeps where it went, and kvtevents says it for each: the catalogue's
// "and to the system journal" stands only for a record the journal took; a record
// written before this was kept says it does not know.
TEST_F(EventLogTest, KvteventsSaysForEachRecordWhetherTheJournalTookIt) {
  std::string error;
  ASSERT_TRUE(writeCatalogueFile(root_ + "/web.dll",
                                 {{7, "", "KVT7008: saved %1.\r\n\r\nThis message has been written to the event "
                                          "log (read it with kvtevents) and to the system journal.\r\n"}},
                                 error))
      << error;
  ASSERT_EQ(regSetString(std::string(kEventLogKey) + "\\kvtcgi", "EventMessageFile", root_ + "/web.dll"), kRegOk);
  const std::string socketPath = root_ + "/log.sock";
  const int log = kvt::test::bindJournalSocket(socketPath);
  ASSERT_GE(log, 0);
  setSystemLog(root_ + "/no-system-log");
  ASSERT_EQ(reportEvent("kvtcgi", kEventError, 0, 7, {"without"}), 0);
  setSystemLog(socketPath);
  ASSERT_EQ(reportEvent("kvtcgi", kEventError, 0, 7, {"with"}), 0);
  setSystemLog("/dev/log");
  close(log);
  // A record as an earlier release wrote it: no field says where it went.
  std::ofstream(logDir_ + "/kvtcgi.evt", std::ios::app) << "KVTEV1\t3\t0\tkvtcgi\t1\t7\t0\t1\told\t\n";

  std::vector<EventRecord> got;
  ASSERT_EQ(readEvents("kvtcgi", got), 0);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].journal, EventRecord::kJournalMissed);
  EXPECT_EQ(got[1].journal, EventRecord::kJournalTook);
  EXPECT_EQ(got[2].journal, EventRecord::kJournalUnknown);

  const std::string out = runKvtevents("kvtcgi");
  const auto recordText = [&](const std::string& from, const std::string& to) {
    const auto at = out.find(from);
    return at == std::string::npos ? std::string() : out.substr(at, out.find(to, at) - at);
  };
  const std::string without = recordText("Record 1 ", "Record 2 ");
  const std::string with = recordText("Record 2 ", "Record 3 ");
  const std::string old = recordText("Record 3 ", "\n\n\n");
  EXPECT_EQ(without.find("system journal."), std::string::npos) << without;
  EXPECT_NE(without.find("written to the event log (read it with kvtevents)."), std::string::npos) << without;
  EXPECT_NE(without.find("Sent:  to the event log only: the system journal did not take it"), std::string::npos)
      << without;
  EXPECT_NE(with.find("(read it with kvtevents) and to the system journal."), std::string::npos) << with;
  EXPECT_NE(with.find("Sent:  to the event log and to the system journal"), std::string::npos) << with;
  EXPECT_NE(old.find("the record does not say whether the system journal took it"), std::string::npos) << old;
}

// -m with a bare name takes the file from the folder of the source's registered
// message file, never from the current folder, whatever stands there (a FIFO that
// would hold kvtevents, a link to a file of root's); a FIFO or link given by path is
// named and refused, never opened or followed.
TEST_F(EventLogTest, KvteventsMessageFileIsNeverAPlantOfTheCurrentFolder) {
  std::string error;
  std::filesystem::create_directories(root_ + "/nls");
  ASSERT_TRUE(writeCatalogueFile(root_ + "/nls/web.dll", {{7, "", "KVT7008: the install's text %1.\r\n"}}, error))
      << error;
  ASSERT_EQ(reportEvent("kvtcgi", kEventError, 0, 7, {"x"}), 0);
  const std::string here = root_ + "/users-folder";
  std::filesystem::create_directories(here);
  ASSERT_EQ(mkfifo((here + "/web.dll").c_str(), 0666), 0);
  std::ofstream(root_ + "/secret") << "root's secret\n";
  ASSERT_EQ(chmod((root_ + "/secret").c_str(), 0600), 0);
  std::filesystem::create_symlink(root_ + "/secret", here + "/link.dll");
  const std::string bin = std::filesystem::read_symlink("/proc/self/exe").parent_path();
  // kvtevents run in that folder; timeout is a guard only: it opens nothing that could hold it.
  const auto inHere = [&](const std::string& args) {
    KvteventsRun run;
    FILE* p = popen(("cd " + here + " && timeout 120 " + bin + "/kvtevents " + args + " 2>&1").c_str(), "r");
    if (!p) return run;
    char buf[512];
    while (std::size_t n = fread(buf, 1, sizeof buf, p)) run.out.append(buf, n);
    const int status = pclose(p);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
  };
  // No registered message file: a bare name is refused, not looked for here.
  const KvteventsRun unregistered = inHere("-m web.dll kvtcgi");
  EXPECT_EQ(unregistered.status, 2) << unregistered.out;
  EXPECT_NE(unregistered.out.find("bare file name"), std::string::npos) << unregistered.out;

  ASSERT_EQ(regSetString(std::string(kEventLogKey) + "\\kvtcgi", "EventMessageFile", root_ + "/nls/web.dll"), kRegOk);
  const KvteventsRun bare = inHere("-m web.dll kvtcgi");
  EXPECT_EQ(bare.status, 0) << bare.out;
  EXPECT_NE(bare.out.find("the install's text x."), std::string::npos) << bare.out;
  const struct {
    const char* given;
    const char* named;
  } refused[] = {{"./web.dll", "a FIFO"}, {"./link.dll", "a symbolic link"}};
  for (const auto& c : refused) {
    SCOPED_TRACE(c.given);
    const KvteventsRun run = inHere(std::string("-m ") + c.given + " kvtcgi");
    EXPECT_EQ(run.status, 2) << run.out;
    EXPECT_NE(run.out.find(c.named), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("root's secret"), std::string::npos) << run.out;
  }
}

}  // namespace
}  // namespace ntshim
