// The language table: ties the server's three-letter Windows language abbreviation
// ("DEU") to the product NLV (the message catalogue's language directory, "DE_DE"),
// the terminals' name of the language and the locale string "DE_DE.CP1252", whose
// text after the last point is the iconv name of its code set.
//
// KVTLang has only static members. The table (KVTLang::LangLocaleArray) is 45 rows of
// five pointers to constant texts and a row of null pointers. Rows are searched from
// the top and several lookups take the first match, so the order is part of the table.
// Every comparison is on bytes and case-sensitive.
//
// scripts/build-locales compiles the table's locales below the folder LOCPATH names (it
// reads them from kvt_lang.cpp), each in the folder localeFolder names; for a code page
// glibc lacks, the code set is the nearest superset it has (GBK for 1386, BIG5-HKSCS for
// 950, WINDOWS-31J for 943, CP949 for 1363, IBM874 for 874).
#ifndef KVT_FOUNDATION_KVT_LANG_H_
#define KVT_FOUNDATION_KVT_LANG_H_

#include <string>

#include "foundation/kvt_string.h"

class KVTLang {
 public:
  enum Column { kServerLangId = 0, kLangId = 1, kProductNLV = 2, kTerminalNLV = 3, kLocale = 4 };
  static constexpr int kRows = 45;

  static const char* const LangLocaleArray[kRows + 1][5];

  // Column 3 of the first row whose column 1 equals key; else rc -1 and "0".
  static KVTString getKvtNLVFromServer(const KVTString& key, int& rc);
  // Column 5 of the first row whose column 1 equals key; else rc -1 and "0".
  static KVTString getLocaleStringFromServer(const KVTString& key, int& rc);
  // Column 4 of the first row whose column 1 equals key; else "EN_US". rc is 0.
  static KVTString getTLNLVFromServer(const KVTString& key, int& rc);
  // Column 1 of every row whose column 2 equals key, joined; rc = their number.
  static KVTString getServerNLVFromLangId(const KVTString& key, int& rc);
  // Column 5 of the first row whose column 5 contains key; else rc -1 and "0".
  static KVTString getLocaleStringFromLangCountry(const KVTString& key, int& rc);

  // True when text is exactly one of the table's locale strings: the only values a
  // request may hand to setlocale or iconv.
  static bool isTableLocale(const KVTString& text);

  // The name setlocale is given for a table locale: its folder below LOCPATH, the locale
  // string with "@" in place of the point before the code set ("DE_DE@CP1252"). Given a
  // code set after a point, the C library checks it against the compiled locale's own,
  // which loads its list of converters: a cost to every request, though the folder holds
  // that code set anyway. The code set's name comes from the compiled locale
  // (nl_langinfo(CODESET)) either way.
  static std::string localeFolder(const KVTString& locale);

 private:
  KVTLang() = delete;
};

// The ISO code set that stands in for a Windows one for browsers that need it
// (CP1250 -> ISO-8859-2, CP1251 -> ISO-8859-5, CP1253 -> ISO-8859-7); else key.
KVTString getIsoSubstituteCodePage(const KVTString& codeSet);
// The table's server language id for a Windows abbreviation: an exact match, else the
// first row sharing the first two letters, else "ENU".
KVTString getServerLangIdFromAbbrev(const KVTString& abbreviation);
// The browser character-set name of a code set; rc -1 and "" when unknown.
KVTString getCharsetFromCodePage(const KVTString& codeSet, int& rc);
// The name a page's <meta charset> gives for text in codeSet: a label browsers
// decode exactly as iconv encodes that code set (CP949 is "EUC-KR", whose browser
// decoder is the Windows superset; IBM874 is "WINDOWS-874"); the code set itself
// when it has no other name.
KVTString getHtmlCharset(const KVTString& codeSet);

#endif  // KVT_FOUNDATION_KVT_LANG_H_
