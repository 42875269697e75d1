/*
 * Exercises the log through its public calls and compares the exact text or records that come out.
 * The tests build message and level tables as local arrays, create a log over them with makeLog,
 * and then capture stream 1, ask for the display text, or read the event log back. A log keeps the
 * addresses of those arrays, so it must not be used after the block that declares them. Streams
 * are set after creation, because vorLogInitialize points them at stdout and stderr.
 */
#include <cstring>
#include <filesystem>
#include <regex>
#include <thread>

#include "ntshim/nls/catalogue.h"
#include "ntshim/eventlog/eventlog.h"
#include "platform/vor_test_support.h"

namespace {

using vor_test::VorTest;

// Without a time stamp the line is the same on every run and can be compared byte for byte.
constexpr unsigned kStream = VOR_TO_STREAM1 | VOR_NO_TIMESTAMP;

// Creates a log without a trace target. A failure is recorded but does not stop the test, and the
// result is then null.
VorLog* makeLog(VorMessageEntry* table, int count, VorLevelEntry* levels, int levelCount,
                VorLogTarget* target = nullptr) {
  VorLog* log = nullptr;
  EXPECT_EQ(vorLogInitialize(&log, table, count, target, nullptr, levels, levelCount), 0);
  return log;
}

// Covers where an entry's text comes from, when the catalogue is read, and what creation refuses
// or tolerates.
TEST_F(VorTest, CreationChecksLevelsAndLoadsCatalogueTexts) {
  std::string cat = dir_ + "/kvtEN_US.dll";
  std::string err;
  ASSERT_TRUE(ntshim::writeCatalogueFile(
      cat, {{0, "", "from catalogue %1\r\n"}, {1, "", "second\r\n"}}, err));
  // The third field is the catalogue number: entries 0 and 3 find theirs, entry 1 finds its number
  // but is flagged to keep its own text, and entry 2 asks for number 5, which the catalogue lacks.
  VorMessageEntry table[] = {
      {VOR_LEVEL_FLAGS, 1, 0, 0, nullptr, nullptr, "built-in 0"},
      {VOR_KEEP_BUILTIN_TEXT | kStream, 1, 1, 0, nullptr, nullptr, "built-in 1"},
      {VOR_LEVEL_FLAGS, 1, 5, 0, nullptr, nullptr, "built-in 5"},
      {VOR_LEVEL_FLAGS, 1, 1, 0, nullptr, nullptr, "built-in 1 again"},
  };
  VorLevelEntry levels[] = {{1, 1, nullptr, kStream, 1}};
  VorLogTarget target = {cat.c_str(), 0, 1, "demo", 0, 0, nullptr, 0};
  VorLog* withCatalogue = makeLog(table, 4, levels, 1, &target);
  // The catalogue is opened when an entry is first used, not at creation, and once: the
  // texts of later entries are read from the file opened then.
  EXPECT_STREQ(table[0].text, "built-in 0");
  char text[64];
  vorNLSGetText(withCatalogue, 0, text, sizeof text);
  // Entry 0 has opened the catalogue by now. Entry 3 still gets "second" below, which a fresh open
  // by path could not deliver.
  std::filesystem::remove(cat);
  for (int i = 1; i < 4; ++i) vorNLSGetText(withCatalogue, i, text, sizeof text);
  EXPECT_STREQ(table[0].text, "from catalogue %1\r\n");
  EXPECT_STREQ(table[1].text, "built-in 1");
  EXPECT_STREQ(table[2].text, "built-in 5");
  EXPECT_STREQ(table[3].text, "second\r\n");

  VorMessageEntry table2[] = {{VOR_LEVEL_FLAGS, 1, 0, 0, nullptr, nullptr, "kept"}};
  // A catalogue that cannot be opened is no error: creation succeeds and the built-in text stays.
  VorLogTarget missing = {"no/such/kvt.dll", 0, 1, "demo", 0, 0, nullptr, 0};
  VorLog* withoutCatalogue = makeLog(table2, 1, levels, 1, &missing);
  EXPECT_STREQ(vorNLSGetText(withoutCatalogue, 0, text, sizeof text), "kept");
  EXPECT_STREQ(table2[0].text, "kept");

  // The first row is valid and the second has 9, one above the highest index, so the check must go
  // past the first row.
  VorLevelEntry bad[] = {{1, 1, nullptr, kStream, 1}, {2, 9, nullptr, kStream, 1}};
  // A non-null start value, never dereferenced, shows that the failing call really writes null.
  VorLog* log = reinterpret_cast<VorLog*>(1);
  EXPECT_EQ(vorLogInitialize(&log, table, 3, nullptr, nullptr, bad, 2), VOR_BAD_EVENT_TYPE);
  EXPECT_EQ(log, nullptr);

  // Without a level table nothing is logged, but every text is still given.
  VorTest::Capture out;
  VorLog* quiet = makeLog(table2, 1, nullptr, 0);
  vorLogControl(quiet, 1, out.f);
  EXPECT_EQ(vorLogInfo(quiet, 0, nullptr), 0);
  EXPECT_EQ(out.text(), "");
  char buf[16];
  // The message form adds a line end, which vorNLSGetText above does not.
  EXPECT_EQ(vorNLSGetMessage(quiet, 0, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "kept\r\n");
}

TEST_F(VorTest, LineFormatsAndLineEnds) {
  struct Case {
    unsigned flags;
    int lineFlags;
    const char* text;
    const char* want;  // regex of the whole line
  };
  // A lone line feed ends the text there and becomes CR LF, while a text that already holds CR LF
  // passes through without an added end. "%%" prints as one percent sign even without inserts.
  // With VOR_LINE_LF a carriage return that stands alone survives.
  const Case cases[] = {
      {kStream, VOR_LINE_NO_PROGRAM, "abc", "abc\r\n"},
      {kStream, VOR_LINE_NO_PROGRAM, "abc\ndef", "abc\r\n"},
      {kStream, VOR_LINE_NO_PROGRAM, "abc\r\ndef", "abc\r\ndef"},
      {kStream | VOR_KEEP_LINE_END, VOR_LINE_NO_PROGRAM, "abc\ndef", "abc\ndef"},
      {kStream, 0, "abc", "demo: abc\r\n"},
      {VOR_TO_STREAM1, VOR_LINE_NO_PROGRAM, "abc",
       "[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} abc\r\n"},
      {VOR_TO_STREAM1, 0, "100%% sure", "[0-9]{2}/[0-9]{2} [0-9:]{8} demo: 100% sure\r\n"},
      {kStream, VOR_LINE_NO_PROGRAM | VOR_LINE_LF, "abc", "abc\n"},
      {kStream, VOR_LINE_NO_PROGRAM | VOR_LINE_LF, "abc\r\n\r\nwhy\rnot\r\n", "abc\n\nwhy\rnot\n"},
  };
  for (const auto& c : cases) {
    VorTest::Capture out;
    VorMessageEntry table[] = {{c.flags, 1, 0, 0, nullptr, "", c.text}};
    // An empty id text would still put a blank before the message; null adds nothing.
    table[0].idText = nullptr;
    VorLevelEntry levels[] = {{1, 1, nullptr, 0, 1}};
    VorLogTarget target = {nullptr, 0, 1, "demo", 0, 0, nullptr, c.lineFlags};
    VorLog* log = makeLog(table, 1, levels, 1, &target);
    vorLogControl(log, 1, out.f);
    ASSERT_EQ(vorLogInfo(log, 0, nullptr), 0);
    // regex_match must cover the whole output, so a stray extra line or byte fails the case.
    EXPECT_TRUE(std::regex_match(out.text(), std::regex(c.want))) << c.text << " -> " << out.text();
  }
}

TEST_F(VorTest, ConsoleCopyOmitsProgramNameAndLevelPrefix) {
  VorTest::Capture stream, console;
  VorMessageEntry table[] = {{VOR_TO_CONSOLE | VOR_TO_STREAM1, 1, 0, 0, nullptr, "KVT1:", "hi"}};
  VorLevelEntry levels[] = {{1, 1, "E ", 0, 1}};
  VorLogTarget target = {nullptr, 0, 1, "demo", 0, 0, nullptr, VOR_LINE_CONSOLE_COPY};
  VorLog* log = makeLog(table, 1, levels, 1, &target);
  vorLogControl(log, 1, stream.f);
  // Empties the stdio buffer while descriptor 1 still leads to the real output; otherwise the test
  // runner's pending text would land in the capture.
  std::fflush(stdout);
  int saved = dup(1);
  // Descriptor 1 is redirected because the log writes to the descriptor of stdout, not through its
  // buffer. The line has thus arrived before the old descriptor is restored, and no flush is
  // needed in between.
  dup2(fileno(console.f), 1);
  vorLogInfo(log, 0, nullptr);
  dup2(saved, 1);
  close(saved);
  const std::string ts = "[0-9]{2}/[0-9]{2} [0-9:]{8} ";
  // The time stamp's own blank stands before the colon, hence " : demo".
  EXPECT_TRUE(std::regex_match(stream.text(), std::regex(ts + ": demo: E KVT1: hi\r\n"))) << stream.text();
  EXPECT_TRUE(std::regex_match(console.text(), std::regex(ts + "KVT1: hi\r\n"))) << console.text();
}

// Arguments that look like separators, places or error tokens must reach the line as they are.
TEST_F(VorTest, InsertsAreNeverReinterpreted) {
  struct Case {
    const char* format;
    const char* text;
    const char* a;
    const char* b;
    const char* want;
  };
  // Printing first and splitting afterwards would break "x%%y" into two inserts, so the format has
  // to be split before its arguments are printed. "%3" has no insert and stays. In the last case
  // "%.3s" cuts "abcdef" to "abc" and "%5s|" pads "ab" to "   ab|".
  const Case cases[] = {
      {"%s%%%%%s", "A %1 B %2", "x", "y", "A x B y\r\n"},
      {"%s%%%%%s", "A %1 B %2", "x%%y", "50%", "A x%%y B 50%\r\n"},
      {"%s%%%%%s", "A %1 B %2", "%2", "%1", "A %2 B %1\r\n"},
      {"%s%%%%%s", "A %1 B %2", "%m", "%n", "A %m B %n\r\n"},
      {"%s%%%%%s", "%3 stays", "x", "y", "%3 stays\r\n"},
      {"%.3s%%%%%5s|", "[%1][%2]", "abcdef", "ab", "[abc][   ab|]\r\n"},
  };
  for (const auto& c : cases) {
    VorTest::Capture out;
    VorMessageEntry table[] = {{kStream, 1, 0, 0, c.format, nullptr, c.text}};
    VorLevelEntry levels[] = {{1, 1, nullptr, 0, 1}};
    VorLog* log = makeLog(table, 1, levels, 1);
    vorLogControl(log, 1, out.f);
    ASSERT_EQ(vorLogInfo(log, 0, nullptr, c.a, c.b), 0);
    EXPECT_EQ(out.text(), c.want) << c.format << " " << c.text;
  }
}

TEST_F(VorTest, InsertSplittingNumbersAndErrorTokens) {
  // The first format has eleven pieces for nine places, so the ninth insert keeps the rest,
  // "9%%10%%11". The second ends with a separator followed by "%%", which makes a fourth insert of
  // one percent sign.
  VorMessageEntry table[] = {
      {kStream, 1, 0, 0, "1%%%%2%%%%3%%%%4%%%%5%%%%6%%%%7%%%%8%%%%9%%%%10%%%%11", nullptr, "%8|%9"},
      {kStream, 1, 0, 0, "%d%%%%%u%%%%%c%%%%%%", nullptr, "%1,%2,%3,%4"},
      {kStream, 1, 0, 0, nullptr, nullptr, "%m failed"},
      {kStream, 1, 0, 0, nullptr, nullptr, "no token"},
      {kStream, 1, 0, 0, nullptr, nullptr, "%2$s %1$m %3$s"},
      {kStream, 1, 0, 0, "", nullptr, "empty %1"},
  };
  VorLevelEntry levels[] = {{1, 1, nullptr, 0, 1}};
  VorLog* log = makeLog(table, 6, levels, 1);
  char buf[256];
  ASSERT_EQ(vorNLSGetMessage(log, 0, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "8|9%%10%%11\r\n");
  ASSERT_EQ(vorNLSGetMessage(log, 1, buf, sizeof buf, -42, 7u, 'z'), 0);
  EXPECT_STREQ(buf, "-42,7,z,%\r\n");
  // Set directly before the call, since it is the errno at entry that is shown. The token becomes
  // " 2 ", and the blank already in the text makes two before "failed".
  errno = 2;
  ASSERT_EQ(vorNLSGetMessage(log, 2, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, " 2  failed\r\n");
  ASSERT_EQ(vorNLSGetMessage(log, 3, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "no token\r\n");
  errno = 5;
  ASSERT_EQ(vorNLSGetMessage(log, 4, buf, sizeof buf), 0);
  // "%1$m" takes position 1 out of the list, so "%2$s" becomes "%1$s" and "%3$s" becomes "%2$s".
  EXPECT_STREQ(buf, "%1$s  5  %2$s\r\n");  // later positional references move down
  ASSERT_EQ(vorNLSGetMessage(log, 5, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "empty %1\r\n");
}

// Follows one log through refused indexes, switched-off levels and debug calls. The expected
// output grows along the test, because the capture is not emptied between checks.
TEST_F(VorTest, LevelsIndexesAndDebugCalls) {
  VorTest::Capture out;
  VorMessageEntry table[] = {{VOR_LEVEL_FLAGS, 6, 0, 0, nullptr, nullptr, "page text"},
                             {VOR_LEVEL_FLAGS, 2, 1, 0, nullptr, nullptr, "trace only"}};
  VorLevelEntry levels[] = {{6, 6, nullptr, kStream, 0},
                            {2, 2, nullptr, VOR_NO_TIMESTAMP | VOR_TRACE_WITH_DATA, 1},
                            {8, 8, "D ", kStream, 1},
                            {3, 3, nullptr, kStream, 1}};
  VorLog* log = makeLog(table, 2, levels, 4);
  vorLogControl(log, 1, out.f);
  // Two entries, so 2 is the first index past the end.
  EXPECT_EQ(vorLogInfo(log, 2, nullptr), VOR_BAD_MESSAGE_INDEX);
  EXPECT_EQ(vorLogInfo(log, -1, nullptr), VOR_BAD_MESSAGE_INDEX);
  EXPECT_EQ(vorLogInfo(log, 0, nullptr), 0);  // level switched off
  EXPECT_EQ(vorLogInfo(log, 1, nullptr), 0);  // no trace data: no destination
  EXPECT_EQ(out.text(), "");
  EXPECT_EQ(vorLogDebugInfo(log, "n=%d", 8, VOR_LEVEL_FLAGS, nullptr, 5), 0);
  // Level 3 exists and is on, but its event type 3 is not a debug type. Level 99 in the next call
  // is unknown and ignored without an error.
  EXPECT_EQ(vorLogDebugInfo(log, "x", 3, VOR_LEVEL_FLAGS, nullptr), VOR_BAD_LEVEL);
  EXPECT_EQ(vorLogDebugInfo(log, "x", 99, VOR_LEVEL_FLAGS, nullptr), 0);
  EXPECT_EQ(out.text(), "D n=5\r\n");
  // Writes to the enabled field in the local levels array, which the log uses directly.
  vorLogControl(log, 4, 6, 1);  // switch the page texts on
  EXPECT_EQ(vorLogInfo(log, 0, nullptr), 0);
  EXPECT_EQ(out.text(), "D n=5\r\npage text\r\n");
}

TEST_F(VorTest, MessageTextsForDisplay) {
  VorMessageEntry table[] = {{VOR_LEVEL_FLAGS, 6, 0, 0, "%s", "", "Text %1"},
                             {VOR_LEVEL_FLAGS | 0, 6, 1, 0, nullptr, nullptr, "raw %1"},
                             {VOR_KEEP_LINE_END, 6, 2, 0, nullptr, nullptr, "no end"}};
  // The level is off, yet the display texts below are still given: they do not depend on whether
  // the message would be logged.
  VorLevelEntry levels[] = {{6, 6, nullptr, 0x1, 0}};
  VorLog* log = makeLog(table, 3, levels, 1);
  char buf[2048];
  // Filled with a visible character so that the zero filling behind the text can be checked at the
  // last byte.
  std::memset(buf, 'x', sizeof buf);
  ASSERT_EQ(vorNLSGetMessage(log, 0, buf, sizeof buf, "v"), 0);
  EXPECT_EQ(std::string(buf), " Text v\r\n");  // empty id text: one leading blank
  EXPECT_EQ(buf[sizeof buf - 1], '\0');        // the rest is zero-filled
  ASSERT_EQ(vorNLSGetMessage(log, 2, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "no end");
  char small[4];
  ASSERT_EQ(vorNLSGetMessage(log, 2, small, sizeof small), 0);
  // Text that fills the buffer gets no closing zero, so exactly four characters are compared and
  // the buffer is not read as a C string.
  EXPECT_EQ(std::string(small, 4), "no e");
  EXPECT_EQ(vorNLSGetMessage(log, -1, buf, sizeof buf), VOR_BAD_MESSAGE_INDEX);
  // Without a buffer the entry's own text pointer comes back; the comparison is of addresses, not
  // characters.
  EXPECT_EQ(vorNLSGetText(log, 1, nullptr, 0), table[1].text);
  EXPECT_STREQ(vorNLSGetText(log, 1, buf, sizeof buf), "raw %1");
  EXPECT_EQ(vorNLSGetText(log, 3, buf, sizeof buf), nullptr);
}

// Writes two entries under one source and reads them back in order, the first without trace data,
// the second with it.
TEST_F(VorTest, EventLogEntryKeepsInsertsSeparate) {
  VorMessageEntry table[] = {{VOR_LEVEL_FLAGS, 3, 7001, 4, "%s%%%%%s", "", "File %1 by %2"}};
  VorLevelEntry levels[] = {{3, 3, nullptr, VOR_NO_TIMESTAMP | VOR_TO_EVENTLOG, 1}};
  VorLogTarget target = {nullptr, 0, 1, "kvtcgi", 0, 0, nullptr, 0};
  VorLog* log = makeLog(table, 1, levels, 1, &target);
  const char piece[] = "AB";
  VorTracePiece pieces[] = {{piece, 2}};
  VorTraceData data = {1, pieces};
  // The tab, the separator look-alike and the line feed would show up if the record format split
  // or altered an insert.
  ASSERT_EQ(vorLogInfo(log, 0, nullptr, "a\tb%%c", "user\n1"), 0);
  VorMessageEntry* e = table;
  // The log reads flags from the caller's table at each call, so this changes the next message
  // without a new log.
  e->flags = VOR_TO_EVENTLOG_ALSO;
  ASSERT_EQ(vorLogInfo(log, 0, &data, "x", "y"), 0);
  std::vector<ntshim::EventRecord> got;
  ASSERT_EQ(ntshim::readEvents("kvtcgi", got), 0);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].type, ntshim::kEventError);
  EXPECT_EQ(got[0].eventId, 7001u);
  EXPECT_EQ(got[0].category, 4);
  EXPECT_EQ(got[0].inserts, (std::vector<std::string>{"a\tb%%c", "user\n1"}));
  EXPECT_TRUE(got[0].data.empty());
  std::string raw(got[1].data.begin(), got[1].data.end());
  // Two bytes of data, "VOR" four times and one zero byte make 15. The length is given because the
  // string contains that zero.
  EXPECT_EQ(raw, std::string("ABVORVORVORVOR\0", 15));
}

TEST_F(VorTest, LongLinesAreCutOnceAndThreadsNeverInterleave) {
  VorMessageEntry table[] = {{VOR_TO_STREAM1 | VOR_NO_TIMESTAMP, 1, 0, 0, "%s", nullptr, "%1"}};
  VorLevelEntry levels[] = {{1, 1, nullptr, 0, 1}};
  VorLogTarget target = {nullptr, 0, 1, "demo", 0, 0, nullptr, 0};
  VorLog* log = makeLog(table, 1, levels, 1, &target);
  Capture out;
  vorLogControl(log, 1, out.f);
  // With "demo: " in front and CR LF behind, 2991 of the 5000 characters fit into 2999 bytes.
  std::string huge(5000, 'x');
  ASSERT_EQ(vorLogInfo(log, 0, nullptr, huge.c_str()), 0);
  std::string first = out.text();
  ASSERT_EQ(first.size(), 2999u);
  EXPECT_EQ(first.substr(0, 6), "demo: ");
  EXPECT_EQ(first.substr(2997), "\r\n");

  std::vector<std::thread> threads;
  // A letter per thread makes a mixed line recognisable: four threads with 50 lines each give the
  // 200 lines counted below.
  for (char c : {'a', 'b', 'c', 'd'})
    threads.emplace_back([log, c] {
      std::string s(1500, c);
      for (int i = 0; i < 50; ++i) vorLogInfo(log, 0, nullptr, s.c_str());
    });
  for (auto& t : threads) t.join();
  // Skips the cut line written before the threads started.
  std::string all = out.text().substr(2999);
  std::size_t lines = 0;
  // A line is 6 bytes of program name, 1500 letters and 2 bytes of line end, 1508 in all. Line
  // order between threads is left open; only whole lines are required.
  for (std::size_t at = 0; at < all.size(); at += 1508, ++lines) {
    std::string line = all.substr(at, 1508);
    ASSERT_EQ(line.substr(0, 6), "demo: ");
    ASSERT_EQ(line.substr(6, 1500), std::string(1500, line[6])) << "mixed line " << lines;
    ASSERT_EQ(line.substr(1506), "\r\n");
  }
  EXPECT_EQ(lines, 200u);
}

}  // namespace
