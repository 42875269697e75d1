// A program's view of vor_kvt: start-up, a log created from a message table and a
// catalogue file built by kvtmsgc, messages to the event log and standard error, and
// the records read back with kvtevents.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "ntshim/eventlog/eventlog.h"
#include "ntshim/registry/registry.h"
#include "platform/vor_kvt.h"
#include "tests/support/kvt_temp_dir.h"

namespace {

VorMessageEntry gTable[] = {
    {VOR_LEVEL_FLAGS, 3, 0, 0, "%s%%%%%s", "", "Retrieval failed for the message 0\n"},
    {VOR_LEVEL_FLAGS, 4, 1, 2, "%s", "", "Retrieval failed for the message 1\n"},
    {VOR_KEEP_BUILTIN_TEXT | VOR_TO_STREAM2 | VOR_NO_TIMESTAMP, 4, 7, 0, nullptr, nullptr,
     "built-in seven\n"},
};
VorLevelEntry gLevels[] = {
    {3, 3, nullptr, VOR_TO_EVENTLOG | VOR_TO_STREAM2, 1},
    {4, 4, nullptr, VOR_TO_EVENTLOG | VOR_NO_TIMESTAMP, 1},
};

std::string readAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

std::string run(const std::string& cmd) {
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[1024];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  pclose(p);
  return out;
}

TEST(VorDemo, LogsToEventLogAndStandardError) {
  const kvt::test::TempDir temp("vordemo");
  const std::string& dir = temp.path();
  setenv("KVT_REGISTRY", (dir + "/registry.ini").c_str(), 1);
  ASSERT_EQ(ntshim::regSetString(ntshim::kProductKey, "EventLogDir", dir + "/events"), 0);

  ASSERT_EQ(vorSystemInitialize(), 0);
  VorLogTarget target = {DEMO_CATALOGUE, 0, 1, "kvtdemo", 0, 0, nullptr, 0};
  VorLog* log = nullptr;
  ASSERT_EQ(vorLogInitialize(&log, gTable, 3, &target, nullptr, gLevels, 2), 0);
  EXPECT_STREQ(gTable[2].text, "built-in seven\n");

  std::string errPath = dir + "/stderr.txt";
  std::fflush(stderr);
  int saved = dup(2);
  FILE* err = std::fopen(errPath.c_str(), "w");
  dup2(fileno(err), 2);
  EXPECT_EQ(vorLogInfo(log, 0, nullptr, "C:\\tab\there", "ZRBKMAIN.exe"), 0);
  EXPECT_EQ(vorLogInfo(log, 1, nullptr, "50%"), 0);
  EXPECT_EQ(vorLogInfo(log, 2, nullptr), 0);
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  std::fclose(err);

  // Standard error: the first message with time stamp and program name, and the third.
  std::string errText = readAll(errPath);
  EXPECT_NE(errText.find("kvtdemo:  DEMO0001: Unable to access file C:\\tab\there.\r\n\r\n"
                         "The file C:\\tab\there could not be read by ZRBKMAIN.exe.\r\n"),
            std::string::npos)
      << errText;
  EXPECT_NE(errText.find("kvtdemo: built-in seven\r\n"), std::string::npos) << errText;

  // The event log: every insert a field of its own, the text from the catalogue with its
  // line ends as the reader's own.
  std::string out = run(std::string(KVTEVENTS_BINARY) + " -m " + DEMO_CATALOGUE + " kvtdemo");
  // Each record ends with where it went (the system journal's part depends on the machine).
  const std::string first = "kvtdemo  Error  Event ID 0  Category 0\n"
                            "  Insert 1: C:\\\\tab\\there\n"
                            "  Insert 2: ZRBKMAIN.exe\n"
                            "  Text: DEMO0001: Unable to access file C:\\\\tab\\there.\n"
                            "\n"
                            "        The file C:\\\\tab\\there could not be read by ZRBKMAIN.exe.\n"
                            "  Sent:  to the event log";
  const std::size_t at = out.find(first);
  ASSERT_NE(at, std::string::npos) << out;
  const std::size_t next = out.find('\n', at + first.size());
  EXPECT_EQ(out.compare(next + 1, 9, "Record 2 "), 0) << out;
  EXPECT_NE(out.find("kvtdemo  Warning  Event ID 1  Category 2\n  Insert 1: 50%\n"),
            std::string::npos)
      << out;
  std::vector<ntshim::EventRecord> records;
  ASSERT_EQ(ntshim::readEvents("kvtdemo", records), 0);
  EXPECT_EQ(records.size(), 2u);

  unsetenv("KVT_REGISTRY");
}

}  // namespace
