#include "foundation/kvt_name_rules.h"

#include <arpa/inet.h>
#include <strings.h>

#include <cstring>
#include <string>
#include <string_view>

#include "ntshim/door/tree_access.h"

namespace {

bool hasDotDot(const char* bytes, unsigned n) {
  for (unsigned i = 0; i + 1 < n; ++i)
    if (bytes[i] == '.' && bytes[i + 1] == '.') return true;
  return false;
}

// The endings of the files the system itself keeps beside the terminals' files in
// "tessel/prodbase/configs" (the catalogue, the system files, the name-resolver
// file, the kiosk list, the login service's settings, and each terminal's own
// ".tlt" and ".trm"): a terminal
// named like one would make its stub file over that file. Compared without regard
// to case, as the folder's names are.
constexpr const char* kReservedEndings[] = {".kvt", ".dft", ".doc", ".tll", ".cfg", ".tlt", ".trm"};

bool endsLikeSystemFile(const char* bytes, unsigned n) {
  for (const char* ending : kReservedEndings) {
    const unsigned e = static_cast<unsigned>(std::strlen(ending));
    if (n >= e && strncasecmp(bytes + n - e, ending, e) == 0) return true;
  }
  return false;
}

int terminalRule(const KVTString& name, bool colons) {
  const char* bytes = static_cast<const char*>(name);
  unsigned n = name.length();
  if (!tree_access::isSingleName(std::string_view(bytes, n)) || n > 255) return 0;
  if (bytes[0] == '.' || bytes[n - 1] == '.' || hasDotDot(bytes, n)) return 0;
  if (endsLikeSystemFile(bytes, n)) return 0;
  for (unsigned i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_' || c == '.' || (colons && c == ':');
    if (!ok) return 0;
  }
  return 1;
}

}  // namespace

int kvtIsValidAccountName(const KVTString& name) {
  const char* bytes = static_cast<const char*>(name);
  unsigned n = name.length();
  // The door's one check for a path component first; the account rule narrows it.
  if (!tree_access::isSingleName(std::string_view(bytes, n))) return 0;
  if (n > 20) return 0;
  for (unsigned i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    // Printable and not a blank; bytes above 127 are let through for the
    // national letters of account names.
    if (c <= 0x20 || c == 0x7F) return 0;
    if (std::strchr("/\\:;*?\"<>[]|,+", c) != nullptr) return 0;
  }
  if (hasDotDot(bytes, n) || (n == 1 && bytes[0] == '.')) return 0;
  return 1;
}

int kvtIsValidTerminalName(const KVTString& name) { return terminalRule(name, false); }

int kvtIsValidTerminalNameWithColons(const KVTString& name) { return terminalRule(name, true); }

int kvtIsIpAddress(const KVTString& address) {
  if (kvtHasControlCharacter(address)) return 0;
  std::string text(static_cast<const char*>(address), address.length());
  unsigned char bytes[16];
  if (inet_pton(AF_INET, text.c_str(), bytes) == 1) return 1;
  size_t zone = text.find('%');
  if (zone != std::string::npos) {
    std::string name = text.substr(zone + 1);
    if (name.empty() || name.size() > 64) return 0;
    for (char c : name) {
      unsigned char u = static_cast<unsigned char>(c);
      if (!((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
            u == '_' || u == '-' || u == '.'))
        return 0;
    }
    text.erase(zone);
  }
  return inet_pton(AF_INET6, text.c_str(), bytes) == 1 ? 1 : 0;
}

int kvtHasControlCharacter(const KVTString& text) {
  const char* bytes = static_cast<const char*>(text);
  for (unsigned i = 0; i < text.length(); ++i) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x20 || c == 0x7F) return 1;
  }
  return 0;
}

int kvtIsVariableName(const KVTString& name) {
  if (name.length() == 0) return 0;
  const char* bytes = static_cast<const char*>(name);
  if (bytes[0] >= '0' && bytes[0] <= '9') return 0;
  for (unsigned i = 0; i < name.length(); ++i) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (!(c == '_' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return 0;
  }
  return 1;
}
