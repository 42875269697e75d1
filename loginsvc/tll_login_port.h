// tlld's port, as the service takes it and as the service report looks for its
// connections: the environment variable KVT_TLLD_PORT when it is set and not empty,
// else 256. A value that is set must be a port number; any other is refused, never
// taken as another port (tlld does not start with it, and the report says so), so the
// two never disagree on which port is tlld's.
#pragma once

#include <optional>

namespace tlld {

inline constexpr const char* kLoginPortVariable = "KVT_TLLD_PORT";
inline constexpr int kDefaultLoginPort = 256;

// A port number as a person or a program writes it: 1..65535 in digits and nothing
// else (no sign, no blank, no second number after the first, nothing that would wrap).
inline std::optional<int> portNumber(const char* text) {
  if (text == nullptr || *text == '\0') return std::nullopt;
  int value = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9' || p - text >= 5) return std::nullopt;
    value = value * 10 + (*p - '0');
  }
  if (value < 1 || value > 65535) return std::nullopt;
  return value;
}

// tlld's port for the value of KVT_TLLD_PORT (nullptr when it is not set): the default
// when unset or empty, none when the value is no port number.
inline std::optional<int> loginPort(const char* value) {
  if (value == nullptr || *value == '\0') return kDefaultLoginPort;
  return portNumber(value);
}

}  // namespace tlld
