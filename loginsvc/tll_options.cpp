/*
 * Turns the start parameters into settings and a language abbreviation into a locale and LANG
 * pair. Parsing never fails: a parameter it cannot use is logged and passed over, and a timeout is
 * forced into range. The locale lookup is a single pass over a fixed table, independent of the
 * parsing, that falls back from an exact row to a related one and then to the default.
 */
#include "loginsvc/tll_options.h"

#include <cstdlib>

#include "loginsvc/tll_messages.h"
#include "loginsvc/tll_platform.h"

namespace tlld {

namespace {
// About 24 days: the longest wait poll() takes in milliseconds.
constexpr long long kMaxTimeoutSeconds = 2147483;
}  // namespace

TllOptions tllParseOptions(const std::vector<std::string>& args) {
  TllOptions o;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.empty() || (a[0] != '-' && a[0] != '/')) {
      tllLog(TLL7127, a.c_str());
      continue;
    }
    // Only the second character decides, so "-Debug" counts as -D; a lone "-" yields '\0' and is
    // logged as unknown.
    switch (a.size() > 1 ? a[1] : '\0') {
      case 'L':
      case 'l':
        o.logConnections = true;
        break;
      case 'D':
      case 'd':
        o.debug = true;
        break;
      case 'T':
      case 't':
        {
          // Read like atoi, but a value out of range is held at the range's end
          // instead of overflowing; a negative wait would mean "for ever" to poll().
          const long long t = std::strtoll(a.c_str() + 2, nullptr, 10);
          // No digits read as 0, and strtoll stops at its own limit on overflow, so a huge number
          // ends at 2147483 here; times 1000 that still fits an int.
          o.timeoutSeconds = t < 0 ? 0 : t > kMaxTimeoutSeconds ? kMaxTimeoutSeconds
                                                                 : static_cast<int>(t);
        }
        break;
      default:
        tllLog(TLL7126, a.c_str());
    }
  }
  // Logged after the loop, so it appears wherever -D stood among the parameters; the count
  // includes the service name.
  if (o.debug) tllLog(TLL7125, static_cast<int>(args.size()));
  return o;
}

namespace {

// The two values are kept apart because they can differ: ITS pairs IT_CH with IT_IT, and MKD pairs
// EN_US with MK_MK.
struct LocaleRow {
  const char* abbreviation;
  const char* locale;
  const char* lang;
};

// Searched in this order; the first exact match wins.
const LocaleRow kLocaleTable[] = {
    {"ARA", "EN_US", "EN_US"}, {"BGR", "EN_US", "EN_US"}, {"CHS", "ZH_CN", "ZH_CN"},
    {"CHT", "ZH_TW", "ZH_TW"}, {"CSY", "CS_CZ", "CS_CZ"}, {"DAN", "DA_DK", "DA_DK"},
    {"DEU", "DE_DE", "DE_DE"}, {"DES", "DE_CH", "DE_CH"}, {"ELL", "EL_GR", "EL_GR"},
    {"ENU", "EN_US", "EN_US"}, {"ENB", "EN_US", "EN_US"}, {"ESP", "ES_ES", "ES_ES"},
    {"EST", "EN_US", "EN_US"}, {"FAR", "EN_US", "EN_US"}, {"FIN", "FI_FI", "FI_FI"},
    {"FRA", "FR_FR", "FR_FR"}, {"FRB", "FR_BE", "FR_BE"}, {"FRC", "FR_CA", "FR_CA"},
    {"FRS", "FR_CH", "FR_CH"}, {"HEB", "EN_US", "EN_US"}, {"HRV", "EN_US", "EN_US"},
    {"HUN", "HU_HU", "HU_HU"}, {"ISL", "EN_US", "EN_US"}, {"ITA", "IT_IT", "IT_IT"},
    {"ITS", "IT_CH", "IT_IT"}, {"JPN", "JA_JP", "JA_JP"}, {"KOR", "KO_KR", "KO_KR"},
    {"LTH", "EN_US", "EN_US"}, {"LVA", "EN_US", "EN_US"}, {"MKD", "EN_US", "MK_MK"},
    {"NLD", "NL_NL", "NL_NL"}, {"NLB", "NL_BE", "NL_BE"}, {"NOR", "NO_NO", "NO_NO"},
    {"PLK", "PL_PL", "PL_PL"}, {"PTG", "PT_PT", "PT_PT"}, {"PTB", "PT_BR", "PT_BR"},
    {"ROM", "EN_US", "EN_US"}, {"RUS", "RU_RU", "RU_RU"}, {"SKY", "EN_US", "EN_US"},
    {"SLV", "EN_US", "EN_US"}, {"SQI", "EN_US", "EN_US"}, {"SRB", "EN_US", "EN_US"},
    {"SVE", "SV_SE", "SV_SE"}, {"THA", "EN_US", "EN_US"}, {"TRK", "TR_TR", "TR_TR"},
};

}  // namespace

LocaleChoice tllLocaleFor(const std::string& abbreviation) {
  LocaleChoice choice;
  bool provisional = false;
  for (const auto& row : kLocaleTable) {
    const std::string a = row.abbreviation;
    if (a == abbreviation) return {row.locale, row.lang};
    // The first row sharing two letters is only remembered, since an exact row may follow: NLB
    // meets NLD first but still returns NL_BE. Row order therefore matters for unknown
    // abbreviations: DEX gets DE_DE because DEU stands before DES.
    if (!provisional && abbreviation.size() >= 2 && a.compare(0, 2, abbreviation, 0, 2) == 0) {
      choice = {row.locale, row.lang};
      provisional = true;
    }
  }
  return choice;
}

}  // namespace tlld
