// The diagnostics report built from a small installation in a temporary folder, with
// the fake accounts alice (kvtadmin), bob and carol (kvtuser) and mallory (neither).
#include "tools/service_report.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <clocale>
#include <ctime>
#include <filesystem>
#include <sstream>

#include "ntshim/registry/registry.h"
#include "tools/fake_report_system.h"
#include "tools/test_support.h"

namespace kvttools {
namespace {

using namespace std::string_literals;
using testing::writeFile;

// The key that holds ProductType, relative to the registry's root as "svc.ini" spells it. With
// "ServerNT" the report runs to its end; with "WinNT" it stops at once with "Unable to find server
// type".
constexpr const char* kProductOptions = "SYSTEM\\CurrentControlSet\\Control\\ProductOptions";

// Builds one small, complete installation for each test. A test then changes what it is about (a
// registry value, a file, a variable, a command's answer) and calls report(), so what it leaves
// alone must stay valid here or the report ends early.
class ServiceReportTest : public testing::ToolsTest {
 protected:
  // The base class's constructor has already pointed KVT_REGISTRY into the temporary folder, so
  // these values go to the test's own registry file. TZ is fixed because the report prints a local
  // time that the text test compares letter by letter; tzset() makes the C library take the change
  // up. An ASSERT that fails here also keeps the test's body from running.
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    const std::string& l = location_;
    // The root from which the report finds bin, cgi-bin and prodbase/mods; without it the report
    // stops.
    ASSERT_EQ(ntshim::regSetString(ntshim::kProductKey, "Location", l), ntshim::kRegOk);
    ASSERT_EQ(ntshim::regSetString(ntshim::kProductKey, "InstallType", "FULL SERVER"), ntshim::kRegOk);
    ASSERT_EQ(ntshim::regSetDword(ntshim::kProductKey, "InstallLcid", 0x409), ntshim::kRegOk);
    ASSERT_EQ(ntshim::regSetString(kProductOptions, "ProductType", "ServerNT"), ntshim::kRegOk);
    writeFile(l + "/davirizu/bin/kvtbld.lvl", "TM 3.0 build 42\n");
    // One "key,value name" to a line. The three lines cover a number, a string and a value that
    // does not exist, and the last has no line feed at its end, so it also shows that a final
    // unended line is read.
    writeFile(l + "/davirizu/bin/svc.ini",
              "SOFTWARE\\Corvel\\Corvel Tessel Manager\\CurrentVersion,InstallLcid\n"
              "SYSTEM\\CurrentControlSet\\Control\\ProductOptions,ProductType\n"
              "SOFTWARE\\Corvel\\Corvel Tessel Manager\\CurrentVersion,Missing");
    // The s suffix keeps the NULs inside the string. The literal is split after \x7f because the E
    // that follows is a hexadecimal digit and would be read as part of the escape. The
    // identification string runs from after "@(#)" to the NUL.
    writeFile(l + "/davirizu/cgi-bin/kvtcgmai.exe", "\x7f" "ELF\0@(#)kvtcgmai 3.0.0\0"s);
    // A file in cgi-bin that must not show up: the exact listing in the text test goes from
    // kvtcgmai.exe straight to the next folder.
    writeFile(l + "/davirizu/cgi-bin/traceOn", "");
    writeFile(l + "/davirizu/bin/kvtmsg.dll", "@(#)kvtmsg 3.0.0\n");
    // Here a line feed ends the identification string, not a NUL as in kvtcgmai.exe.
    writeFile(l + "/prodbase/mods/base.tlm", "@(#)base module R3\n");
    // Has no "@(#)" mark: the report still names the file, with no line below it.
    writeFile(l + "/prodbase/mods/fonts.63a", "no identification\n");

    // One unit for each state the report tells apart: "active running" is Running, "inactive dead"
    // is Stopped and "active exited" is Unknown. The second description is longer than its column,
    // and the third unit has none, so its unit name stands in.
    system_.runner.answer("systemctl",
                          "tlld.service loaded active running Tessel login service\n"
                          "cron.service loaded inactive dead Regular background program processing daemon\n"
                          "boot.service loaded active exited\n");
    // Answers are kept by program name alone, so both ss commands of the report get this same text
    // and both network sections print it.
    system_.runner.answer("ss", "Netid State Local\ntcp LISTEN 0.0.0.0:256\n");
    system_.runner.answer("ip", "1: lo: <LOOPBACK,UP> mtu 65536\n");
  }

  // Puts the program's name in front as argv[0], so a test passes just the options. The exit code
  // is checked with EXPECT because ASSERT needs a function that returns void.
  std::string report(std::vector<const char*> args = {}) {
    args.insert(args.begin(), "kvtsvctool");
    std::ostringstream out;
    EXPECT_EQ(runServiceReport(static_cast<int>(args.size()), args.data(), out, system_), 0);
    return out.str();
  }

  // The text from the first `start` to the end, or "" when it is not there, so that a missing
  // section fails a comparison where substr(npos) would throw.
  static std::string from(const std::string& text, const std::string& start) {
    const auto at = text.find(start);
    return at == std::string::npos ? "" : text.substr(at);
  }

  // Built from the base class's temp_, which exists by then. The folder itself appears when SetUp
  // writes the first file into it.
  std::string location_ = temp_ / "tessel";
  // Stands in for the machine: its vars are the CGI variables, its runner answers commands and
  // records them in calls, and systemd says whether systemd runs.
  testing::FakeReportSystem system_;
};

TEST_F(ServiceReportTest, TextReportFromAnInstallation) {
  // Copied into a string, because a later setlocale() may overwrite the text its pointer leads to.
  const std::string localeBefore = std::setlocale(LC_ALL, nullptr);
  const std::string text = report();
  EXPECT_EQ(std::setlocale(LC_ALL, nullptr), localeBefore);  // the report puts it back
  // rfind from position 0 can match just at the start, so this holds the very first bytes of the
  // report. No CGI variable is set, hence "Not defined".
  EXPECT_EQ(text.rfind("Service Utility for Corvel Tessel Manager\n\n"
                       "TM 3.0 build 42\n \n"
                       "Execution time:\t\t\tThu Jan  1 00:00:00 1970\n\n"
                       "Web server environment variables:\n---------------------------------\n"
                       "AUTH_TYPE Not defined\nCONTENT_ENCODING Not defined\n",
                       0),
            0u)
      << text;
  // The drive and the free space depend on the machine that runs the test, so their values are
  // left out of the check.
  EXPECT_NE(text.find("\n\nCurrent Disk Information:\n-------------------------\nCurrent drive: "), std::string::npos);
  EXPECT_NE(text.find("Free disk space:"), std::string::npos);

  const std::string l = location_;
  const std::string tail = from(text, "\nRegistry Entries\n");
  // Compared exactly from the registry heading down to the users' heading. A number prints in
  // hexadecimal (0x409), a string as it is. Service names are set right in 40 columns and cut
  // there: "Regular background program processing daemon" loses its last four letters.
  const std::string expectedUntilUsers =
      "\nRegistry Entries\n----------------\n"
      "SOFTWARE\\Corvel\\Corvel Tessel Manager\\CurrentVersion - InstallLcid - 0x409\n"
      "SYSTEM\\CurrentControlSet\\Control\\ProductOptions - ProductType - ServerNT\n"
      "SOFTWARE\\Corvel\\Corvel Tessel Manager\\CurrentVersion - Missing - not defined\n"
      "\n\nServices:\n---------\n"
      "                    Tessel login service  Running\n"
      "Regular background program processing da  Stopped\n"
      "                            boot.service  Unknown:\n"
      "\n\nNetwork Port Information\n------------------------\n"
      "Netid State Local\ntcp LISTEN 0.0.0.0:256\n"
      "\nConnections of the product's ports\n----------------------------------\n"
      "Netid State Local\ntcp LISTEN 0.0.0.0:256\n"
      "\n\nTCP/IP Information:\n-------------------\n"
      "1: lo: <LOOPBACK,UP> mtu 65536\n"
      "Users:\n------\nUser Name     KVTAdmin     KVTUser\n----------------------------------\n";
  EXPECT_EQ(tail.substr(0, expectedUntilUsers.size()), expectedUntilUsers);
  // The name is set right in 15 columns (ten spaces before "alice"), and the X stands under the
  // group that holds the account; mallory's line has none.
  EXPECT_NE(tail.find("          alice    X    \n"), std::string::npos) << tail;
  EXPECT_NE(tail.find("            bob               X   \n"), std::string::npos) << tail;
  EXPECT_NE(tail.find("        mallory         \n"), std::string::npos) << tail;

  const std::string groups = from(tail, "\n\nLocal Groups\n------------\n");
  EXPECT_NE(groups.find("\nkvtadmin\n"), std::string::npos) << tail;
  EXPECT_NE(groups.find("\nkvtuser\n"), std::string::npos);
  // Exact to the last byte, so the listing must also end the report. A folder's heading is printed
  // once for each kind of file looked for there, even when none is found: bin and prodbase/mods
  // each come twice, and the second bin heading has nothing under it.
  EXPECT_EQ(from(groups, l + "/davirizu/cgi-bin/\n"),
            l + "/davirizu/cgi-bin/\nkvtcgmai.exe:\n\tkvtcgmai 3.0.0\n" +
            l + "/davirizu/bin/\nkvtmsg.dll:\n\tkvtmsg 3.0.0\n" +
            l + "/davirizu/bin/\n" +
            l + "/prodbase/mods/\nbase.tlm:\n\tbase module R3\n" +
            l + "/prodbase/mods/\nfonts.63a:\n");
  EXPECT_EQ(text.find("Global Groups"), std::string::npos);  // a stand-alone server
  // Compares the order and the whole set of commands run, so an added or repeated command fails
  // here. With neither port variable set, the filter holds port 256 alone.
  EXPECT_EQ(system_.runner.calls,
            (std::vector<std::string>{"systemctl list-units --type=service --all --no-legend --no-pager --plain",
                                      "ss -tuln", "ss -tn state connected ( sport = :256 )", "ip addr"}));
}

TEST_F(ServiceReportTest, HtmlReportAsACgiProgramForAnAdministrator) {
  // No "-html" is passed, so the page form follows from these variables. The browser's name comes
  // from the client and carries markup, to show that the page escapes it.
  system_.vars = {{"SERVER_PROTOCOL", "HTTP/1.1"},
                  {"REMOTE_USER", "alice"},
                  {"SERVER_PORT", "8080"},
                  {"KVT_TLLD_PORT", "2560"},
                  {"HTTP_USER_AGENT", "<script>alert(1)</script>"}};
  const std::string page = report();
  // The page links no picture: none is installed where a saved page could find it.
  EXPECT_EQ(page.find("<IMG"), std::string::npos);
  EXPECT_NE(page.find("<table><tr><th><h1>Service Utility for Corvel Tessel Manager</h1></th></tr></table>"),
            std::string::npos);
  // The web server's port and tlld's own are the product's ports.
  EXPECT_NE(std::find(system_.runner.calls.begin(), system_.runner.calls.end(),
                      "ss -tn state connected ( sport = :2560 or sport = :8080 )"),
            system_.runner.calls.end());
  // The headers and their blank line must be the first bytes, since a web server reads them as the
  // response's header. An administrator's page has no Status line.
  EXPECT_EQ(page.rfind("PRAGMA:NO-CACHE\nCONTENT-TYPE:TEXT/HTML\n\n<HTTP>\n<a name=\"Top\"></a>", 0), 0u) << page;
  EXPECT_NE(page.find("<TD>HTTP_USER_AGENT&nbsp</TD><TD>&lt;script&gt;alert(1)&lt;/script&gt;&nbsp</TD></TR>\n"),
            std::string::npos);
  // Looks through the whole page, in case the value is printed a second time elsewhere without
  // escaping.
  EXPECT_EQ(page.find("<script>"), std::string::npos);
  EXPECT_NE(page.find("<a name=\"Svc\"></a><br>\n<Table Border>\n<TR ALIGN=CENTER><TH COLSPAN=2>Services</TH></TR>\n"
                      "<TD>Tessel login service</TD><TD> Running</TD></TR>\n "),
            std::string::npos);
  // What a command prints is escaped like the variables are.
  EXPECT_NE(page.find("<TD>1: lo: &lt;LOOPBACK,UP&gt; mtu 65536\n</TD></TR>\n"), std::string::npos);
  EXPECT_NE(page.find("<TH COLSPAN=3>Users</TH></TR>\n<TD>User Name</TD><TD>KVTAdmin</TD><TD>KVTUser</TD></TR>\n"),
            std::string::npos);
  EXPECT_NE(page.find("<TD>alice</TD><TD ALIGN=CENTER>X</TD><TD>&nbsp</TD></TR>\n"), std::string::npos);
  EXPECT_NE(page.find("<TD>kvtcgmai.exe</TD><TD>kvtcgmai 3.0.0&nbsp</TD></TR>"), std::string::npos);
  // The closing tag shows that the page was written to its end.
  EXPECT_EQ(page.substr(page.size() - 8), "</HTTP>\n");
}

// tlld's port is taken as tlld takes it: KVT_TLLD_PORT when set, else 256; a value
// that is no port (with which tlld does not start) is named, never taken for another
// port, and the web server's connections are still listed.
TEST_F(ServiceReportTest, TlldsPortAsTlldTakesIt) {
  // An empty KVT_TLLD_PORT counts as not set. 0 and 65536 lie just outside the range 1 to 65535,
  // and "2560x" begins with a number but does not end with it.
  const struct {
    const char* tlldPort;  // nullptr: not set
    const char* webPort;
    const char* connections;  // nullptr: no connections asked for
    bool refused;
  } cases[] = {
      {nullptr, nullptr, "ss -tn state connected ( sport = :256 )", false},
      {"", nullptr, "ss -tn state connected ( sport = :256 )", false},
      {"2560", nullptr, "ss -tn state connected ( sport = :2560 )", false},
      {"0", "8080", "ss -tn state connected ( sport = :8080 )", true},
      {"2560x", "8080", "ss -tn state connected ( sport = :8080 )", true},
      {"65536", nullptr, nullptr, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tlldPort == nullptr ? "(unset)" : c.tlldPort);
    // All rows share one fixture, so the variables and the recorded calls of the row before must
    // go first.
    system_.vars.clear();
    if (c.tlldPort != nullptr) system_.vars["KVT_TLLD_PORT"] = c.tlldPort;
    if (c.webPort != nullptr) system_.vars["SERVER_PORT"] = c.webPort;
    system_.runner.calls.clear();
    const std::string text = report();
    const std::string section = from(text, "\nConnections of the product's ports\n");
    // Compares two truths, so the message must be there for a refused value and absent for a good
    // one.
    EXPECT_EQ(section.find("is not a port number (1 to 65535): tlld does not start with it") != std::string::npos,
              c.refused)
        << section;
    // A refused row has a port text, so adding c.tlldPort to a string here does not meet nullptr.
    if (c.refused) {
      EXPECT_NE(section.find("KVT_TLLD_PORT is set to \""s + c.tlldPort + "\""), std::string::npos) << section;
    }
    // The connections command stands between "ss -tuln" and "ip addr". In the last row no port is
    // left to filter by, and it is not run at all.
    std::vector<std::string> expected{"systemctl list-units --type=service --all --no-legend --no-pager --plain",
                                      "ss -tuln"};
    if (c.connections != nullptr) expected.push_back(c.connections);
    expected.push_back("ip addr");
    EXPECT_EQ(system_.runner.calls, expected);
  }
}

TEST_F(ServiceReportTest, CgiRequestsOfAnyoneButAnAdministratorAreRefused) {
  // In turn: an account in neither group, one in KVTUser alone, an empty name, an unknown account,
  // and a refused account behind a domain prefix.
  for (const char* user : {"mallory", "bob", "", "nosuchuser", "CORP\\mallory"}) {
    system_.vars = {{"GATEWAY_INTERFACE", "CGI/1.1"}, {"REMOTE_USER", user}};
    const std::string page = report();
    EXPECT_EQ(page.rfind("Status: 403 Forbidden\nPRAGMA:NO-CACHE\nCONTENT-TYPE:TEXT/HTML\n\n", 0), 0u) << user;
    // The refusal must carry none of the report's body.
    EXPECT_EQ(page.find("Registry"), std::string::npos) << user;
  }
  // REMOTE_USER not set at all, as when the web server asked for no sign-on.
  system_.vars = {{"GATEWAY_INTERFACE", "CGI/1.1"}};
  EXPECT_EQ(report().rfind("Status: 403 Forbidden\n", 0), 0u);
  // The domain prefix is taken off before the membership is looked up, so this is alice and she
  // gets the page.
  system_.vars = {{"GATEWAY_INTERFACE", "CGI/1.1"}, {"REMOTE_USER", "CORP\\alice"}};
  EXPECT_EQ(report().rfind("PRAGMA:NO-CACHE\n", 0), 0u);
}

TEST_F(ServiceReportTest, ABootServerListsOnlyTheModules) {
  // Replaces SetUp's "FULL SERVER". The programs' files are still in place, so their absence from
  // the listing comes from the install type.
  ASSERT_EQ(ntshim::regSetString(ntshim::kProductKey, "InstallType", "BOOT SERVER ONLY"), ntshim::kRegOk);
  const std::string text = report();
  EXPECT_EQ(text.find("kvtcgmai.exe"), std::string::npos);
  EXPECT_EQ(text.find("kvtmsg.dll"), std::string::npos);
  EXPECT_NE(text.find("base.tlm:\n\tbase module R3\n"), std::string::npos);
}

TEST_F(ServiceReportTest, MissingSourcesAreReportedInPlace) {
  std::filesystem::remove(location_ + "/davirizu/bin/svc.ini");
  std::filesystem::remove(location_ + "/davirizu/bin/kvtbld.lvl");
  // With no answer stored, the fake runner reports the command as one that could not be started.
  system_.runner.answers.erase("ss");
  system_.systemd = false;
  const std::string text = report();
  // Without the build level its line and the " " line after it are both gone, leaving one empty
  // line.
  EXPECT_NE(text.find("Manager\n\n\nExecution time:"), std::string::npos);
  EXPECT_NE(text.find("svc.ini file not found.\n\n\nServices:\n---------\n"
                      "systemd is not running: the services cannot be listed\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("Registry Entries"), std::string::npos);
  EXPECT_NE(text.find("Network Port Information\n------------------------\n"
                      "ss -tuln: the command could not be run (No such file or directory)\n"),
            std::string::npos);
}

// Run from a folder whose name sets the terminal's title and clears it, with a command
// that prints control characters: the text report holds none of them raw.
TEST_F(ServiceReportTest, TheTextReportPrintsNoControlCharacterItGathered) {
  // The name holds ESC ]0; with BEL at its end (sets the title) and ESC [2J (clears the screen).
  const std::string folder = temp_ / "rep\x1b]0;SVCTITLE\x07\x1b[2Jdir";
  std::filesystem::create_directories(folder);
  const std::filesystem::path before = std::filesystem::current_path();
  // The working folder belongs to the whole process. It is put back right after the report, before
  // the ASSERT further down can leave the test.
  std::filesystem::current_path(folder);
  // 0x9b alone is the one-byte form of ESC [, and \xc2\x9b is the same character in UTF-8; both
  // must be made visible. The line feeds must stay line feeds.
  system_.runner.answer("ip", "1: lo\x1b[31m: <LOOPBACK,UP> \x9b\xc2\x9b\n2: eth0\x07\n");
  const std::string text = report();
  std::filesystem::current_path(before);
  EXPECT_EQ(text.find_first_of("\x1b\x07\x9b"), std::string::npos) << text;
  const std::string line = "\nCurrent working directory: ";
  const auto at = text.find(line);
  ASSERT_NE(at, std::string::npos) << text;
  // The rest of that one line. Its beginning is the temporary folder's path, which differs from
  // run to run, so the end alone is compared.
  const std::string shown = text.substr(at + line.size(), text.find('\n', at + line.size()) - at - line.size());
  EXPECT_TRUE(shown.ends_with("/rep\\x1b]0;SVCTITLE\\x07\\x1b[2Jdir")) << shown;
  EXPECT_NE(text.find("1: lo\\x1b[31m: <LOOPBACK,UP> \\x9b\\xc2\\x9b\n2: eth0\\x07\n"), std::string::npos) << text;
}

TEST_F(ServiceReportTest, TheReportStopsWithoutServerTypeOrLocation) {
  // The comparisons with the whole output show that nothing, not even the title, is printed before
  // the stop.
  ASSERT_EQ(ntshim::regSetString(kProductOptions, "ProductType", "WinNT"), ntshim::kRegOk);
  EXPECT_EQ(report(), "Unable to find server type\n");
  EXPECT_EQ(report({"-html"}), "PRAGMA:NO-CACHE\nCONTENT-TYPE:TEXT/HTML\n\nUnable to find server type\n");

  // Made valid again, so that the missing Location is what stops the report this time.
  ASSERT_EQ(ntshim::regSetString(kProductOptions, "ProductType", "ServerNT"), ntshim::kRegOk);
  ASSERT_EQ(ntshim::regDeleteValue(ntshim::kProductKey, "Location"), ntshim::kRegOk);
  EXPECT_EQ(report(), "Unable to open install location registry key.\n");
}

}  // namespace
}  // namespace kvttools
