// The language table and its lookups.
#include "foundation/kvt_lang.h"

#include <cstring>
#include <string>

#include "foundation/kvt_trace.h"

// Columns: server language id, language id, product NLV, terminal NLV, locale string.
// scripts/build-locales reads the locale strings from this table.
const char* const KVTLang::LangLocaleArray[KVTLang::kRows + 1][5] = {
    {"ARA", "ARA", "EN_US", "EN_US", "AR_AA.CP1256"},
    {"BGR", "BGR", "EN_US", "EN_US", "BG_BG.CP1251"},
    {"CHS", "CHS", "ZH_CN", "ZH_CN", "ZH_CN.GBK"},
    {"CHT", "CHT", "ZH_TW", "ZH_TW", "ZH_TW.BIG5-HKSCS"},
    {"CSY", "CSY", "CS_CZ", "CS_CZ", "CS_CZ.CP1250"},
    {"DAN", "DAN", "DA_DK", "DA_DK", "DA_DK.CP1252"},
    {"DEU", "DEU", "DE_DE", "DE_DE", "DE_DE.CP1252"},
    {"DES", "DES", "DE_CH", "DE_CH", "DE_CH.CP1252"},
    {"ELL", "ELL", "EL_GR", "EL_GR", "EL_GR.CP1253"},
    {"ENU", "ENU", "EN_US", "EN_US", "EN_US.CP1252"},
    {"ENB", "ENB", "EN_US", "EN_US", "EN_US.CP1252"},
    {"ESP", "ESP", "ES_ES", "ES_ES", "ES_ES.CP1252"},
    {"EST", "EST", "EN_US", "EN_US", "EN_US.CP1252"},
    {"FAR", "FAR", "EN_US", "EN_US", "EN_US.CP1252"},
    {"FIN", "FIN", "FI_FI", "FI_FI", "FI_FI.CP1252"},
    {"FRA", "FRA", "FR_FR", "FR_FR", "FR_FR.CP1252"},
    {"FRB", "FRB", "FR_BE", "FR_BE", "FR_BE.CP1252"},
    {"FRC", "FRC", "FR_CA", "FR_CA", "FR_CA.CP1252"},
    {"FRS", "FRS", "FR_CH", "FR_CH", "FR_CH.CP1252"},
    {"HEB", "HEB", "EN_US", "EN_US", "IW_IL.CP1255"},
    {"HRV", "HRV", "EN_US", "EN_US", "HR_HR.CP1250"},
    {"HUN", "HUN", "HU_HU", "HU_HU", "HU_HU.CP1250"},
    {"ISL", "ISL", "EN_US", "EN_US", "IS_IS.CP1252"},
    {"ITA", "ITA", "IT_IT", "IT_IT", "IT_IT.CP1252"},
    {"ITS", "ITS", "IT_CH", "IT_IT", "IT_IT.CP1252"},
    {"JPN", "JPN", "JA_JP", "JA_JP", "JA_JP.WINDOWS-31J"},
    {"KOR", "KOR", "KO_KR", "KO_KR", "KO_KR.CP949"},
    {"LTH", "LTH", "EN_US", "EN_US", "EN_US.CP1252"},
    {"LVA", "LVA", "EN_US", "EN_US", "EN_US.CP1252"},
    {"MKD", "MKD", "EN_US", "MK_MK", "MK_MK.CP1251"},
    {"NLD", "NLD", "NL_NL", "NL_NL", "NL_NL.CP1252"},
    {"NLB", "NLB", "NL_BE", "NL_BE", "NL_BE.CP1252"},
    {"NOR", "NOR", "NO_NO", "NO_NO", "NO_NO.CP1252"},
    {"PLK", "PLK", "PL_PL", "PL_PL", "PL_PL.CP1250"},
    {"PTG", "PTG", "PT_PT", "PT_PT", "PT_PT.CP1252"},
    {"PTB", "PTB", "PT_BR", "PT_BR", "PT_BR.CP1252"},
    {"ROM", "ROM", "EN_US", "EN_US", "RO_RO.CP1250"},
    {"RUS", "RUS", "RU_RU", "RU_RU", "RU_RU.CP1251"},
    {"SKY", "SKY", "EN_US", "EN_US", "SK_SK.CP1250"},
    {"SLV", "SLV", "EN_US", "EN_US", "SL_SI.CP1250"},
    {"SQI", "SQI", "EN_US", "EN_US", "EN_US.CP1252"},
    {"SRB", "SRB", "EN_US", "EN_US", "RU_RU.CP1251"},
    {"SVE", "SVE", "SV_SE", "SV_SE", "SV_SE.CP1252"},
    {"THA", "THA", "EN_US", "EN_US", "TH_TH.IBM874"},
    {"TRK", "TRK", "TR_TR", "TR_TR", "TR_TR.CP1254"},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

namespace {

// Windows code sets and the ISO ones that stand in for them.
const char* const isoSubstituteTable[][2] = {
    {"CP1250", "ISO-8859-2"},
    {"CP1251", "ISO-8859-5"},
    {"CP1253", "ISO-8859-7"},
    {nullptr, nullptr},
};

// Code sets (iconv names) and the character-set names browsers are told.
const char* const charsetTable[][2] = {
    {"ISO-8859-1", "ISO-8859-1"},   // 819
    {"ISO-8859-2", "ISO-8859-2"},   // 912
    {"ISO-8859-5", "ISO-8859-5"},   // 915
    {"ISO-8859-7", "ISO-8859-7"},   // 813
    {"ISO-8859-9", "ISO-8859-9"},   // 920
    {"WINDOWS-31J", "SHIFT_JIS"},   // 932
    {"CP949", "ISO-2022-KR"},       // 949
    {"GB2312", "GB2312"},           // 1381
    {"GBK", "GB2312"},              // 936
    {"BIG5-HKSCS", "BIG5"},         // 950
    {"CP1250", "WINDOWS-1250"},
    {"CP1251", "WINDOWS-1251"},
    {"CP1252", "WINDOWS-1252"},
    {"CP1253", "WINDOWS-1253"},
    {"CP1254", "WINDOWS-1254"},
    {nullptr, nullptr},
};

// Code sets whose browser name differs from the iconv name. The browser
// character-set table above keeps its own answers; this one names what the bytes
// really are, for a page that states its own character set.
const char* const htmlCharsetTable[][2] = {
    {"CP949", "EUC-KR"},         {"WINDOWS-31J", "SHIFT_JIS"}, {"BIG5-HKSCS", "BIG5"},
    {"IBM874", "WINDOWS-874"},   {"CP1250", "WINDOWS-1250"},   {"CP1251", "WINDOWS-1251"},
    {"CP1252", "WINDOWS-1252"},  {"CP1253", "WINDOWS-1253"},   {"CP1254", "WINDOWS-1254"},
    {"CP1255", "WINDOWS-1255"},  {"CP1256", "WINDOWS-1256"},   {nullptr, nullptr},
};

// Lengths are compared before the bytes, so a key that only starts with text fails, and memcmp
// makes "deu" differ from "DEU". text must not be null, since strlen reads it: the loops over the
// tables test the first column for null before they call this.
bool equals(const KVTString& key, const char* text) {
  const std::size_t n = std::strlen(text);
  return key.length() == n && std::memcmp(static_cast<const char*>(key), text, n) == 0;
}

// The first row whose column equals key, or -1.
int firstRow(KVTLang::Column column, const KVTString& key) {
  // The row of null pointers ends the walk. It must stay last in the table, as no loop here counts
  // up to kRows.
  for (int r = 0; KVTLang::LangLocaleArray[r][0] != nullptr; ++r)
    if (equals(key, KVTLang::LangLocaleArray[r][column])) return r;
  return -1;
}

}  // namespace

// A result of "EN_US" is not a sign of a miss: "MKD" has a row and gives "EN_US" with rc 0, while
// "XYZ" gives the text "0" with rc -1. The row number is tested before it is used, because -1
// would index in front of the table.
KVTString KVTLang::getKvtNLVFromServer(const KVTString& key, int& rc) {
  KVT_TRACE_FUNCTION(0x4D00);
  const int r = firstRow(kServerLangId, key);
  rc = r < 0 ? -1 : 0;
  return KVTString(r < 0 ? "0" : LangLocaleArray[r][kProductNLV]);
}

// The locale can name another language than the product NLV of the same row: "HEB" gives
// "IW_IL.CP1255" here but "EN_US" from getKvtNLVFromServer. The "0" of a miss is no locale of the
// table, so isTableLocale turns it down.
KVTString KVTLang::getLocaleStringFromServer(const KVTString& key, int& rc) {
  KVT_TRACE_FUNCTION(0x4D01);
  const int r = firstRow(kServerLangId, key);
  rc = r < 0 ? -1 : 0;
  return KVTString(r < 0 ? "0" : LangLocaleArray[r][kLocale]);
}

// Unlike the two lookups above, a miss is no error here: an unknown key gets the same answer and
// rc as "ENU", so a caller cannot tell the two apart. "ITS" gives "IT_IT", where its product NLV
// is "IT_CH".
KVTString KVTLang::getTLNLVFromServer(const KVTString& key, int& rc) {
  KVT_TRACE_FUNCTION(0x4D02);
  const int r = firstRow(kServerLangId, key);
  rc = 0;
  return KVTString(r < 0 ? "EN_US" : LangLocaleArray[r][kTerminalNLV]);
}

// rc is a count here, not a status: 0 means that nothing matched and the result is empty. The ids
// are joined with no separator, which can be split again because each has three letters. With the
// present rows no language id occurs twice, so rc is 0 or 1.
KVTString KVTLang::getServerNLVFromLangId(const KVTString& key, int& rc) {
  KVT_TRACE_FUNCTION(0x4D03);
  rc = 0;
  KVTString result;
  for (int r = 0; LangLocaleArray[r][0] != nullptr; ++r) {
    if (equals(key, LangLocaleArray[r][kLangId])) {
      ++rc;
      result += LangLocaleArray[r][kServerLangId];
    }
  }
  return result;
}

// The key may stand anywhere in the locale string, the code set included, and the topmost row
// wins: "RU_RU" finds the row of "RUS" before that of "SRB", and "CP1252" gives "DA_DK.CP1252",
// the first row with that code set. An empty key is contained in every string, so it gives the
// first row, "AR_AA.CP1256", with rc 0.
KVTString KVTLang::getLocaleStringFromLangCountry(const KVTString& key, int& rc) {
  KVT_TRACE_FUNCTION(0x4D04);
  const std::string needle(static_cast<const char*>(key), key.length());
  for (int r = 0; LangLocaleArray[r][0] != nullptr; ++r) {
    if (std::string(LangLocaleArray[r][kLocale]).find(needle) != std::string::npos) {
      rc = 0;
      return KVTString(LangLocaleArray[r][kLocale]);
    }
  }
  rc = -1;
  return KVTString("0");
}

// The whole string has to match, so "DE_DE" without its code set is refused, though
// getLocaleStringFromLangCountry finds a row for it.
bool KVTLang::isTableLocale(const KVTString& text) { return firstRow(kLocale, text) >= 0; }

// Only the last point is replaced, so "JA_JP.WINDOWS-31J" becomes "JA_JP@WINDOWS-31J"; a text
// without a point comes back as it is. The table is not consulted: isTableLocale is the check for
// that.
std::string KVTLang::localeFolder(const KVTString& locale) {
  std::string folder(static_cast<const char*>(locale), locale.length());
  const std::size_t point = folder.rfind('.');
  if (point != std::string::npos) folder[point] = '@';
  return folder;
}

// There is no rc: "CP1252" comes back unchanged because it has no substitute, and so does a name
// the table has never heard of.
KVTString getIsoSubstituteCodePage(const KVTString& codeSet) {
  KVT_TRACE_FUNCTION(0x4D06);
  for (int i = 0; isoSubstituteTable[i][0] != nullptr; ++i)
    if (equals(codeSet, isoSubstituteTable[i][0])) return KVTString(isoSubstituteTable[i][1]);
  return codeSet;
}

// One pass serves both kinds of match. An exact match returns at once, even after a partial one
// was noted: for "ENB" the row "ENU" is noted first, then the next row matches fully and wins.
// "DEA" has no row of its own and gets "DEU", which stands above "DES".
KVTString getServerLangIdFromAbbrev(const KVTString& abbreviation) {
  KVT_TRACE_FUNCTION(0x4D07);
  const char* result = "ENU";
  bool partial = false;
  const char* a = static_cast<const char*>(abbreviation);
  for (int r = 0; KVTLang::LangLocaleArray[r][0] != nullptr; ++r) {
    const char* id = KVTLang::LangLocaleArray[r][KVTLang::kServerLangId];
    if (equals(abbreviation, id)) return KVTString(id);
    // Only the first partial match is kept; without the flag "DEA" would end on "DES", the last
    // row with "DE". The length is tested before strncmp reads two characters, so an empty or
    // one-letter abbreviation keeps "ENU".
    if (!partial && abbreviation.length() >= 2 && std::strncmp(id, a, 2) == 0) {
      result = id;
      partial = true;
    }
  }
  return KVTString(result);
}

// A miss gives an empty string, not the "0" of the locale lookups. Some code sets of the language
// table do miss: CP1255, CP1256 and IBM874 have no entry in charsetTable, so the locales of "HEB",
// "ARA" and "THA" end with rc -1.
KVTString getCharsetFromCodePage(const KVTString& codeSet, int& rc) {
  KVT_TRACE_FUNCTION(0x4D05);
  for (int i = 0; charsetTable[i][0] != nullptr; ++i) {
    if (equals(codeSet, charsetTable[i][0])) {
      rc = 0;
      return KVTString(charsetTable[i][1]);
    }
  }
  rc = -1;
  return KVTString();
}

// The answers differ from getCharsetFromCodePage for some code sets: CP949 is "EUC-KR" here and
// "ISO-2022-KR" there, and GBK, which has no entry here, keeps its name where the other says
// "GB2312". A code set without an entry is passed on unchecked, so a new one whose iconv name
// browsers do not know needs a row.
KVTString getHtmlCharset(const KVTString& codeSet) {
  for (int i = 0; htmlCharsetTable[i][0] != nullptr; ++i)
    if (equals(codeSet, htmlCharsetTable[i][0])) return KVTString(htmlCharsetTable[i][1]);
  return codeSet;
}
