#include "tools/kiosk_list.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>

#include "ntshim/acl/file_acl.h"
#include "ntshim/rewrite/pending_file.h"
#include "ntshim/registry/registry.h"
#include "tools/kiosk_scrambler.h"
#include "tests/support/kvt_access_list.h"
#include "tests/support/kvt_failing_calls.h"
#include "tests/support/kvt_killed_writer.h"
#include "tools/test_support.h"

namespace kvttools {
namespace {

using testing::readFile;
using testing::writeFile;

class KioskListTest : public testing::ToolsTest {
 protected:
  std::string input_ = temp_ / "kiosks.txt";
  std::string output_ = temp_ / "kiosks.tll";

  std::vector<std::string> readBack() {
    std::vector<std::string> lines;
    EXPECT_TRUE(readScrambledKioskList(output_, lines));
    return lines;
  }
};

TEST_F(KioskListTest, RoundTripKeepsEveryLineInOrderAroundTheFillerLines) {
  std::vector<std::string> plain;
  std::string text;
  for (int i = 0; i < 12; ++i) {
    plain.push_back("kiosk" + std::to_string(i) + ".example.com\n");
    text += plain.back();
  }
  writeFile(input_, text);

  const KioskResult result = writeScrambledKioskList(input_, output_);
  EXPECT_EQ(result.code, 0);
  EXPECT_EQ(readBack(), plain);
  // The list is read back through the door: never through a link at its name.
  ASSERT_EQ(::symlink(output_.c_str(), (temp_ / "linked.tll").c_str()), 0);
  std::vector<std::string> linked;
  EXPECT_FALSE(readScrambledKioskList(temp_ / "linked.tll", linked));

  // Every output line is "%XX" pairs and a LF; fillers fill the cycle's positions.
  std::istringstream lines(readFile(output_));
  std::string line;
  unsigned long count = 0;
  while (std::getline(lines, line)) {
    EXPECT_TRUE(descrambleLine(line).has_value());
    ++count;
  }
  EXPECT_EQ(count, 12 + 12 / (KioskScrambler::kFillerPeriod - 1));
}

TEST_F(KioskListTest, EmptyInputGivesAnEmptyList) {
  writeFile(input_, "");
  EXPECT_EQ(writeScrambledKioskList(input_, output_).code, 0);
  EXPECT_EQ(readFile(output_), "");
}

TEST_F(KioskListTest, TwoRunsWriteTheSameBytes) {
  writeFile(input_, "a\nb\nc\nd\ne\nf\n");
  ASSERT_EQ(writeScrambledKioskList(input_, output_).code, 0);
  const std::string first = readFile(output_);
  ASSERT_EQ(writeScrambledKioskList(input_, output_).code, 0);
  EXPECT_EQ(readFile(output_), first);
}

TEST_F(KioskListTest, ALineOfTwoLettersIsNineCharactersAndALineEnd) {
  writeFile(input_, "AB\n");
  ASSERT_EQ(writeScrambledKioskList(input_, output_).code, 0);
  EXPECT_EQ(readFile(output_).size(), 10u);
}

TEST_F(KioskListTest, PlainTextOfTheLines) {
  struct Case {
    const char* input;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"last   ", {"last"}},
      {"first  \nlast  ", {"first  \n", "last"}},
      {"   ", {""}},
      {"dos\r\nline\r\n", {"dos\n", "line\n"}},
  };
  for (const auto& c : cases) {
    writeFile(input_, c.input);
    ASSERT_EQ(writeScrambledKioskList(input_, output_).code, 0) << c.input;
    EXPECT_EQ(readBack(), c.lines) << c.input;
  }
}

TEST_F(KioskListTest, ALongLineArrivesAsSeveralLines) {
  const std::string longLine = std::string(999, 'x') + " " + std::string(1000, 'y') + std::string(500, 'z');
  writeFile(input_, longLine + "\n");
  ASSERT_EQ(writeScrambledKioskList(input_, output_).code, 0);
  // Only the last piece has the line end; a piece of a long line keeps its blanks.
  EXPECT_EQ(readBack(), (std::vector<std::string>{longLine.substr(0, 1000), longLine.substr(1000, 1000),
                                                  longLine.substr(2000) + "\n"}));
}

TEST_F(KioskListTest, AnEightBitLineStopsTheRunAndKeepsTheOldList) {
  writeFile(input_, "good\n");
  ASSERT_EQ(writeScrambledKioskList(input_, output_).code, 0);
  const std::string goodList = readFile(output_);
  const auto before = testing::folderNames(temp_.path());

  writeFile(input_, "one\ntwo\ncaf\xE9\nfour\n");
  EXPECT_EQ(writeScrambledKioskList(input_, output_).code, 6);
  EXPECT_EQ(readFile(output_), goodList);
  EXPECT_EQ(testing::folderNames(temp_.path()), before);  // no partial file left

  std::filesystem::remove(output_);
  EXPECT_EQ(writeScrambledKioskList(input_, output_).code, 6);
  EXPECT_FALSE(std::filesystem::exists(output_));
}

TEST_F(KioskListTest, ARewrittenListKeepsItsModeAndAccessList) {
  writeFile(input_, "a\n");
  ASSERT_EQ(writeScrambledKioskList(input_, output_).code, 0);
  EXPECT_EQ(std::filesystem::status(output_).permissions(), std::filesystem::perms(0644));

  const ntshim::AclEntry reader{{true, 54321}, ntshim::kAclRead, false};
  ASSERT_EQ(::chmod(output_.c_str(), 0640), 0);
  ASSERT_EQ(kvt::test::applyAccessList(output_, {reader}, false), 0);
  ASSERT_EQ(writeScrambledKioskList(input_, output_).code, 0);
  std::vector<ntshim::AclEntry> entries;
  ASSERT_EQ(ntshim::readAccessList(output_, false, entries), 0);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].who, reader.who);
  EXPECT_EQ(entries[0].rights, unsigned{ntshim::kAclRead});
}

// A run stopped at any point keeps the previous list whole; what it wrote has the
// private list's mode from the start and is gone once the next run has written.
TEST_F(KioskListTest, AStoppedRunKeepsTheOldListAndLeavesNothingLasting) {
  writeFile(input_, "good\n");
  ASSERT_EQ(writeScrambledKioskList(input_, output_).code, 0);
  ASSERT_EQ(::chmod(output_.c_str(), 0600), 0);
  const std::string goodList = readFile(output_);
  const auto before = testing::folderNames(temp_.path());
  std::string big;
  for (int i = 0; i < 20000; ++i) big += "kiosk" + std::to_string(i) + ".example.com\n";
  writeFile(input_, big);

  ntshim::allowUnnamedPendingFiles(false);  // so what a stopped run leaves can be seen
  for (kvt::test::KillAt at : {kvt::test::KillAt::kBeforeWrite, kvt::test::KillAt::kMidWrite,
                               kvt::test::KillAt::kBeforeReplace}) {
    SCOPED_TRACE(kvt::test::killAtName(at));
    const int status = kvt::test::runKilledWriter(
        [&] { writeScrambledKioskList(input_, output_); }, at, big.size());
    ASSERT_TRUE(kvt::test::killedAsPlanned(status, at)) << status;
    EXPECT_EQ(readFile(output_), goodList);
    for (const auto& name : testing::folderNames(temp_.path())) {
      struct stat st {};
      ASSERT_EQ(::stat((temp_ / name).c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, name == "kiosks.txt" ? st.st_mode & 0777 : 0600u) << name;
    }
  }
  ntshim::allowUnnamedPendingFiles(true);
  writeFile(input_, "good\n");
  ASSERT_EQ(writeScrambledKioskList(input_, output_).code, 0);
  EXPECT_EQ(readFile(output_), goodList);
  EXPECT_EQ(testing::folderNames(temp_.path()), before);
}

TEST_F(KioskListTest, OpenFailuresGiveTheirCodeAndErrorNumber) {
  KioskResult result = writeScrambledKioskList(temp_ / "missing.txt", output_);
  EXPECT_EQ(result.code, 3);
  EXPECT_EQ(result.savedErrno, ENOENT);

  writeFile(input_, "a\n");
  result = writeScrambledKioskList(input_, temp_ / "no/such/folder/kiosks.tll");
  EXPECT_EQ(result.code, 4);
  EXPECT_EQ(result.savedErrno, ENOENT);
}

// A read of the plain list that fails, at its start, partway through, or while looking
// whether anything follows a last line without its end, is a failure of the run: the
// list written before stays as it was, byte for byte, and nothing is left beside it.
TEST_F(KioskListTest, AReadThatFailsCommitsNothing) {
  writeFile(input_, "good\n");
  ASSERT_EQ(writeScrambledKioskList(input_, output_).code, 0);
  const std::string goodList = readFile(output_);
  const std::vector<std::string> before = testing::folderNames(temp_.path());
  std::string lines;
  for (int i = 0; i < 81; ++i) lines += std::string(99, 'k') + "\n";
  // 8192 bytes, one reader's buffer, all of which comes in one read: the last line has
  // no end and is one of the tool's pieces long, so it is given whole before anything
  // says whether more follows, and only the next read would.
  std::string head;
  for (int i = 0; i < 71; ++i) head += std::string(99, 'k') + "\n";
  head += std::string(91, 'j') + "\n";
  const std::string oneBuffer = head + std::string(kKioskReadChunk, 'z');
  ASSERT_EQ(oneBuffer.size(), 8192u);
  const struct {
    const char* what;
    std::string text;
    int readsBefore;
  } cases[] = {
      {"the first read", lines, 0},
      {"a read after the first buffer", lines + lines, 1},
      {"the read past a last line without its end", oneBuffer, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile(input_, c.text);
    KioskResult result;
    {
      kvt::test::FailingCall failing(kvt::test::Call::kRead, input_, EIO, -1, c.readsBefore);
      result = writeScrambledKioskList(input_, output_);
      EXPECT_GT(failing.failed(), 0);
    }
    EXPECT_EQ(result.code, 3);
    EXPECT_EQ(result.savedErrno, EIO);
    EXPECT_EQ(readFile(output_), goodList);
    EXPECT_EQ(testing::folderNames(temp_.path()), before);
  }
  // Read without a failure, the same input makes a list.
  ASSERT_EQ(writeScrambledKioskList(input_, output_).code, 0);
  EXPECT_NE(readFile(output_), goodList);
}

TEST_F(KioskListTest, KioskListPathIsBelowProdbaseConfigs) {
  EXPECT_EQ(kioskListPath("/opt/kvt/tessel"), "/opt/kvt/tessel/prodbase/configs/kiosks.tll");
  EXPECT_EQ(kioskListPath("/opt/kvt/tessel/"), "/opt/kvt/tessel/prodbase/configs/kiosks.tll");
}

// The whole command: what it prints and returns.
class KioskCommandTest : public KioskListTest {
 protected:
  std::string location_ = temp_ / "tessel";

  int run(std::vector<const char*> args, std::string& printed) {
    args.insert(args.begin(), "kvtkiosk");
    std::ostringstream out, err;
    const int code = runKiosk(static_cast<int>(args.size()), args.data(), out, err);
    printed = out.str();
    said_ = err.str();
    return code;
  }
  std::string said_;  // what the last run told the administrator
  void install() {
    ASSERT_EQ(ntshim::regSetString(ntshim::kProductKey, "Location", location_), ntshim::kRegOk);
    std::filesystem::create_directories(location_ + "/prodbase/configs");
  }
};

TEST_F(KioskCommandTest, WritesTheListBelowTheInstallLocation) {
  install();
  writeFile(input_, "kiosk1\n");
  std::string printed;
  EXPECT_EQ(run({input_.c_str()}, printed), 0);
  EXPECT_EQ(printed, "");
  EXPECT_EQ(said_, "kvtkiosk: wrote 1 entry of " + input_ + " to " + kioskListPath(location_) +
                       ", where the terminals read the kiosk list\n");
  std::vector<std::string> lines;
  ASSERT_TRUE(readScrambledKioskList(kioskListPath(location_), lines));
  EXPECT_EQ(lines, std::vector<std::string>{"kiosk1\n"});
}

TEST_F(KioskCommandTest, PrintsTheResultOfAFailure) {
  install();
  writeFile(input_, "caf\xE9\n");
  const std::string missing = temp_ / "missing.txt";
  struct Case {
    std::vector<const char*> args;
    int code;
    std::string printed;
    std::string said;  // the start of what the administrator reads
  };
  const Case cases[] = {
      {{}, 1, "1\n", "kvtkiosk: name the plain kiosk list to write: kvtkiosk <file>\n"},
      {{missing.c_str()}, 3, "3, " + std::to_string(ENOENT) + "\n",
       "kvtkiosk: cannot read the kiosk list: " + missing + ": No such file or directory; nothing was written"},
      {{input_.c_str()}, 6, "6\n",
       "kvtkiosk: line 1 of " + input_ + " holds a byte of 0x80 or above; the kiosk list takes 7-bit ASCII"},
  };
  for (const auto& c : cases) {
    std::string printed;
    EXPECT_EQ(run(c.args, printed), c.code);
    EXPECT_EQ(printed, c.printed);
    EXPECT_EQ(said_.rfind(c.said, 0), 0u) << said_;
  }
  std::filesystem::remove_all(location_ + "/prodbase/configs");
  writeFile(input_, "ok\n");
  std::string printed;
  EXPECT_EQ(run({input_.c_str()}, printed), 4);
  EXPECT_EQ(printed, "4, " + std::to_string(ENOENT) + "\n");
  EXPECT_EQ(said_.rfind("kvtkiosk: cannot write " + location_ + "/prodbase/configs: No such file", 0), 0u) << said_;
}

// Whatever stands at the input's name or in a folder on its way that is no plain
// file is refused before anything is read or written: the list stays as it was.
TEST_F(KioskListTest, OnlyAPlainFileReachedWithoutLinksIsRead) {
  writeFile(input_, "good\n");
  ASSERT_EQ(writeScrambledKioskList(input_, output_).code, 0);
  const std::string goodList = readFile(output_);
  const std::string secret = temp_ / "secret";
  writeFile(secret, "not for the terminals\n");
  std::filesystem::create_directories(temp_ / "real");
  writeFile(temp_ / "real/list.txt", "kiosk\n");
  ASSERT_EQ(::symlink(secret.c_str(), (temp_ / "link.txt").c_str()), 0);
  ASSERT_EQ(::symlink((temp_ / "real").c_str(), (temp_ / "linked").c_str()), 0);
  ASSERT_EQ(::mkfifo((temp_ / "fifo").c_str(), 0600), 0);
  struct Case {
    std::string input;
    int error;
    std::string at;
  };
  const Case cases[] = {
      {temp_ / "link.txt", ELOOP, temp_ / "link.txt"},
      {temp_ / "linked/list.txt", ELOOP, temp_ / "linked"},
      {temp_ / "fifo", ENXIO, temp_ / "fifo"},
      {temp_ / "real", EISDIR, temp_ / "real"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const KioskResult result = writeScrambledKioskList(c.input, output_);
    EXPECT_EQ(result.code, 3);
    EXPECT_EQ(result.savedErrno, c.error);
    EXPECT_EQ(result.at, c.at);
    EXPECT_EQ(readFile(output_), goodList);
  }
  // A relative name is read from the current folder, and ".." is taken by its words.
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(temp_ / "real");
  const KioskResult relative = writeScrambledKioskList("../real/./list.txt", output_);
  std::filesystem::current_path(cwd);
  EXPECT_EQ(relative.code, 0);
  EXPECT_EQ(relative.entries, 1u);
  EXPECT_EQ(readBack(), std::vector<std::string>{"kiosk\n"});
}

// The output is written in its folder as reached without following a link: a link
// in place of a folder on the way below the install location is refused.
TEST_F(KioskCommandTest, ALinkInPlaceOfTheOutputFolderIsRefused) {
  install();
  std::filesystem::create_directories(temp_ / "elsewhere");
  std::filesystem::remove_all(location_ + "/prodbase/configs");
  ASSERT_EQ(::symlink((temp_ / "elsewhere").c_str(), (location_ + "/prodbase/configs").c_str()), 0);
  writeFile(input_, "kiosk\n");
  std::string printed;
  EXPECT_EQ(run({input_.c_str()}, printed), 4);
  EXPECT_EQ(printed, "4, " + std::to_string(ELOOP) + "\n");
  EXPECT_EQ(said_, "kvtkiosk: cannot write " + location_ + "/prodbase/configs: a symbolic link stands in its path; "
                   "nothing was written (" + kioskListPath(location_) + " is as it was)\n");
  EXPECT_EQ(testing::folderNames(temp_ / "elsewhere"), std::vector<std::string>{});
}

TEST_F(KioskCommandTest, ReportsAnUnusableLocation) {
  std::string printed;
  EXPECT_EQ(run({input_.c_str()}, printed), 4);  // no registry at all
  EXPECT_EQ(printed, "4\n");
  EXPECT_NE(said_.find("cannot read the registry"), std::string::npos) << said_;

  ASSERT_EQ(ntshim::regSetString(ntshim::kProductKey, "InstallType", "FULL SERVER"), ntshim::kRegOk);
  EXPECT_EQ(run({input_.c_str()}, printed), 4);
  EXPECT_EQ(printed, "Type=0 Location=\n");

  ASSERT_EQ(ntshim::regSetString(ntshim::kProductKey, "Location", std::string(128, 'l')), ntshim::kRegOk);
  EXPECT_EQ(run({input_.c_str()}, printed), 4);
  EXPECT_EQ(printed, "Type=1 Location=\n");

  ASSERT_EQ(ntshim::regSetDword(ntshim::kProductKey, "Location", 7), ntshim::kRegOk);
  EXPECT_EQ(run({input_.c_str()}, printed), 4);
  EXPECT_EQ(printed, "Type=4 Location=\n");
  EXPECT_NE(said_.find("\"Location\" (the install folder)"), std::string::npos) << said_;
  EXPECT_NE(said_.find(" is not a string\n"), std::string::npos) << said_;
}

}  // namespace
}  // namespace kvttools
