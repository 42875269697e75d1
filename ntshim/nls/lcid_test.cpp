/*
 * Checks the locale table in both directions: from an id to its two names, and from a language
 * abbreviation back to an id. Forward lookups are compared with fixed rows, reverse ones with
 * fixed ids, and a round trip joins the two. It starts from the language because several ids may
 * share one: 0x0C01 gives AR_AA, which leads back to 0x0401.
 */
#include "ntshim/nls/lcid.h"

#include <gtest/gtest.h>

#include <string>

namespace ntshim {
namespace {

struct Known {
  unsigned lcid;
  const char* abbrev;
  const char* language;
};

TEST(LcidTest, KnownLocales) {
  const Known cases[] = {
      {0x0409, "ENU", "EN_US"}, {0x0809, "ENG", "EN_GB"}, {0x0407, "DEU", "DE_DE"},
      {0x0807, "DES", "DE_CH"}, {0x0C07, "DEA", "DE_AT"}, {0x040C, "FRA", "FR_FR"},
      {0x0C0C, "FRC", "FR_CA"}, {0x0411, "JPN", "JA_JP"}, {0x0412, "KOR", "KO_KR"},
      {0x0404, "CHT", "ZH_TW"}, {0x0804, "CHS", "ZH_CN"}, {0x0401, "ARA", "AR_AA"},
      {0x0C01, "ARE", "AR_AA"}, {0x040D, "HEB", "IW_IL"}, {0x0414, "NOR", "NO_NO"},
      {0x0814, "NON", "NO_NO"}, {0x0810, "ITS", "IT_CH"}, {0x0416, "PTB", "PT_BR"},
      {0x0C1A, "SRB", "SR_SP"}, {0x041F, "TRK", "TR_TR"},
  };
  for (const Known& k : cases) {
    // A missing language ends the test here; the id is printed in hex, so 0x0409 shows as 409.
    ASSERT_NE(languageForLcid(k.lcid), nullptr) << std::hex << k.lcid;
    EXPECT_STREQ(languageForLcid(k.lcid), k.language) << std::hex << k.lcid;
    EXPECT_STREQ(abbrevLangNameForLcid(k.lcid), k.abbrev) << std::hex << k.lcid;
  }
}

TEST(LcidTest, UnknownLocaleIds) {
  for (unsigned lcid : {0u, 0x0400u, 0x7FFFu, 0xFFFFFFFFu}) {
    EXPECT_EQ(languageForLcid(lcid), nullptr);
    EXPECT_EQ(abbrevLangNameForLcid(lcid), nullptr);
  }
  // A failed lookup must leave the caller's id alone: this 7 has to survive all three misses.
  unsigned lcid = 7;
  EXPECT_FALSE(lcidForLanguage("XX_XX", lcid));
  EXPECT_FALSE(lcidForLanguage("", lcid));
  // The trailing space must make this a miss, so names are neither trimmed nor matched by prefix.
  EXPECT_FALSE(lcidForLanguage("EN_US ", lcid));
  EXPECT_EQ(lcid, 7u);
}

// Every locale, product and terminal language the language table names has a locale id,
// and the id leads back to the same language.
TEST(LcidTest, EveryLanguageOfTheLanguageTableRoundTrips) {
  for (const char* lang :
       {"AR_AA", "BG_BG", "ZH_CN", "ZH_TW", "CS_CZ", "DA_DK", "DE_DE", "DE_CH", "EL_GR",
        "EN_US", "ES_ES", "FI_FI", "FR_FR", "FR_BE", "FR_CA", "FR_CH", "IW_IL", "HR_HR",
        "HU_HU", "IS_IS", "IT_IT", "IT_CH", "JA_JP", "KO_KR", "MK_MK", "NL_NL", "NL_BE",
        "NO_NO", "PL_PL", "PT_PT", "PT_BR", "RO_RO", "RU_RU", "SK_SK", "SL_SI", "SV_SE",
        "TH_TH", "TR_TR", "EN_GB"}) {
    // Zero is itself an unknown id, so a lookup that returned true without setting it would fail
    // the comparison below.
    unsigned lcid = 0;
    ASSERT_TRUE(lcidForLanguage(lang, lcid)) << lang;
    EXPECT_STREQ(languageForLcid(lcid), lang);
  }
}

TEST(LcidTest, ReverseLookupIgnoresCaseAndTakesTheFirstLocale) {
  // NO_NO belongs to both 0x0414 and 0x0814 and must give 0x0414.
  const std::pair<const char*, unsigned> cases[] = {
      {"en_us", 0x0409}, {"En_Gb", 0x0809}, {"AR_AA", 0x0401}, {"NO_NO", 0x0414},
      {"ES_ES", 0x040A}, {"iw_il", 0x040D}, {"ZH_TW", 0x0404}, {"ZH_CN", 0x0804}};
  for (const auto& [lang, expected] : cases) {
    unsigned lcid = 0;
    ASSERT_TRUE(lcidForLanguage(lang, lcid)) << lang;
    EXPECT_EQ(lcid, expected) << lang;
  }
}

}  // namespace
}  // namespace ntshim
