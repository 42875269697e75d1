/*
 * Runs the report's gathering functions over registry values set through ntshim, files laid out
 * below temp_ and the svc.ini of the source tree. Functions that print go through the fixture's
 * print, which lends them a ReportWriter over a string, so spacing and escaping are part of what
 * is compared. The last two tests put a symbolic link, a FIFO and a hard link among the sources
 * and expect that nothing behind them is read.
 */
#include "tools/report_sources.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "ntshim/registry/registry.h"
#include "ntshim/registry/registry_seed.h"
#include "tools/test_support.h"

namespace kvttools {
namespace {

using testing::writeFile;

// report_sources.cpp keeps private copies of these two paths. Both sides must name the same keys,
// or the values set here would not reach determineServerType.
constexpr const char* kProductOptions = "SYSTEM\\CurrentControlSet\\Control\\ProductOptions";
constexpr const char* kWinLogon = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\WinLogon";

class ReportSourcesTest : public testing::ToolsTest {
 protected:
  // The string is taken while the writer still lives, so body must have flushed its output by
  // then. printRegistryValue and printWhatStrings both end with a flush.
  std::string print(ReportMode mode, const std::function<void(ReportWriter&)>& body) {
    std::ostringstream text;
    ReportWriter out(text, mode);
    body(out);
    return text.str();
  }
};

TEST_F(ReportSourcesTest, ServerTypeFollowsTheProductType) {
  ServerInfo info;
  // Must run before a ProductType is set: the absent value reads as an empty string, which matches
  // neither known name.
  EXPECT_EQ(determineServerType(info), -2);  // no product type at all

  ASSERT_EQ(ntshim::regSetString(kProductOptions, "ProductType", "ServerNT"), ntshim::kRegOk);
  EXPECT_EQ(determineServerType(info), 1);
  EXPECT_STREQ(serverTypeName(info.type), "Stand Alone Server");

  // CachePrimaryDomain is not set yet, so no controller is looked for, and LanmanNT alone makes
  // this a PDC that answers for its own accounts.
  ASSERT_EQ(ntshim::regSetString(kProductOptions, "ProductType", "LanmanNT"), ntshim::kRegOk);
  EXPECT_EQ(determineServerType(info), 1);
  EXPECT_STREQ(serverTypeName(info.type), "PDC Server");
  EXPECT_EQ(info.accountServer, "");

  ASSERT_EQ(ntshim::regSetString(kProductOptions, "ProductType", "WinNT"), ntshim::kRegOk);
  EXPECT_EQ(determineServerType(info), -2);

  // A cached domain asks for its controller, which a Linux server never finds.
  ASSERT_EQ(ntshim::regSetString(kProductOptions, "ProductType", "ServerNT"), ntshim::kRegOk);
  // ServerNT alone gave 1 above, so -1 can come only from the cached domain, which is looked at
  // before the product type. Set this value last: while it exists, the product type is not
  // reached.
  ASSERT_EQ(ntshim::regSetString(kWinLogon, "CachePrimaryDomain", "CORP"), ntshim::kRegOk);
  EXPECT_EQ(determineServerType(info), -1);
}

TEST_F(ReportSourcesTest, SvcIniLinesBecomeKeyAndValueName) {
  const std::string path = temp_ / "svc.ini";
  // Each line tries a parsing rule. The first comma splits, a comma at position 0 leaves an empty
  // key, a line without a comma gives no entry, a CR before the LF is dropped, and the last line
  // counts without a line end. Seven lines make five entries.
  writeFile(path,
            "SOFTWARE\\Corvel\\Corvel Tessel Manager\\CurrentVersion,Location\n"
            "no comma here\n"
            "\n"
            "SYSTEM\\CurrentControlSet\\Control\\ProductOptions,ProductType\r\n"
            ",LeadingComma\n"
            "Key,Name,With,Commas\n"
            "Last,ValueWithoutLineEnd");
  std::vector<SvcIniEntry> entries;
  ASSERT_TRUE(readSvcIni(path, entries));
  // SvcIniEntry has no equality operator, so the entries are copied into pairs that can be
  // compared as a whole.
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& e : entries) got.emplace_back(e.keyPath, e.valueName);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                     {"SOFTWARE\\Corvel\\Corvel Tessel Manager\\CurrentVersion", "Location"},
                     {"SYSTEM\\CurrentControlSet\\Control\\ProductOptions", "ProductType"},
                     {"", "LeadingComma"},
                     {"Key", "Name,With,Commas"},
                     {"Last", "ValueWithoutLineEnd"}}));
  EXPECT_FALSE(readSvcIni(temp_ / "missing.ini", entries));
}

TEST_F(ReportSourcesTest, TheShippedSvcIniNamesValuesOfAnInstalledRegistry) {
  std::string failed;
  ASSERT_EQ(ntshim::seedRegistry(temp_ / "root", failed), ntshim::kRegOk) << failed;
  std::vector<SvcIniEntry> entries;
  // KVT_SOURCE_DIR must be set in the environment and lead to the source tree without a symbolic
  // link, since readSvcIni does not follow one.
  ASSERT_TRUE(readSvcIni(std::string(std::getenv("KVT_SOURCE_DIR")) + "/tools/data/svc.ini", entries));
  ASSERT_FALSE(entries.empty());
  for (const auto& entry : entries) {
    const std::string row =
        print(ReportMode::kText, [&](ReportWriter& out) { printRegistryValue(out, entry.keyPath, entry.valueName); });
    // A key or value name in svc.ini that the seeded registry lacks shows up here, with its row in
    // the failure message.
    EXPECT_EQ(row.find("not defined"), std::string::npos) << row;
  }
}

TEST_F(ReportSourcesTest, SvcIniTableAndFieldsAreBounded) {
  std::string text;
  // 200 lines of about 300 bytes stay far below the 1 MiB read limit, so it is the entry limit
  // that ends the table. Counting from Key0, the 128th and last entry is Key127, and its value
  // name is cut from 300 bytes to 255.
  for (int i = 0; i < 200; ++i) text += "Key" + std::to_string(i) + "," + std::string(300, 'v') + "\n";
  const std::string path = temp_ / "svc.ini";
  writeFile(path, text);
  std::vector<SvcIniEntry> entries;
  ASSERT_TRUE(readSvcIni(path, entries));
  ASSERT_EQ(entries.size(), kSvcIniMaxEntries);
  EXPECT_EQ(entries.back().keyPath, "Key127");
  EXPECT_EQ(entries.back().valueName.size(), kCountedStringMax);
}

TEST_F(ReportSourcesTest, RegistryRowsInBothModes) {
  ASSERT_EQ(ntshim::regSetString(kProductOptions, "ProductType", "ServerNT"), ntshim::kRegOk);
  // The string query answers kRegBadType for a DWORD, which sends printRegistryValue on to its
  // second query. The number is shown in hex without leading zeros.
  ASSERT_EQ(ntshim::regSetDword(ntshim::kProductKey, "InstallLcid", 0x409), ntshim::kRegOk);
  // Holds characters that mean something in HTML: the text row must show them as they are, the
  // HTML row escaped.
  ASSERT_EQ(ntshim::regSetString(ntshim::kProductKey, "Evil", "<b>&"), ntshim::kRegOk);
  struct Case {
    const char* key;
    const char* name;
    const char* text;
    const char* html;
  };
  const Case cases[] = {
      {kProductOptions, "ProductType", "SYSTEM\\CurrentControlSet\\Control\\ProductOptions - ProductType - ServerNT\n",
       "<TD>SYSTEM\\CurrentControlSet\\Control\\ProductOptions ProductType</TD><TD>ServerNT</TD></TR>\n"},
      {ntshim::kProductKey, "InstallLcid", "SOFTWARE\\Corvel\\Corvel Tessel Manager\\CurrentVersion - InstallLcid - 0x409\n",
       "<TD>SOFTWARE\\Corvel\\Corvel Tessel Manager\\CurrentVersion InstallLcid</TD><TD>0x409</TD></TR>\n"},
      {"No\\Such\\Key", "Nothing", "No\\Such\\Key - Nothing - not defined\n",
       "<TD>No\\Such\\Key Nothing</TD><TD>not defined</TD></TR>\n"},
      {ntshim::kProductKey, "Evil", "SOFTWARE\\Corvel\\Corvel Tessel Manager\\CurrentVersion - Evil - <b>&\n",
       "<TD>SOFTWARE\\Corvel\\Corvel Tessel Manager\\CurrentVersion Evil</TD><TD>&lt;b&gt;&amp;</TD></TR>\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(print(ReportMode::kText, [&](ReportWriter& out) { printRegistryValue(out, c.key, c.name); }), c.text);
    EXPECT_EQ(print(ReportMode::kHtml, [&](ReportWriter& out) { printRegistryValue(out, c.key, c.name); }), c.html);
  }
}

TEST_F(ReportSourcesTest, WhatStringsFindsEveryMarkedString) {
  const std::string path = temp_ / "prog.exe";
  using namespace std::string_literals;
  // The s suffix keeps the embedded NULs, and the split after \x7f stops the E from being read as
  // another hex digit. In "@(@(#)" the second "@" breaks a half-seen marker and must itself count
  // as the start of the next one, or "build 42" would be lost. The marker followed directly by a
  // NUL gives an empty string, which is left out, and "tail" is ended by the end of the file.
  writeFile(path, "\x7f" "ELF\0\0@(#)kvtcgfat 3.0.0\0junk@(@(#)build 42\"x@(#)\0@(#)tail"s);
  std::vector<std::string> strings;
  ASSERT_TRUE(whatStrings(path, strings));
  EXPECT_EQ(strings, (std::vector<std::string>{"kvtcgfat 3.0.0", "build 42", "tail"}));
  EXPECT_FALSE(whatStrings(temp_ / "missing", strings));
}

TEST_F(ReportSourcesTest, WhatStringsListsMatchingFilesInNameOrder) {
  const std::string dir = (temp_ / "cgi-bin") + "/";
  // The explicit lengths, 19 here and 17 below, count the closing NUL, which would otherwise be
  // lost.
  writeFile(dir + "kvtcgmai.exe", std::string("@(#)kvtcgmai 3.0.0\0", 19));
  writeFile(dir + "KVTCGFAT.EXE", std::string("@(#)kvtcgfat <3>\0", 17));
  writeFile(dir + "other.exe", "@(#)other\n");
  // A folder whose name matches the pattern: only regular files may be listed, so it must not
  // appear.
  std::filesystem::create_directories(dir + "kvtcdir.exe");

  // The upper-case name matches because case is ignored, and its string stops before the ">",
  // which is one of the end characters.
  EXPECT_EQ(print(ReportMode::kText, [&](ReportWriter& out) { printWhatStrings(out, dir, "kvtc*.exe"); }),
            dir + "\nKVTCGFAT.EXE:\n\tkvtcgfat <3\nkvtcgmai.exe:\n\tkvtcgmai 3.0.0\n");
  EXPECT_EQ(print(ReportMode::kHtml, [&](ReportWriter& out) { printWhatStrings(out, dir, "kvtc*.exe"); }),
            "<Table Border><TR ALIGN=CENTER><TH COLSPAN=2>" + dir + "</TH></TR>\n"
            "<TD>KVTCGFAT.EXE</TD><TD>kvtcgfat &lt;3&nbsp</TD></TR>"
            "<TD>kvtcgmai.exe</TD><TD>kvtcgmai 3.0.0&nbsp</TD></TR>"
            "</TABLE><br><br>");
  // A missing folder or no match prints the frame only.
  EXPECT_EQ(print(ReportMode::kText, [&](ReportWriter& out) { printWhatStrings(out, dir, "*.dll"); }), dir + "\n");
}

// The report runs as root over prodbase/mods, which the web account can write: a link
// there, to a file or in place of the folder, is never followed, nor is the file a
// link stands for read; svc.ini behind a link counts as missing.
TEST_F(ReportSourcesTest, ALinkAmongTheSourcesIsNotFollowed) {
  const std::string mods = (temp_ / "mods") + "/";
  writeFile(mods + "base.tlm", "@(#)base module R3\n");
  writeFile(temp_ / "private/secret.tlm", "@(#)root's secret\n");
  // The link's name matches the pattern, yet it gets no row at all, unlike the hard link in the
  // next test, which is named.
  ASSERT_EQ(::symlink((temp_ / "private/secret.tlm").c_str(), (mods + "planted.tlm").c_str()), 0);
  EXPECT_EQ(print(ReportMode::kText, [&](ReportWriter& out) { printWhatStrings(out, mods, "*.tlm"); }),
            mods + "\nbase.tlm:\n\tbase module R3\n");

  const std::string linkedMods = (temp_ / "linked") + "/";
  ASSERT_EQ(::symlink((temp_ / "private").c_str(), (temp_ / "linked").c_str()), 0);
  // Here the folder itself is the link, so openFolder fails with ELOOP and one message takes the
  // place of the file rows. The heading repeats the directory as given, with its slash; the
  // refusal names the link without it.
  EXPECT_EQ(print(ReportMode::kText, [&](ReportWriter& out) { printWhatStrings(out, linkedMods, "*.tlm"); }),
            linkedMods + "\n" + (temp_ / "linked") + " is a symbolic link: not followed\n");

  std::vector<std::string> strings;
  EXPECT_FALSE(whatStrings(mods + "planted.tlm", strings));
  // The file does exist behind the link, so the false below comes from the link and not from a
  // missing file.
  writeFile(temp_ / "private/svc.ini", "Key,Value\n");
  std::vector<SvcIniEntry> entries;
  EXPECT_FALSE(readSvcIni(linkedMods + "svc.ini", entries));
  std::string text;
  EXPECT_FALSE(readPlainPath(mods + "planted.tlm", 100, text));
  // A blocking open of a FIFO waits for a writer, and there is none here, so a change that opened
  // it that way would hang the test.
  ASSERT_EQ(::mkfifo((mods + "fifo.tlm").c_str(), 0600), 0);
  EXPECT_FALSE(readPlainPath(mods + "fifo.tlm", 100, text));
}

// A file of another owner's hard-linked into prodbase/mods by the web account is named
// as such in the report, and nothing of it is read, by either way in.
TEST_F(ReportSourcesTest, AFileWithASecondNameAmongTheSourcesIsNotRead) {
  const std::string mods = (temp_ / "mods") + "/";
  writeFile(mods + "base.tlm", "@(#)base module R3\n");
  writeFile(temp_ / "private/secret.tlm", "@(#)root's secret\n");
  // Both names now belong to one regular file with a link count of 2. It passes the regular-file
  // filter and is listed, and only openSingleLinkFile turns it away.
  ASSERT_EQ(::link((temp_ / "private/secret.tlm").c_str(), (mods + "planted.tlm").c_str()), 0);
  EXPECT_EQ(print(ReportMode::kText, [&](ReportWriter& out) { printWhatStrings(out, mods, "*.tlm"); }),
            mods + "\nbase.tlm:\n\tbase module R3\nplanted.tlm:\n"
                   "\tis a file with more than one name (a hard link): not read\n");
  // whatStrings and readPlainPath open the file by its full path rather than through the folder's
  // descriptor, so the refusal is checked for them as well.
  std::vector<std::string> strings;
  EXPECT_FALSE(whatStrings(mods + "planted.tlm", strings));
  std::string text;
  EXPECT_FALSE(readPlainPath(mods + "planted.tlm", 100, text));
  EXPECT_TRUE(text.empty());
}

}  // namespace
}  // namespace kvttools
