// Windows locale ids on Linux: the map from a locale id (the registry's "InstallLcid",
// e.g. 1033 = 0x0409) to what the programs derive from it on Windows.
//
// Two names per locale id:
// - the language abbreviation of this system ("EN_US", "DE_CH", "AR_AA", "IW_IL",
//   "NO_NO" ...), the spelling the language table and the catalogue folders use;
// - the three-letter abbreviated language name Windows gives for the locale ("ENU",
//   "DES", "DEA", "ENG" ...), which the language table and tlld's locale table are
//   searched with (exactly, or by its first two letters).
// The table is static data; the returned pointers stay valid for the program's life.
#pragma once

#include <string>

namespace ntshim {

// "EN_US" for 0x0409; nullptr when the locale id is not known.
const char* languageForLcid(unsigned lcid);
// The locale id of a language abbreviation (compared without regard to case; the first
// locale of the language when several share it, e.g. 0x0401 for "AR_AA").
bool lcidForLanguage(const std::string& abbrev, unsigned& lcid);
// "ENU" for 0x0409, "DEA" for 0x0C07; nullptr when the locale id is not known.
const char* abbrevLangNameForLcid(unsigned lcid);

}  // namespace ntshim
