// The service's start-up settings: the switches -D, -L and -T<seconds>, and the map
// from the server's language abbreviation to the locale and LANG value it announces.
// Both are decided once at start-up and only read afterwards.
#pragma once

#include <string>
#include <vector>

namespace tlld {

struct TllOptions {
  bool debug = false;          // -D: log the informational start-up and sign-on steps
  bool logConnections = false; // -L: log each connection's requests and replies
  int timeoutSeconds = 20;     // -T<seconds>: how long a wait for a request may last
};

// Reads the start parameters (args[0] is the service name). Unknown switches and
// parameters without "-" or "/" are logged and skipped.
TllOptions tllParseOptions(const std::vector<std::string>& args);

struct LocaleChoice {
  std::string locale = "EN_US";
  std::string lang = "EN_US";
};

// The locale and LANG for a three-letter Windows language abbreviation: the exact
// row, else the first row sharing the first two letters, else EN_US.
LocaleChoice tllLocaleFor(const std::string& abbreviation);

}  // namespace tlld
