/*
 * Decides by length, permitted bytes and the placing of dots whether a text will do as an account
 * or terminal name, answering 1 or 0 and leaving the name unchanged.
 */
#include "pages/framework/kvt_name_rules.h"

#include <cstring>

namespace {

bool hasDotDot(const char* bytes, unsigned n) {
  // Written as i + 1 < n because n is unsigned: for an empty text n - 1 would wrap to a huge
  // bound.
  for (unsigned i = 0; i + 1 < n; ++i)
    if (bytes[i] == '.' && bytes[i + 1] == '.') return true;
  return false;
}

int terminalRule(const KVTString& name, bool colons) {
  const char* bytes = static_cast<const char*>(name);
  unsigned n = name.length();
  if (n == 0 || n > 255) return 0;
  if (bytes[0] == '.' || bytes[n - 1] == '.' || hasDotDot(bytes, n)) return 0;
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
  if (n == 0 || n > 20) return 0;
  for (unsigned i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    // Printable and not a blank; bytes above 127 are let through for the
    // national letters of account names.
    if (c <= 0x20 || c == 0x7F) return 0;
    // strchr also finds the set's closing NUL, but a NUL byte was already refused above.
    if (std::strchr("/\\:;*?\"<>[]|,+", c) != nullptr) return 0;
  }
  // Unlike terminalRule, this allows one leading or closing dot in a longer name.
  if (hasDotDot(bytes, n) || (n == 1 && bytes[0] == '.')) return 0;
  return 1;
}

int kvtIsValidTerminalName(const KVTString& name) { return terminalRule(name, false); }

int kvtIsValidTerminalNameWithColons(const KVTString& name) { return terminalRule(name, true); }
