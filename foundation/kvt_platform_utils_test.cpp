/*
 * Checks the platform questions against a real environment: each test sets request variables,
 * registry values or marker files, calls the getters and compares their answers as text. A shared
 * fixture opens a test log before each test and afterwards clears the four request variables and
 * closes the log. Most cases sit in tables whose rows run in sequence within one test, so a row
 * must set or remove whatever an earlier row left behind. The language test depends on its order:
 * missing registry value first, then stored values, then the marker that overrides them.
 */
#include "foundation/kvt_platform_utils.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/kvt_converter.h"
#include "foundation/kvt_factory.h"
#include "foundation/kvt_message_test_log.h"
#include "foundation/kvt_trace.h"
#include "ntshim/eventlog/eventlog.h"
#include "ntshim/registry/registry.h"

namespace {

// Copies by length, not up to the first NUL, so a comparison sees every byte of the string.
std::string str(const KVTString& s) { return std::string(static_cast<const char*>(s), s.length()); }

// Null removes the variable while "" sets it to empty; the host and browser tables need both
// states.
void setOrUnset(const char* name, const char* value) {
  if (value != nullptr)
    setenv(name, value, 1);
  else
    unsetenv(name);
}

class PlatformUtilsTest : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so no test runs without its log.
  void SetUp() override { ASSERT_TRUE(kvtOpenTestLog(log_)); }
  void TearDown() override {
    // The environment belongs to the process, so a value left set would reach the next test.
    for (const char* v : {"HTTP_HOST", "SERVER_NAME", "SERVER_PORT", "HTTP_USER_AGENT"}) unsetenv(v);
    kvtCloseTestLog(log_);
  }
  // Opening the stream truncates an existing file, so a second call replaces the content; the
  // default creates an empty marker that counts by its presence alone. A failed open goes
  // unreported here.
  void marker(const char* name, const std::string& content = "") {
    std::ofstream(std::string("tessel/davirizu/cgi-bin/") + name) << content;
  }
  KvtTestLog log_;
};

TEST_F(PlatformUtilsTest, HostValue) {
  struct Case {
    const char* httpHost;
    const char* serverName;
    const char* serverPort;
    const char* result;
  };
  // The port is compared as text: "80" is dropped, but "080" is kept and gives "srv:080". An empty
  // HTTP_HOST counts as absent, so SERVER_NAME and 8080 give "srv:8080".
  const Case cases[] = {
      {"web.example:8443", "srv", "80", "web.example:8443"},
      {"web.example", "srv", "8080", "web.example"},
      {"10.1.2.3:81", "srv", "80", "10.1.2.3:81"},
      {"[::1]:8080", "srv", "80", "[::1]:8080"},
      {nullptr, "srv", "80", "srv"},
      {"", "srv", "8080", "srv:8080"},
      {nullptr, "srv", "", "srv"},
      {nullptr, "srv", "080", "srv:080"},
      {nullptr, "srv", nullptr, "srv"},
      // A Host header that is not a host with a port is not believed.
      {"evil.example/\"><script>", "srv", "80", "srv"},
      {"a.example:80x", "srv", "8080", "srv:8080"},
      {"a.example:123456", "srv", "80", "srv"},
      {"a b", "srv", "80", "srv"},
  };
  for (const auto& c : cases) {
    setOrUnset("HTTP_HOST", c.httpHost);
    setOrUnset("SERVER_NAME", c.serverName);
    setOrUnset("SERVER_PORT", c.serverPort);
    EXPECT_EQ(str(getKvtHostValue(nullptr)), c.result) << (c.httpHost ? c.httpHost : "(unset)");
  }
}

TEST_F(PlatformUtilsTest, BrowserPrefix) {
  struct Case {
    const char* agent;
    const char* locale;
    const char* markerFile;
    char result;
  };
  // The same Linux agent with RU_RU gives 'x' alone but '*' once "kvtcpwin" exists, and "kvtcpiso"
  // turns a Windows agent to 'x'. A missing or unfamiliar agent gives '*', and "ru_RU" shows that
  // the locale must match in case.
  const Case cases[] = {
      {"Mozilla/4.0 (compatible; Win95)", "RU_RU", nullptr, '*'},
      {"Mozilla/5.0 (X11; Linux)", "RU_RU", nullptr, 'x'},
      {"Mozilla/5.0 (X11; Linux)", "RU_RU", "kvtcpwin", '*'},
      {"Mozilla/5.0 (X11; Linux)", "DE_DE", nullptr, '*'},
      {"Mozilla/4.0 (Windows NT)", "PL_PL", "kvtcpiso", 'x'},
      {nullptr, "CS_CZ", nullptr, '*'},
      {"KX/7 thin client", "EL_GR", nullptr, '*'},
      {"Mozilla/5.0 (X11)", "ru_RU", nullptr, '*'},
  };
  for (const auto& c : cases) {
    setOrUnset("HTTP_USER_AGENT", c.agent);
    if (c.markerFile != nullptr) marker(c.markerFile);
    EXPECT_EQ(getBrowserCodPDirPrefix(c.locale), c.result)
        << (c.agent ? c.agent : "(unset)") << " " << c.locale;
    // A "kvtcpiso" left in place would turn the following CS_CZ row from '*' to 'x'.
    if (c.markerFile != nullptr) unlink((std::string("tessel/davirizu/cgi-bin/") + c.markerFile).c_str());
  }
}

TEST_F(PlatformUtilsTest, LocaleCodePages) {
  setenv("HTTP_USER_AGENT", "Mozilla/5.0 (X11; Linux)", 1);
  KVTString browser;
  EXPECT_EQ(str(getLocaleCodePages("RU_RU.CP1251", browser)), "CP1251");
  EXPECT_EQ(str(browser), "ISO-8859-5");
  // DE_DE is not one of the substituted locales, so even this agent keeps CP1252.
  EXPECT_EQ(str(getLocaleCodePages("DE_DE.CP1252", browser)), "CP1252");
  EXPECT_EQ(str(browser), "CP1252");
  setenv("HTTP_USER_AGENT", "Mozilla/4.0 (Windows NT)", 1);
  EXPECT_EQ(str(getLocaleCodePages("RU_RU.CP1251", browser)), "CP1251");
  EXPECT_EQ(str(browser), "CP1251");
}

TEST_F(PlatformUtilsTest, ConvertersOpenOnlyKnownCodeSets) {
  EXPECT_EQ(getCodeToJobConverter(), nullptr);
  EXPECT_EQ(getJobToCodeConverter(), nullptr);
  Converter* made[] = {getLatin1ToTargetConverter("CP1251"), getTargetToLatin1Converter("ISO-8859-2"),
                       getUCS2ToTargetConverter("WINDOWS-31J"), getTargetToUCS2Converter("GBK")};
  // The loop variable is a reference to the pointer, so the null that deleteConverter stores lands
  // in the array slot and can be checked.
  for (Converter*& c : made) {
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->isOpenFailed(), 0);
    KVTFactory::deleteConverter(c);
    EXPECT_EQ(c, nullptr);
  }
  // A code set named by a request that the system does not use is never opened.
  Converter* refused = getLatin1ToTargetConverter("UTF-7");
  // Refusal is reported through isOpenFailed on a real object, not by a null pointer, so the
  // caller still has to delete it.
  ASSERT_NE(refused, nullptr);
  EXPECT_EQ(refused->isOpenFailed(), 1);
  KVTFactory::deleteConverter(refused);
  EXPECT_TRUE(isKvtKnownCodeSet("UCS-2BE"));
  EXPECT_FALSE(isKvtKnownCodeSet("0"));
  EXPECT_EQ(str(getNonCgiCodePage()), "CP1252");
}

TEST_F(PlatformUtilsTest, LanguageFromRegistryAndOverride) {
  error_code_struct e;
  // No "InstallLcid": the error record names the key, the value and the code.
  KVTString id = getLangIdFromPlatform("*SYSVAL", e, KVTString());
  EXPECT_EQ(e.bytesAvailable, 271);
  EXPECT_EQ(std::string(e.messageId, 7), "KVT7501");
  EXPECT_STREQ(e.messageData,
               "Error in NT registry entry SOFTWARE\\Corvel\\Corvel Tessel Manager\\CurrentVersion"
               "\\InstallLcid.  RC=2");
  EXPECT_EQ(str(id), "ENU");

  struct Case {
    unsigned lcid;
    const char* id;
  };
  // 0x0407 and 0x0C07 differ only in the high byte and both give DEU, whereas 0x0810 has an id of
  // its own, ITS. 0x7FFF falls back to ENU.
  const Case cases[] = {{0x0407, "DEU"}, {0x0C07, "DEU"}, {0x0409, "ENU"}, {0x0809, "ENU"},
                        {0x0411, "JPN"}, {0x0810, "ITS"}, {0x7FFF, "ENU"}};
  for (const auto& c : cases) {
    ASSERT_EQ(ntshim::regSetDword(ntshim::kProductKey, "InstallLcid", c.lcid), ntshim::kRegOk);
    EXPECT_EQ(str(getLangIdFromPlatform("*SYSVAL", e, KVTString())), c.id) << c.lcid;
    EXPECT_EQ(e.bytesProvided, 1040);
    // The record still holds 271 from the failed lookup above, so zero here proves that a
    // successful call resets it.
    EXPECT_EQ(e.bytesAvailable, 0);
  }

  // The registry still holds 0x7FFF, which alone gives ENU, so FRA can only come from the marker,
  // with its blank and line end dropped and its letters raised. "de" comes back as the two-letter
  // "DE", and an empty marker overrides nothing.
  marker("kvtlang", " fra\n");
  EXPECT_EQ(str(getLangIdFromPlatform("*SYSVAL", e, KVTString())), "FRA");
  marker("kvtlang", "de");
  EXPECT_EQ(str(getLangIdFromPlatform("*SYSVAL", e, KVTString())), "DE");
  marker("kvtlang", "");
  EXPECT_EQ(str(getLangIdFromPlatform("*SYSVAL", e, KVTString())), "ENU");
}

TEST_F(PlatformUtilsTest, LanguageMappingErrorIsReported) {
  gIsTraceOn = 1;
  logLangIdMappingError("LANGMAPFAIL", "XYZ", "EN_US");
  std::vector<ntshim::EventRecord> records;
  ASSERT_EQ(ntshim::readEvents("kvtcgi", records), 0);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].eventId, 100u);
  EXPECT_EQ(records[0].inserts, (std::vector<std::string>{"unknown", "LANGMAPFAIL", "35200000"}));
  // Both texts are stored with their terminators: 3 + 1 for "XYZ" and 5 + 1 for "EN_US" make 10.
  // The expected string needs an explicit length because it contains NULs.
  EXPECT_EQ(zrbk_pFFDCInfo->failDataLen, 10);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(zrbk_pFFDCInfo->failData), 10),
            std::string("XYZ\0EN_US\0", 10));
  // The dump goes beside the pages' records, in their event-log folder.
  std::ifstream dump(log_.folder + "/unknown.dmp", std::ios::binary);
  EXPECT_TRUE(dump.good());
}

TEST_F(PlatformUtilsTest, RegistryReadsAndFixedValues) {
  ASSERT_EQ(ntshim::regSetString(ntshim::kProductKey, "Location", "/opt/tessel"), ntshim::kRegOk);
  unsigned char buffer[64] = {};
  unsigned long size = sizeof buffer;
  unsigned long type = 0;
  EXPECT_EQ(getNTRegKey(ntshim::kProductKey, "Location", buffer, &size, &type), 0);
  EXPECT_EQ(type, kKvtRegSz);
  EXPECT_STREQ(reinterpret_cast<char*>(buffer), "/opt/tessel");
  // The size is both input and output, so it is set again before each call. Four bytes cannot hold
  // the 11 characters of "/opt/tessel", hence 234.
  size = 4;
  EXPECT_EQ(getNTRegKey(ntshim::kProductKey, "Location", buffer, &size, &type), 234);
  size = sizeof buffer;
  EXPECT_EQ(getNTRegKey(ntshim::kProductKey, "Missing", buffer, &size, &type), 2);
  EXPECT_EQ(str(getShowLogonValue()), "NO");
  EXPECT_EQ(str(getPlatformValue()), "NT");
  KVTString text("a\r\nb");
  insertLineFeeds(text);
  EXPECT_EQ(str(text), "a\r\nb");
}

}  // namespace
