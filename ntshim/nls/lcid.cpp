/*
 * Translates Windows locale ids into two kinds of language abbreviation, and a language
 * abbreviation back into a locale id. All lookups walk one constant table from the top. No locale
 * id occurs twice in it, but a language may, so going from id to language and back can end at
 * another id: 0x0C0A gives ES_ES, which gives 0x040A.
 */
#include "ntshim/nls/lcid.h"

#include <strings.h>


namespace ntshim {
namespace {

// The strings are literals, so pointers handed out from a row stay valid for the whole run and are
// not to be freed.
struct LcidRow {
  unsigned lcid;
  const char* abbrevLangName;  // Windows' three letters
  const char* language;        // this system's abbreviation
};

// Public Windows locale ids. Where one language of the system covers several locales
// (Arabic, Norwegian, Spanish sort orders) the first row is the one lcidForLanguage gives.
constexpr LcidRow kRows[] = {
    {0x0401, "ARA", "AR_AA"},  // Arabic (Saudi Arabia)
    {0x0C01, "ARE", "AR_AA"},  // Arabic (Egypt)
    {0x3801, "ARU", "AR_AA"},  // Arabic (U.A.E.)
    {0x0402, "BGR", "BG_BG"},
    {0x0403, "CAT", "CA_ES"},
    {0x0804, "CHS", "ZH_CN"},
    {0x0404, "CHT", "ZH_TW"},
    {0x0C04, "ZHH", "ZH_HK"},
    {0x1004, "ZHI", "ZH_SG"},
    {0x0405, "CSY", "CS_CZ"},
    {0x0406, "DAN", "DA_DK"},
    {0x0407, "DEU", "DE_DE"},
    {0x0807, "DES", "DE_CH"},
    {0x0C07, "DEA", "DE_AT"},
    {0x1007, "DEL", "DE_LU"},
    {0x0408, "ELL", "EL_GR"},
    {0x0409, "ENU", "EN_US"},
    {0x0809, "ENG", "EN_GB"},
    {0x0C09, "ENA", "EN_AU"},
    {0x1009, "ENC", "EN_CA"},
    {0x1409, "ENZ", "EN_NZ"},
    {0x1809, "ENI", "EN_IE"},
    {0x1C09, "ENS", "EN_ZA"},
    {0x040A, "ESP", "ES_ES"},  // traditional sort
    {0x0C0A, "ESN", "ES_ES"},  // modern sort
    {0x080A, "ESM", "ES_MX"},
    {0x0425, "ETI", "ET_EE"},
    {0x0429, "FAR", "FA_IR"},
    {0x040B, "FIN", "FI_FI"},
    {0x040C, "FRA", "FR_FR"},
    {0x080C, "FRB", "FR_BE"},
    {0x0C0C, "FRC", "FR_CA"},
    {0x100C, "FRS", "FR_CH"},
    {0x140C, "FRL", "FR_LU"},
    {0x040D, "HEB", "IW_IL"},
    {0x041A, "HRV", "HR_HR"},
    {0x040E, "HUN", "HU_HU"},
    {0x040F, "ISL", "IS_IS"},
    {0x0410, "ITA", "IT_IT"},
    {0x0810, "ITS", "IT_CH"},
    {0x0411, "JPN", "JA_JP"},
    {0x0412, "KOR", "KO_KR"},
    {0x0427, "LTH", "LT_LT"},
    {0x0426, "LVI", "LV_LV"},
    {0x042F, "MKI", "MK_MK"},
    {0x0413, "NLD", "NL_NL"},
    {0x0813, "NLB", "NL_BE"},
    {0x0414, "NOR", "NO_NO"},  // Bokmal
    {0x0814, "NON", "NO_NO"},  // Nynorsk
    {0x0415, "PLK", "PL_PL"},
    {0x0816, "PTG", "PT_PT"},
    {0x0416, "PTB", "PT_BR"},
    {0x0418, "ROM", "RO_RO"},
    {0x0419, "RUS", "RU_RU"},
    {0x041B, "SKY", "SK_SK"},
    {0x0424, "SLV", "SL_SI"},
    {0x041C, "SQI", "SQ_AL"},
    {0x0C1A, "SRB", "SR_SP"},  // Serbian, Cyrillic
    {0x081A, "SRL", "SH_SP"},  // Serbian, Latin
    {0x041D, "SVE", "SV_SE"},
    {0x081D, "SVF", "SV_FI"},
    {0x041E, "THA", "TH_TH"},
    {0x041F, "TRK", "TR_TR"},
    {0x0422, "UKR", "UK_UA"},
    {0x0423, "BEL", "BE_BY"},
};

// Compares the full id, sublanguage bits included: 0x0409 does not stand in for an unlisted
// English locale.
const LcidRow* rowFor(unsigned lcid) {
  for (const LcidRow& r : kRows) {
    if (r.lcid == lcid) return &r;
  }
  return nullptr;
}

}  // namespace

// Returns null for an id outside the table, so test the result before making a std::string of it.
const char* languageForLcid(unsigned lcid) {
  const LcidRow* r = rowFor(lcid);
  return r ? r->language : nullptr;
}

const char* abbrevLangNameForLcid(unsigned lcid) {
  const LcidRow* r = rowFor(lcid);
  return r ? r->abbrevLangName : nullptr;
}

// The order of kRows decides here: "AR_AA" gives 0x0401, the first of its three rows, so a new row
// for a language already listed belongs below the preferred one. Case is ignored, and lcid keeps
// its old value when nothing matches.
bool lcidForLanguage(const std::string& abbrev, unsigned& lcid) {
  for (const LcidRow& r : kRows) {
    if (::strcasecmp(r.language, abbrev.c_str()) == 0) {
      lcid = r.lcid;
      return true;
    }
  }
  return false;
}

}  // namespace ntshim
