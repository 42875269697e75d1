#include "foundation/kvt_ffdc.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <csignal>
#include <filesystem>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/kvt_exports.h"
#include "foundation/kvt_message_test_log.h"
#include "foundation/kvt_trace.h"
#include "ntshim/eventlog/eventlog.h"
#include "ntshim/rewrite/pending_file.h"
#include "ntshim/registry/registry.h"

namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class FfdcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kvtOpenTestLog(log_));
    std::strcpy(cgiFileName, "kvtcgfat.exe");
    gIsTraceOn = 1;
  }
  void TearDown() override {
    std::strcpy(cgiFileName, "unknown");
    kvtCloseTestLog(log_);
  }
  // Where the dumps go: the pages' event-log folder (here the test log's own).
  std::string dumpPath(const std::string& name) const { return log_.folder + "/" + name; }
  std::vector<ntshim::EventRecord> events() {
    std::vector<ntshim::EventRecord> records;
    EXPECT_EQ(ntshim::readEvents("kvtcgi", records), 0);
    return records;
  }
  // How far the child's page got when the signal came.
  enum class Header { kNotSent, kSentBodyBuffered, kSentBodyFlushed };
  // Runs a child that raises sig under signalHandler, set up as the start-up does
  // (the event record prepared; the page too when `prepared`); returns what it wrote
  // to standard output and its wait status.
  std::string crashChild(int sig, bool prepared, Header header, int& status,
                         bool eventPrepared = true, void (*inChild)() = nullptr, bool words = false) {
    int out[2];
    EXPECT_EQ(pipe(out), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      close(out[0]);
      dup2(out[1], STDOUT_FILENO);
      if (words) dup2(out[1], STDERR_FILENO);
      htmlHeaderSent = 0;
      if (words) ::unsetenv("GATEWAY_INTERFACE");
      else ::setenv("GATEWAY_INTERFACE", "CGI/1.1", 1);  // started by a web server
      if (eventPrepared) zrbk_PrepareSignalEvent();
      if (prepared) zrbk_PrepareSignalPage();
      if (inChild != nullptr) inChild();
      for (int s : kKvtFatalSignals) std::signal(s, signalHandler);
      if (header != Header::kNotSent) {
        if (sendHttpHeader(kPageHeader, sizeof kPageHeader - 1) != 0) std::_Exit(3);
        std::fputs("<p>the page so far", stdout);
        if (header == Header::kSentBodyFlushed) std::fflush(stdout);
      }
      std::raise(sig);
      _exit(99);  // not reached
    }
    close(out[1]);
    std::string page;
    char buffer[4096];
    ssize_t n;
    while ((n = read(out[0], buffer, sizeof buffer)) > 0) page.append(buffer, n);
    close(out[0]);
    waitpid(pid, &status, 0);
    return page;
  }
  static constexpr char kPageHeader[] = "PRAGMA: NO-CACHE\nCONTENT-TYPE:TEXT/HTML\n\n";
  KvtTestLog log_;
};

// A program run from a command line (no web server's GATEWAY_INTERFACE: kvtmigr in a
// terminal) says the signal in words, before and after its texts are ready, never with
// the page a browser reads.
TEST_F(FfdcTest, ACommandLineProgramSaysTheSignalInWordsNotAPage) {
  for (const bool prepared : {true, false}) {
    int status = 0;
    const std::string said = crashChild(SIGTERM, prepared, Header::kNotSent, status, true, nullptr, true);
    EXPECT_EQ(said.find('<'), std::string::npos) << said;
    EXPECT_EQ(said.find("CONTENT-TYPE"), std::string::npos) << said;
    const std::string words = prepared ? "stopped by signal 15 (SIGTERM" : "stopped by a signal before it finished";
    EXPECT_NE(said.find(words), std::string::npos) << said;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  }
}

TEST_F(FfdcTest, EachSignalsPreparedPageNamesItsOwnNumber) {
  const struct {
    int sig;
    const char* point;
  } cases[] = {{SIGABRT, "0x06"}, {SIGQUIT, "0x03"}, {SIGFPE, "0x08"}, {SIGILL, "0x04"},
               {SIGINT, "0x02"},  {SIGSEGV, "0x0B"}, {SIGTERM, "0x0F"}};
  for (const auto& c : cases) {
    int status = 0;
    const std::string page = crashChild(c.sig, true, Header::kNotSent, status);
    EXPECT_NE(page.find(std::string("Failure point: ") + c.point + ". <BR>"), std::string::npos)
        << c.sig << page;
    EXPECT_EQ(page.find('%'), std::string::npos) << c.sig << page;
  }
}

TEST_F(FfdcTest, SegmentViolationWritesPageEventAndDumps) {
  int status = 0;
  const std::string page = crashChild(SIGSEGV, true, Header::kNotSent, status);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  const std::string head =
      "PRAGMA: NO-CACHE\nCONTENT-TYPE:TEXT/HTML\n\n<b>KVT7502</b><br>\n"
      "A Corvel Tessel Manager program exception occurred in program kvtcgfat.exe. See the "
      "event log (read it with kvtevents) or the system journal for more details. <p>\n";
  EXPECT_EQ(page.substr(0, head.size()), head) << page;
  EXPECT_NE(page.find("CGI name kvtcgfat.exe <BR>Failure type: UNEXPECTED ERROR <BR>"
                      "Failure point: 0x0B. <BR>"),
            std::string::npos)
      << page;
  EXPECT_EQ(page.substr(page.size() - 8), "<p><hr>\n");

  const auto records = events();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].eventId, 100u);
  EXPECT_EQ(records[0].type, ntshim::kEventError);
  EXPECT_EQ(records[0].inserts,
            (std::vector<std::string>{"kvtcgfat.exe", "UNEXPECTED ER", "1102000B"}));

  const std::string dmp = readFile(dumpPath("kvtcgfat.dmp"));
  ASSERT_EQ(dmp.size(), sizeof(zrbk_FFDCArea));
  zrbk_FFDCArea area;
  std::memcpy(&area, dmp.data(), sizeof area);
  EXPECT_STREQ(area.detectionId, "UNEXPECTED ER");
  EXPECT_EQ(area.failPoint, 0x1102000Bu);
  EXPECT_EQ(area.failDataLen, 4);
  EXPECT_EQ(std::memcmp(area.failData, "\x0B\0\0\0", 4), 0);
  EXPECT_EQ(area.callTrace[(area.callTracePos + kFFDCCallTraceSize - 1) % kFFDCCallTraceSize],
            kFunIdLogFFDC);
  struct stat st;
  ASSERT_EQ(stat(dumpPath("kvtcgfat.dmp").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const std::string trc = readFile(dumpPath("kvtcgfat.trc"));
  EXPECT_EQ(trc.rfind("Dump occurred on ", 0), 0u);
  for (const char* part : {"\nkvtcglb1.dll version string: 7710-K42, NT KVT R3.11, Compiled on: ",
                           "\nDetection ID: UNEXPECTED ER\nFail data len: 4\nFail data:\n0B 00 00 00 ",
                           "\n\nFail point: 1102000B\n\nCall stack position: ",
                           "\n\nTrace table, Last Entry: "})
    EXPECT_NE(trc.find(part), std::string::npos) << part << "\n" << trc;
  ASSERT_EQ(stat(dumpPath("kvtcgfat.trc").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Wherever the page stood when the signal came, the answer has one header, first.
TEST_F(FfdcTest, TheAnswerAfterASignalHasItsHeaderExactlyOnce) {
  const struct {
    Header header;
    bool bodyShown;  // what stdio had flushed reaches the server; its buffer does not
  } cases[] = {{Header::kNotSent, false},
               {Header::kSentBodyBuffered, false},
               {Header::kSentBodyFlushed, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.header));
    int status = 0;
    const std::string page = crashChild(SIGTERM, true, c.header, status);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(page.rfind(kPageHeader, 0), 0u) << page;
    EXPECT_EQ(page.find("CONTENT-TYPE", page.find("CONTENT-TYPE") + 1), std::string::npos)
        << page;
    EXPECT_EQ(page.find("<p>the page so far") != std::string::npos, c.bodyShown) << page;
    EXPECT_NE(page.find("<b>KVT7502</b><br>\n"), std::string::npos) << page;
  }
  EXPECT_EQ(events().size(), 3u);
}

// The page a fatal signal leaves is an answer like any other: the device cookie the
// sign-on service handed the program goes out in its header, whether the page's texts
// were ready or not.
TEST_F(FfdcTest, TheCrashPageCarriesTheDeviceCookie) {
  setenv("KVT_SET_COOKIE", "kvtdevice=ab; Path=/; HttpOnly", 1);
  for (const bool prepared : {true, false}) {
    int status = 0;
    const std::string page = crashChild(SIGSEGV, prepared, Header::kNotSent, status);
    EXPECT_EQ(page.rfind(std::string("Set-Cookie: kvtdevice=ab; Path=/; HttpOnly\n") + kPageHeader + "<b>KVT7502</b>", 0),
              0u)
        << page;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  }
  unsetenv("KVT_SET_COOKIE");
}

TEST_F(FfdcTest, UnpreparedHandlerWritesPlainPageAndThePreparedRecord) {
  int status = 0;
  std::string page = crashChild(SIGTERM, false, Header::kSentBodyBuffered, status);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(page, std::string(kPageHeader) +
                      "<b>KVT7502</b><br>\nA Corvel Tessel Manager program exception occurred. "
                      "See the event log (read it with kvtevents) or the system journal for "
                      "more details.<p>\n<p><hr>\n");
  auto records = events();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].inserts,
            (std::vector<std::string>{"kvtcgfat.exe", "UNEXPECTED ER", "1102000F"}));

  // Before anything was prepared the process still answers and ends with status 1;
  // only the record is missing.
  page = crashChild(SIGINT, false, Header::kNotSent, status, false);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(page.rfind(std::string(kPageHeader) + "<b>KVT7502</b>", 0), 0u) << page;
  EXPECT_EQ(events().size(), 1u);
}

// The handler cannot read the time zone, so the dump shows local time only once it was
// learnt; before, it shows UTC and says so.
TEST_F(FfdcTest, DumpTimeIsLocalOnceLearntAndUtcBefore) {
  const auto dumpTime = [this](void (*inChild)()) {
    int status = 0;
    const std::time_t before = std::time(nullptr);
    crashChild(SIGSEGV, true, Header::kNotSent, status, true, inChild);
    const std::time_t after = std::time(nullptr);
    const std::string trc = readFile(dumpPath("kvtcgfat.trc"));
    const std::string head = "Dump occurred on ";
    EXPECT_EQ(trc.rfind(head, 0), 0u) << trc;
    std::string line = trc.substr(head.size(), trc.find('\n') - head.size());
    // The hour shown is that of one of the seconds the crash could have taken.
    bool hourSeen = false;
    for (std::time_t t = before; t <= after; ++t) {
      struct tm shown {};
      if (line.size() > 4 && line.compare(line.size() - 4, 4, " UTC") == 0) {
        gmtime_r(&t, &shown);
      } else {
        localtime_r(&t, &shown);
      }
      char hour[4];
      std::snprintf(hour, sizeof hour, "%02d:", shown.tm_hour);
      hourSeen = hourSeen || line.compare(11, 3, hour) == 0;
    }
    EXPECT_TRUE(hourSeen) << line;
    return line;
  };
  // A zone far from UTC, for this process and its children.
  const char* zone = std::getenv("TZ");
  const std::string savedZone = zone != nullptr ? zone : "";
  setenv("TZ", "EST5", 1);
  tzset();
  const std::string unlearnt = dumpTime(nullptr);
  EXPECT_EQ(unlearnt.substr(unlearnt.size() - 4), " UTC") << unlearnt;
  const std::string learnt = dumpTime([] { zrbk_PrepareDumpTime(); });
  EXPECT_EQ(learnt.find("UTC"), std::string::npos) << learnt;
  EXPECT_EQ(learnt.size(), 24u) << learnt;
  if (zone != nullptr) {
    setenv("TZ", savedZone.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

TEST_F(FfdcTest, TracingOffLogsTheEventWithoutDumps) {
  gIsTraceOn = 0;
  zrbk_LogFFDC(0);
  gIsTraceOn = 1;
  EXPECT_EQ(events().size(), 1u);
  struct stat st;
  EXPECT_NE(stat(dumpPath("kvtcgfat.dmp").c_str(), &st), 0);
  EXPECT_NE(stat(dumpPath("kvtcgfat.trc").c_str(), &st), 0);
}

TEST_F(FfdcTest, DumpNamesKeepEverythingBeforeTheLastDot) {
  std::strcpy(cgiFileName, "a.b.exe");
  zrbk_LogFFDC(0);
  struct stat st;
  EXPECT_EQ(stat(dumpPath("a.b.dmp").c_str(), &st), 0);
  EXPECT_EQ(stat(dumpPath("a.b.trc").c_str(), &st), 0);
}

// The pages run as the web account, which owns their event-log folder: the handler
// writes its dumps there, and a root program's dumps there get the folder's owner too.
TEST_F(FfdcTest, DumpsGoToTheWebAccountsFolderAndAreItsOwn) {
  if (::geteuid() != 0) GTEST_SKIP() << "the accounts need root";
  const std::string pages = log_.folder + "/pages";
  ASSERT_EQ(::mkdir(pages.c_str(), 0750), 0);
  ASSERT_EQ(::chown(pages.c_str(), 65534, 65534), 0);
  ASSERT_EQ(ntshim::regSetString(std::string(ntshim::kEventLogKey) + "\\kvtcgi", "EventLogDir", pages),
            ntshim::kRegOk);
  const struct {
    const char* who;
    void (*inChild)();
  } cases[] = {
      {"the web account", [] {
         if (::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(98);
       }},
      {"root", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.who);
    for (const char* name : {"/kvtcgfat.dmp", "/kvtcgfat.trc"}) ::unlink((pages + name).c_str());
    int status = 0;
    crashChild(SIGSEGV, true, Header::kNotSent, status, true, c.inChild);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    struct stat st {};
    ASSERT_EQ(::stat((pages + "/kvtcgfat.dmp").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, static_cast<off_t>(sizeof(zrbk_FFDCArea)));
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((pages + "/kvtcgfat.trc").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(pages)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"kvtcgfat.dmp", "kvtcgfat.trc", "kvtcgi.evt"}));
  }
}

// A dump made while another program's dump is under way leaves both whole, the later
// in place, and no work file behind: each writes under a name of its own.
TEST_F(FfdcTest, ADumpDuringAnotherLeavesAWholeDump) {
  static bool nested = false;
  nested = false;
  ntshim::setPendingFileHook([](ntshim::PendingPoint point, const std::string&) {
    if (point != ntshim::PendingPoint::kCreated || nested) return;
    nested = true;
    zrbk_LogFFDC(0);  // the other program, while this one's dump is pending
  });
  zrbk_LogFFDC(0);
  ntshim::setPendingFileHook(nullptr);
  EXPECT_TRUE(nested);
  EXPECT_EQ(readFile(dumpPath("kvtcgfat.dmp")).size(), sizeof(zrbk_FFDCArea));
  EXPECT_EQ(readFile(dumpPath("kvtcgfat.trc")).rfind("Dump occurred on ", 0), 0u);
  for (const auto& e : std::filesystem::directory_iterator(log_.folder))
    EXPECT_EQ(e.path().filename().string().find(".pending-"), std::string::npos) << e.path();
}

TEST(FfdcReport, FreshAreaListsNoEntries) {
  zrbk_FFDCArea fresh{};
  fresh.lastEntry = -1;
  zrbk_FFDCArea* saved = zrbk_pFFDCInfo;
  zrbk_pFFDCInfo = &fresh;
  char name[] = "/tmp/kvttrcXXXXXX";
  const int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  writeFFDCTrace(fd);
  close(fd);
  zrbk_pFFDCInfo = saved;
  const std::string trc = readFile(name);
  unlink(name);
  const std::string tail = "\n\nTrace table, Last Entry: FFFFFFFF\n";
  EXPECT_EQ(trc.substr(trc.size() - tail.size()), tail) << trc;
  EXPECT_NE(trc.find(std::string("\nDetection ID: ") + std::string(13, '\0') + "\nFail data len: 0"),
            std::string::npos);
  EXPECT_NE(trc.find("\n\nFail point: 00000000\n\nCall stack position: 0\nCall stack:\n"
                     "\n\nCall trace position: 0\nCall trace:\n"),
            std::string::npos)
      << trc;
}

TEST(FfdcReport, HexBytes) {
  EXPECT_EQ(kvtHexBytes(0x35200000u), "35200000");
  EXPECT_EQ(kvtHexBytes(11), "0B");
  EXPECT_EQ(kvtHexBytes(0), "00");
  EXPECT_EQ(kvtHexBytes(0x1102000Bu), "1102000B");
  EXPECT_EQ(kvtHexBytes(0x1234u), "1234");
}

// The device cookie the sign-on service hands a program goes out as one header line,
// or not at all when it could not be one.
TEST(FfdcReport, TheSignOnsDeviceCookieIsOneHeaderLine) {
  EXPECT_EQ(setCookieHeaderLine("kvtdevice=ab; Path=/; HttpOnly"), "Set-Cookie: kvtdevice=ab; Path=/; HttpOnly\n");
  for (const char* refused : {static_cast<const char*>(nullptr), "", "a=b\nLocation: //x", "a=b\r", "a=\x7f", "a=\xc3\xa9"})
    EXPECT_EQ(setCookieHeaderLine(refused), "") << (refused != nullptr ? refused : "(none)");
}

}  // namespace
