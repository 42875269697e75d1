#include <string>

#include "loginsvc/tll_service.h"

namespace tlld {

std::string languageAbbreviation(unsigned lcid) {
  struct Row {
    unsigned lcid;
    const char* abbreviation;
  };
  static const Row kRows[] = {
      {0x0409, "ENU"}, {0x0809, "ENB"}, {0x0407, "DEU"}, {0x0807, "DES"}, {0x040C, "FRA"},
      {0x080C, "FRB"}, {0x0C0C, "FRC"}, {0x100C, "FRS"}, {0x0410, "ITA"}, {0x0810, "ITS"},
      {0x040A, "ESP"}, {0x0C0A, "ESP"}, {0x0411, "JPN"}, {0x0412, "KOR"}, {0x0804, "CHS"},
      {0x0404, "CHT"}, {0x0405, "CSY"}, {0x0406, "DAN"}, {0x0408, "ELL"}, {0x040B, "FIN"},
      {0x040E, "HUN"}, {0x0413, "NLD"}, {0x0813, "NLB"}, {0x0414, "NOR"}, {0x0415, "PLK"},
      {0x0816, "PTG"}, {0x0416, "PTB"}, {0x0419, "RUS"}, {0x041D, "SVE"}, {0x041F, "TRK"},
      {0x042F, "MKD"},
  };
  for (const auto& r : kRows)
    if (r.lcid == lcid) return r.abbreviation;
  return "";
}

}  // namespace tlld
