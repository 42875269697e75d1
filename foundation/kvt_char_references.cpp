#include "foundation/kvt_char_references.h"

#include <cstdio>

#include <string>

#include "foundation/kvt_message_services.h"
#include "foundation/kvt_platform_string.h"
#include "ntshim/escapes/hex_text.h"

namespace {

constexpr unsigned long kLastUcs2 = 0xFFFF;
constexpr unsigned long kLastCodePoint = 0x10FFFF;

bool isSurrogate(unsigned long c) { return c >= 0xD800 && c <= 0xDFFF; }
bool isHighSurrogate(unsigned long c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLowSurrogate(unsigned long c) { return c >= 0xDC00 && c <= 0xDFFF; }

unsigned long unitAt(std::string_view units, std::size_t i) {
  return (static_cast<unsigned long>(static_cast<unsigned char>(units[i])) << 8) |
         static_cast<unsigned char>(units[i + 1]);
}

void appendUnit(std::string& out, unsigned long unit) {
  out += static_cast<char>(unit >> 8);
  out += static_cast<char>(unit & 0xFF);
}
// The characters no reference stands for: C0 and DEL, which no stored value holds and
// no typed reference may bring in. A C1 control (U+0080 to U+009F) a code page lacks is
// a character an editor may have left in a UCS-2 file: it is shown as its reference and
// written back as it stood (a typed one is the check of the pages' values to refuse).
bool isControl(unsigned long c) { return c < 0x20 || c == 0x7F; }

int digitValue(char c, bool hex) {
  if (hex) return ntshim::hexDigitValue(c);
  return c >= '0' && c <= '9' ? c - '0' : -1;
}

// Whether the code page holds a character of UCS-2: its conversion substitutes
// nothing. The characters of ASCII every code page of the language table holds.
bool codePageHolds(Converter* fromUcs2, unsigned long c) {
  if (c < 0x80) return true;
  if (c > kLastUcs2 || fromUcs2 == nullptr) return false;
  const char unit[2] = {static_cast<char>(c >> 8), static_cast<char>(c & 0xFF)};
  KVTString in(unit, 2), out;
  int rc = 0;
  return fromUcs2->Convert(in, out, rc) == 0;
}

std::string_view viewOf(const KVTString& s) { return {static_cast<const char*>(s), s.length()}; }

// Converts a run of text through converter and appends it; the converter's result.
int appendConverted(Converter* converter, std::string_view run, std::string& out, int& rc) {
  if (run.empty()) return 0;
  KVTString in(run.data(), static_cast<unsigned>(run.size())), converted;
  const int result = converter->Convert(in, converted, rc);
  if (result != -1) out.append(static_cast<const char*>(converted), converted.length());
  return result;
}

// A failure (-1) wins over a substitution (-2), which wins over success.
int worse(int a, int b) { return a == -1 || b == -1 ? -1 : (a == -2 || b == -2 ? -2 : 0); }

}  // namespace

bool kvtCharReferenceAt(std::string_view text, std::size_t i, std::size_t& length, unsigned long& codePoint) {
  if (i + 3 > text.size() || text[i] != '&' || text[i + 1] != '#') return false;
  std::size_t p = i + 2;
  const bool hex = text[p] == 'x' || text[p] == 'X';
  if (hex) ++p;
  const std::size_t digitsAt = p;
  unsigned long value = 0;
  for (; p < text.size(); ++p) {
    const int d = digitValue(text[p], hex);
    if (d < 0) break;
    value = value * (hex ? 16 : 10) + static_cast<unsigned long>(d);
    if (value > kLastCodePoint) return false;
  }
  if (p == digitsAt || p >= text.size() || text[p] != ';') return false;
  length = p + 1 - i;
  codePoint = value;
  return true;
}

bool kvtIsCharacterReference(unsigned long codePoint, Converter* fromUcs2) {
  if (fromUcs2 == nullptr || isControl(codePoint) || isSurrogate(codePoint)) return false;
  return !codePageHolds(fromUcs2, codePoint);
}

unsigned long kvtFirstUnstorableCharacter(const KVTString& value, Converter* fromUcs2, bool ucs2File) {
  const std::string_view text = viewOf(value);
  for (std::size_t i = text.find("&#"); i != std::string_view::npos; i = text.find("&#", i + 1)) {
    std::size_t length = 0;
    unsigned long c = 0;
    if (!kvtCharReferenceAt(text, i, length, c) || !kvtIsCharacterReference(c, fromUcs2)) continue;
    if (!ucs2File || c > kLastUcs2) return c;
  }
  return 0;
}

KVTString kvtShownCharacter(unsigned long codePoint) {
  char shown[48];
  std::snprintf(shown, sizeof shown, "&#%lu; (U+%04lX)", codePoint, codePoint);
  return KVTString(shown);
}

KVTString kvtHtmlEscapeKeepingReferences(const KVTString& text, Converter* fromUcs2) {
  const std::string_view in = viewOf(text);
  std::string out;
  std::size_t runStart = 0;
  auto flush = [&](std::size_t end) {
    if (end > runStart) {
      KVTString escaped = kvtHtmlEscape(KVTString(in.data() + runStart, static_cast<unsigned>(end - runStart)));
      out.append(static_cast<const char*>(escaped), escaped.length());
    }
  };
  for (std::size_t i = in.find("&#"); i != std::string_view::npos; i = in.find("&#", i + 1)) {
    std::size_t length = 0;
    unsigned long c = 0;
    if (!kvtCharReferenceAt(in, i, length, c) || !kvtIsCharacterReference(c, fromUcs2)) continue;
    flush(i);
    out.append(in.substr(i, length));
    runStart = i + length;
    i = runStart - 1;
  }
  flush(in.size());
  return KVTString(out.data(), static_cast<unsigned>(out.size()));
}

KvtCharReferenceConverter::KvtCharReferenceConverter(Direction d, Converter* to, Converter* from)
    : Converter(nullptr, nullptr), direction(d), toUcs2(to), fromUcs2(from) {
  if (plain() == nullptr) openFailed = 1;
}

int KvtCharReferenceConverter::Convert(char* in, int& inLen, char* out, int& outLen, int& rc) {
  return plain()->Convert(in, inLen, out, outLen, rc);
}

int KvtCharReferenceConverter::Convert(KvtPlatformString& in, KvtPlatformString& out, int& rc) {
  return plain()->Convert(in, out, rc);
}

int KvtCharReferenceConverter::Convert(KVTString& in, KVTString& out, int& rc) {
  rc = 0;
  return direction == kToUcs2 ? toCharacters(in, out, rc) : toReferences(in, out, rc);
}

void KvtCharReferenceConverter::LogConversionErr(int where, int errorNumber) {
  plain()->LogConversionErr(where, errorNumber);
}

int KvtCharReferenceConverter::toCharacters(const KVTString& in, KVTString& out, int& rc) {
  const std::string_view text = viewOf(in);
  std::string converted;
  int result = 0;
  std::size_t runStart = 0;
  for (std::size_t i = text.find("&#"); i != std::string_view::npos; i = text.find("&#", i + 1)) {
    std::size_t length = 0;
    unsigned long c = 0;
    if (!kvtCharReferenceAt(text, i, length, c) || !kvtIsCharacterReference(c, fromUcs2)) continue;
    result = worse(result, appendConverted(toUcs2, text.substr(runStart, i - runStart), converted, rc));
    if (result == -1) return -1;
    if (c > kLastUcs2) {  // as the file held it: a surrogate pair
      appendUnit(converted, 0xD800 + ((c - 0x10000) >> 10));
      c = 0xDC00 + ((c - 0x10000) & 0x3FF);
    }
    appendUnit(converted, c);
    runStart = i + length;
    i = runStart - 1;
  }
  result = worse(result, appendConverted(toUcs2, text.substr(runStart), converted, rc));
  if (result == -1) return -1;
  out = KVTString(converted.data(), static_cast<unsigned>(converted.size()));
  return result;
}

int KvtCharReferenceConverter::toReferences(const KVTString& in, KVTString& out, int& rc) {
  const std::string_view units = viewOf(in);
  // Text that is no sequence of units is the plain converter's to refuse.
  if (units.size() % 2 != 0) {
    KVTString odd(in);
    return fromUcs2->Convert(odd, out, rc);
  }
  std::string converted;
  int result = 0;
  std::size_t runStart = 0;
  for (std::size_t i = 0; i < units.size(); i += 2) {
    const unsigned long c = unitAt(units, i);
    unsigned long character = c;
    std::size_t size = 2;
    if (isHighSurrogate(c) && i + 4 <= units.size()) {
      const unsigned long low = unitAt(units, i + 2);
      if (isLowSurrogate(low)) {
        character = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        size = 4;
      }
    }
    // A surrogate without its pair is the plain converter's to refuse.
    if (size == 2 && (c < 0x80 || isSurrogate(c) || isControl(c) || codePageHolds(fromUcs2, c))) continue;
    result = worse(result, appendConverted(fromUcs2, units.substr(runStart, i - runStart), converted, rc));
    if (result == -1) return -1;
    converted += "&#" + std::to_string(character) + ";";
    runStart = i + size;
    i += size - 2;
  }
  result = worse(result, appendConverted(fromUcs2, units.substr(runStart), converted, rc));
  if (result == -1) return -1;
  out = KVTString(converted.data(), static_cast<unsigned>(converted.size()));
  return result;
}
