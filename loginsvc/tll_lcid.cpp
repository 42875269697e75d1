/*
 * Looks up an LCID's abbreviated language name as a string.
 */
#include <string>

#include "loginsvc/tll_service.h"
#include "ntshim/nls/lcid.h"

namespace tlld {

std::string languageAbbreviation(unsigned lcid) {
  const char* name = ntshim::abbrevLangNameForLcid(lcid);
  // A std::string must not be built from null.
  return name != nullptr ? name : "";
}

}  // namespace tlld
