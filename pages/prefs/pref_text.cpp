/*
 * Answers questions about preference texts without changing them, counting characters from 1. A
 * numeric value is checked in two steps: prefNumberRangeOf picks the range by how the resource
 * name ends, then prefIsNumberIn tests the text against it. The first result must be heeded,
 * because on false the range is left as it was.
 */
#include "pages/prefs/pref_text.h"

bool prefBeginsWith(const KVTString& text, const KVTString& start) {
  return text.length() >= start.length() && text.subString(1, start.length()) == start;
}

bool prefEndsWith(const KVTString& text, const KVTString& end) {
  // The length test comes first because the unsigned subtraction would wrap for an end longer than
  // the text.
  return text.length() >= end.length() &&
         text.subString(text.length() - end.length() + 1, end.length()) == end;
}

bool prefHasParentStep(const KVTString& path) {
  unsigned stepStart = 1;
  // The extra pass beyond the end closes the last step: in "a/.." stepStart is 3 and i reaches 5,
  // so the ".." is found.
  for (unsigned i = 1; i <= path.length() + 1; ++i) {
    if (i <= path.length() && path[i] != '/' && path[i] != '\\') continue;
    if (i - stepStart == 2 && path[stepStart] == '.' && path[stepStart + 1] == '.') return true;
    stepStart = i + 1;
  }
  return false;
}

KVTString prefExtensionOf(const KVTString& path) {
  unsigned stepStart = 1;
  for (unsigned i = path.length(); i >= 1; --i) {
    if (path[i] == '/' || path[i] == '\\') {
      stepStart = i + 1;
      break;
    }
  }
  // Stopping at stepStart keeps folder dots out: "a.b/c" has no extension.
  for (unsigned i = path.length(); i >= stepStart && i >= 1; --i) {
    if (path[i] == '.') return path.subString(i + 1, path.length() - i);
  }
  return KVTString();
}

bool prefIsAlphanumeric(const KVTString& text) {
  if (text.length() == 0) return false;
  for (unsigned i = 1; i <= text.length(); ++i) {
    const char c = text[i];
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!ok) return false;
  }
  return true;
}

bool prefNumberRangeOf(const KVTString& resource, PrefNumberRange& range) {
  struct Numeric {
    const char* step;
    PrefNumberRange range;
  };
  static const Numeric kNumeric[] = {
      {"*Port", {1, 65535}},          {"*ProxyPort", {1, 65535}},
      {"*FontSize", {1, 999}},        {"*DiskCacheKB", {0, 2147483647}},
      {"*ScreenSaverMinutes", {0, 9999}}, {"*LockScreenMinutes", {0, 9999}},
  };
  for (const Numeric& n : kNumeric) {
    // The leading "*" keeps "*Port" from matching "NAV*ProxyPort", which has its own entry.
    if (prefEndsWith(resource, n.step)) {
      range = n.range;
      return true;
    }
  }
  return false;
}

bool prefIsNumberIn(const KVTString& text, const PrefNumberRange& range) {
  // Ten digits hold every limit above; a longer text is out of range anyway.
  if (text.length() == 0 || text.length() > 10) return false;
  long value = 0;
  for (unsigned i = 1; i <= text.length(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return value >= range.low && value <= range.high;
}
