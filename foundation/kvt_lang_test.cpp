/*
 * Pins down the language table and the lookups over it: the table's shape, the answers for hits
 * and misses, and the names given to iconv, setlocale and browsers. Most tests need nothing but
 * the table. The integrity test also needs the environment variable KVT_BINARY_DIR and the locales
 * built below it, and it changes the LOCPATH and locale of the whole process.
 */
#include "foundation/kvt_lang.h"

#include <gtest/gtest.h>
#include <iconv.h>
#include <langinfo.h>

#include <clocale>
#include <cstdlib>
#include <set>
#include <string>

namespace {

// One expected answer of a lookup that takes a key and sets rc.
struct Lookup {
  const char* key;
  const char* result;
  int rc;
};

// Turns a result into a std::string by its length, so that gtest compares the bytes and prints
// them on a failure.
std::string str(const KVTString& s) { return std::string(static_cast<const char*>(s), s.length()); }

// The compiler refuses more rows than kRows + 1, but a kRows raised without a new row still
// compiles and leaves a spare null row; the count here catches that.
TEST(KvtLang, TableShape) {
  int rows = 0;
  while (KVTLang::LangLocaleArray[rows][0] != nullptr) {
    EXPECT_STREQ(KVTLang::LangLocaleArray[rows][0], KVTLang::LangLocaleArray[rows][1]);
    ++rows;
  }
  EXPECT_EQ(rows, KVTLang::kRows);
  // rows now indexes the closing row, in which every column has to be null, not just the first
  // that the loops test.
  for (int c = 0; c < 5; ++c) EXPECT_EQ(KVTLang::LangLocaleArray[rows][c], nullptr);
}

TEST(KvtLang, ServerLookups) {
  // "deu" shows that case counts, and "MKD" that "EN_US" can be a real hit with rc 0.
  const Lookup nlv[] = {{"DEU", "DE_DE", 0}, {"XYZ", "0", -1}, {"deu", "0", -1},
                        {"MKD", "EN_US", 0}, {"ITS", "IT_CH", 0}, {"", "0", -1}};
  for (const auto& c : nlv) {
    // No lookup sets 99, so one that left rc untouched would fail the check below.
    int rc = 99;
    EXPECT_EQ(str(KVTLang::getKvtNLVFromServer(c.key, rc)), c.result) << c.key;
    EXPECT_EQ(rc, c.rc) << c.key;
  }
  // "XYZ" expects rc 0: this lookup falls back to "EN_US" without reporting a miss.
  const Lookup tl[] = {{"MKD", "MK_MK", 0}, {"XYZ", "EN_US", 0}, {"ITS", "IT_IT", 0}};
  for (const auto& c : tl) {
    int rc = 99;
    EXPECT_EQ(str(KVTLang::getTLNLVFromServer(c.key, rc)), c.result) << c.key;
    EXPECT_EQ(rc, c.rc) << c.key;
  }
  const Lookup loc[] = {{"ITS", "IT_IT.CP1252", 0}, {"HEB", "IW_IL.CP1255", 0},
                        {"JPN", "JA_JP.WINDOWS-31J", 0}, {"ZZZ", "0", -1}};
  for (const auto& c : loc) {
    int rc = 99;
    EXPECT_EQ(str(KVTLang::getLocaleStringFromServer(c.key, rc)), c.result) << c.key;
    EXPECT_EQ(rc, c.rc) << c.key;
  }
}

TEST(KvtLang, LangIdAndLangCountry) {
  int rc = 99;
  EXPECT_EQ(str(KVTLang::getServerNLVFromLangId("ENB", rc)), "ENB");
  // The number of rows joined, not an error code.
  EXPECT_EQ(rc, 1);
  EXPECT_EQ(str(KVTLang::getServerNLVFromLangId("QQQ", rc)), "");
  EXPECT_EQ(rc, 0);
  // The empty key expects the table's first row, so a new row put on top changes this answer.
  const Lookup lc[] = {{"EN_US", "EN_US.CP1252", 0}, {"IT_IT", "IT_IT.CP1252", 0},
                       {"RU_RU", "RU_RU.CP1251", 0}, {"", "AR_AA.CP1256", 0},
                       {"XX_XX", "0", -1}};
  for (const auto& c : lc) {
    rc = 99;
    EXPECT_EQ(str(KVTLang::getLocaleStringFromLangCountry(c.key, rc)), c.result) << c.key;
    EXPECT_EQ(rc, c.rc) << c.key;
  }
}

TEST(KvtLang, AbbreviationsAndCodePageTables) {
  // "DEA" and "ENZ" match on two letters and get the upper row of their pair; "ZHH" and the empty
  // text match nothing and fall back to "ENU"; "ENB" must win over the "ENU" row above it.
  const std::pair<const char*, const char*> abbrev[] = {
      {"DEU", "DEU"}, {"DEA", "DEU"}, {"ENZ", "ENU"}, {"ZHH", "ENU"}, {"ENB", "ENB"}, {"", "ENU"}};
  for (const auto& [in, out] : abbrev) EXPECT_EQ(str(getServerLangIdFromAbbrev(in)), out) << in;

  EXPECT_EQ(str(getIsoSubstituteCodePage("CP1252")), "CP1252");
  EXPECT_EQ(str(getIsoSubstituteCodePage("CP1251")), "ISO-8859-5");
  EXPECT_EQ(str(getIsoSubstituteCodePage("CP1250")), "ISO-8859-2");
  EXPECT_EQ(str(getIsoSubstituteCodePage("CP1253")), "ISO-8859-7");
  int rc = 99;
  EXPECT_EQ(str(getCharsetFromCodePage("CP1252", rc)), "WINDOWS-1252");
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(str(getCharsetFromCodePage("WINDOWS-31J", rc)), "SHIFT_JIS");
  EXPECT_EQ(str(getCharsetFromCodePage("NOPE", rc)), "");
  EXPECT_EQ(rc, -1);
}

TEST(KvtLang, OnlyTableLocalesAreAccepted) {
  EXPECT_TRUE(KVTLang::isTableLocale("DE_DE.CP1252"));
  EXPECT_FALSE(KVTLang::isTableLocale("DE_DE"));
  EXPECT_FALSE(KVTLang::isTableLocale("../../etc/x"));
  EXPECT_FALSE(KVTLang::isTableLocale("0"));
}

// Every code set of the table (and of the substitute table) opens in iconv, and every
// locale loads, by its folder's name, from the locales built for the tests, with the
// table's code set.
TEST(KvtLangIntegrity, CodeSetsOpenAndLocalesLoad) {
  const char* binary = std::getenv("KVT_BINARY_DIR");
  ASSERT_NE(binary, nullptr);
  const std::string locpath = std::string(binary) + "/locale";
  // Set before the first setlocale below, because glibc looks in this folder when it loads a
  // locale.
  ASSERT_EQ(setenv("LOCPATH", locpath.c_str(), 1), 0);
  for (int r = 0; KVTLang::LangLocaleArray[r][0] != nullptr; ++r) {
    const std::string locale = KVTLang::LangLocaleArray[r][KVTLang::kLocale];
    const std::string codeSet = locale.substr(locale.rfind('.') + 1);
    // iconv_open takes the target first, so this opens the conversions into the table's code set.
    for (const char* other : {"UCS-2BE", "CP1252"}) {
      iconv_t cd = iconv_open(codeSet.c_str(), other);
      EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1)) << codeSet;
      // iconv_open reports failure as -1, not null, and EXPECT_NE lets the test go on, so only a
      // descriptor that opened is closed.
      if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
    }
    const std::string iso = str(getIsoSubstituteCodePage(codeSet.c_str()));
    // From the table's code set into its substitute, such as CP1250 to ISO-8859-2; without a
    // substitute both names are the same.
    iconv_t cd = iconv_open(iso.c_str(), codeSet.c_str());
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1)) << iso;
    if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
    const std::string folder = KVTLang::localeFolder(locale.c_str());
    EXPECT_EQ(folder, locale.substr(0, locale.rfind('.')) + "@" + codeSet);
    // ASSERT, since after a failed setlocale the code set read below would be that of the locale
    // before it.
    ASSERT_NE(std::setlocale(LC_CTYPE, folder.c_str()), nullptr) << folder << " under " << locpath;
    EXPECT_STREQ(nl_langinfo(CODESET), codeSet.c_str()) << folder;
  }
  // The locale belongs to the process, so later tests would otherwise run under the table's last
  // one.
  std::setlocale(LC_ALL, "C");
}

}  // namespace

// Every code set a page can go out in (each table locale's own, and the ISO one
// that stands in for it) gets a character-set name that browsers decode as those
// bytes: the WHATWG encoding labels, in upper case.
TEST(KvtLang, EveryPageCodeSetHasABrowserCharsetName) {
  const std::set<std::string> browserLabels = {
      "WINDOWS-1250", "WINDOWS-1251", "WINDOWS-1252", "WINDOWS-1253", "WINDOWS-1254",
      "WINDOWS-1255", "WINDOWS-1256", "WINDOWS-874",  "ISO-8859-2",   "ISO-8859-5",
      "ISO-8859-7",   "SHIFT_JIS",    "EUC-KR",       "GBK",          "BIG5"};
  for (int r = 0; KVTLang::LangLocaleArray[r][0] != nullptr; ++r) {
    const std::string locale = KVTLang::LangLocaleArray[r][KVTLang::kLocale];
    const KVTString own(locale.substr(locale.rfind('.') + 1).c_str());
    // Without a substitute the same code set is merely checked twice.
    for (const KVTString& codeSet : {own, getIsoSubstituteCodePage(own)})
      EXPECT_TRUE(browserLabels.count(str(getHtmlCharset(codeSet))) == 1)
          << locale << " -> " << str(getHtmlCharset(codeSet));
  }
  EXPECT_EQ(str(getHtmlCharset("UTF-8")), "UTF-8");
}
