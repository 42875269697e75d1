/*
 * Searches, strips, case-maps, pads, overlays and converts one owned byte string. With the
 * process-wide DBCS flag on, the walks cut the value into character spans by asking the C locale
 * for each length; with it off, one byte is one character. The searches compare at span starts,
 * and the strips and the cut wait until the walk is done, so the offsets they use stay right. The
 * flag and the locale together decide where characters begin, so both must be set before the
 * results are relied on.
 */
#include "foundation/kvt_platform_string.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <vector>

namespace {

int gDbcsMode = 0;

// One character of the value: its offset and byte length.
struct CharSpan {
  unsigned offset;
  unsigned length;
};

// Calls fn(CharSpan) for each character of v in order until fn returns false.
template <typename Fn>
void forEachChar(const std::string& v, Fn fn) {
  const unsigned len = static_cast<unsigned>(v.size());
  unsigned off = 0;
  while (off < len) {
    // The length is at least 1 while bytes remain, so the loop ends, and passing len - off keeps
    // the last span inside the value.
    unsigned n = gDbcsMode ? KvtPlatformString::charLengthAt(v.data() + off, len - off) : 1;
    if (!fn(CharSpan{off, n})) return;
    off += n;
  }
}

// Collects the spans so that callers can break and continue in a plain loop. They hold offsets
// into v and are valid only while its length and character boundaries stay the same.
std::vector<CharSpan> splitChars(const std::string& v) {
  std::vector<CharSpan> out;
  forEachChar(v, [&out](CharSpan c) {
    out.push_back(c);
    return true;
  });
  return out;
}

bool sameChar(const std::string& v, CharSpan c, const char* bytes, unsigned n) {
  // Comparing the lengths first means a single byte cannot equal one half of a double-byte
  // character.
  return c.length == n && std::memcmp(v.data() + c.offset, bytes, n) == 0;
}

// True when the character c of v is one of the characters of set.
bool inSet(const std::string& v, CharSpan c, const char* set, unsigned setLength) {
  // The set is split by the same rules as the value, so a double-byte member matches only as a
  // whole. The explicit length lets the set contain a NUL.
  std::string s(set, setLength);
  for (CharSpan sc : splitChars(s)) {
    if (sameChar(v, c, s.data() + sc.offset, sc.length)) return true;
  }
  return false;
}

// Maps one character through a wide-character case function; keeps the bytes
// when the character does not convert or the result does not fit.
std::string mapChar(const char* p, unsigned n, wint_t (*fn)(wint_t)) {
  wchar_t wc;
  // Clears any shift state left by an earlier conversion, so the result depends on these n bytes
  // alone.
  std::mbtowc(nullptr, nullptr, 0);
  // 0 means a NUL and -1 an invalid sequence; both come back unchanged.
  if (std::mbtowc(&wc, p, n) <= 0) return std::string(p, n);
  wchar_t mapped = static_cast<wchar_t>(fn(static_cast<wint_t>(wc)));
  char buf[MB_LEN_MAX];
  std::wctomb(nullptr, 0);
  int m = std::wctomb(buf, mapped);
  if (m <= 0) return std::string(p, n);
  // The mapped character may take a different number of bytes than n, which is why the callers
  // build a new string.
  return std::string(buf, static_cast<unsigned>(m));
}

}  // namespace

unsigned KvtPlatformString::charLengthAt(const char* p, unsigned avail) {
  if (avail == 0) return 0;
  if (*p == '\0') return 1;
  // The longest character of the current locale, cut to avail so that mblen does not read past the
  // text. A character truncated by that cut fails and counts as one byte.
  std::size_t limit = MB_CUR_MAX;
  if (limit > avail) limit = avail;
  int n = std::mblen(p, limit);
  if (n <= 0) {
    std::mblen(nullptr, 0);  // reset any shift state after an error
    return 1;
  }
  return static_cast<unsigned>(n);
}

// Null becomes an empty value, and the text ends at its first NUL; the constructor with a length
// keeps embedded NULs.
KvtPlatformString::KvtPlatformString(const char* text) : value_(text ? text : "") {}

KvtPlatformString::KvtPlatformString(const char* bytes, unsigned length)
    : value_(bytes ? std::string(bytes, length) : std::string()) {}

KvtPlatformString::KvtPlatformString(int number) : value_(std::to_string(number)) {}

KvtPlatformString::KvtPlatformString(long number) : value_(std::to_string(number)) {}

void KvtPlatformString::setDBCSMode(int on) { gDbcsMode = on ? 1 : 0; }

int KvtPlatformString::isDBCSMode() { return gDbcsMode; }

unsigned KvtPlatformString::charLengthAt(unsigned offset) const {
  // Also keeps the subtraction below from wrapping around.
  if (offset >= value_.size()) return 0;
  if (!gDbcsMode) return 1;
  return KvtPlatformString::charLengthAt(value_.data() + offset, length() - offset);
}

// Walks from the first byte even for a later start, since boundaries are known only from the
// beginning. With a double-byte character at offset 0 and start 2, the first position tried is 3.
unsigned KvtPlatformString::indexOf(const char* text, unsigned textLength, unsigned start) const {
  if (start == 0) start = 1;
  if (textLength == 0 || start > length()) return 0;
  unsigned found = 0;
  forEachChar(value_, [&](CharSpan c) {
    if (c.offset + 1 < start) return true;
    // Later characters leave even less room, so the walk can stop here.
    if (c.offset + textLength > length()) return false;
    if (std::memcmp(value_.data() + c.offset, text, textLength) == 0) {
      found = c.offset + 1;
      return false;
    }
    return true;
  });
  return found;
}

unsigned KvtPlatformString::indexOf(char c, unsigned start) const {
  return indexOf(&c, 1, start);
}

unsigned KvtPlatformString::indexOfAnyOf(const char* set, unsigned setLength,
                                         unsigned start) const {
  if (start == 0) start = 1;
  if (setLength == 0 || start > length()) return 0;
  for (CharSpan c : splitChars(value_)) {
    if (c.offset + 1 < start) continue;
    if (inSet(value_, c, set, setLength)) return c.offset + 1;
  }
  return 0;
}

// Goes forward and keeps the latest match, because boundaries cannot be found backwards. Only the
// beginning of a match is limited by start: "ab" in "abcab" with start 4 gives 4, though the match
// ends at 5.
unsigned KvtPlatformString::lastIndexOf(const char* text, unsigned textLength,
                                        unsigned start) const {
  if (start > length()) start = length();
  if (textLength == 0 || start == 0) return 0;
  unsigned found = 0;
  forEachChar(value_, [&](CharSpan c) {
    if (c.offset + 1 > start) return false;
    if (c.offset + textLength <= length() &&
        std::memcmp(value_.data() + c.offset, text, textLength) == 0) {
      found = c.offset + 1;
    }
    return true;
  });
  return found;
}

unsigned KvtPlatformString::lastIndexOf(char c, unsigned start) const {
  return lastIndexOf(&c, 1, start);
}

// For "ab" followed by two blanks, a set of one blank and start 4 give 2. An empty set excludes
// nothing, so the last character in range is found.
unsigned KvtPlatformString::lastIndexOfAnyBut(const char* set, unsigned setLength,
                                              unsigned start) const {
  if (start > length()) start = length();
  unsigned found = 0;
  for (CharSpan c : splitChars(value_)) {
    if (c.offset + 1 > start) break;
    if (!inSet(value_, c, set, setLength)) found = c.offset + 1;
  }
  return found;
}

KvtPlatformString& KvtPlatformString::stripLeading(char c) {
  unsigned cut = 0;
  for (CharSpan ch : splitChars(value_)) {
    if (!sameChar(value_, ch, &c, 1)) break;
    cut = ch.offset + ch.length;
  }
  value_.erase(0, cut);
  return *this;
}

KvtPlatformString& KvtPlatformString::stripTrailing(char c) {
  // Walk forward: a trailing byte equal to c may be the second half of a
  // double-byte character and must then stay.
  unsigned keep = 0;
  for (CharSpan ch : splitChars(value_)) {
    if (!sameChar(value_, ch, &c, 1)) keep = ch.offset + ch.length;
  }
  // keep is the end of the last character other than c, so a value made only of c becomes empty.
  value_.erase(keep);
  return *this;
}

KvtPlatformString& KvtPlatformString::upperCase() {
  // Outside DBCS mode only the ASCII letters change, whatever the locale; bytes above 127 stay.
  if (!gDbcsMode) {
    for (char& b : value_) {
      if (b >= 'a' && b <= 'z') b = static_cast<char>(b - 'a' + 'A');
    }
    return *this;
  }
  std::string out;
  for (CharSpan c : splitChars(value_)) out += mapChar(value_.data() + c.offset, c.length, towupper);
  value_.swap(out);
  return *this;
}

KvtPlatformString& KvtPlatformString::lowerCase() {
  if (!gDbcsMode) {
    for (char& b : value_) {
      if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    }
    return *this;
  }
  std::string out;
  for (CharSpan c : splitChars(value_)) out += mapChar(value_.data() + c.offset, c.length, towlower);
  value_.swap(out);
  return *this;
}

KvtPlatformString& KvtPlatformString::leftJustify(unsigned n, char pad) {
  // n counts bytes in both modes, and the result is exactly n bytes long.
  if (n >= length()) {
    value_.append(n - length(), pad);
    return *this;
  }
  if (gDbcsMode) {
    // A double-byte character split by the cut becomes pad bytes.
    for (CharSpan c : splitChars(value_)) {
      if (c.offset >= n) break;
      if (c.offset + c.length > n) {
        // With a double-byte character at offset 3 and n 4, byte 3 becomes pad and the value still
        // has 4 bytes.
        for (unsigned i = c.offset; i < n; ++i) value_[i] = pad;
        break;
      }
    }
  }
  value_.resize(n);
  return *this;
}

KvtPlatformString& KvtPlatformString::overlayWith(const char* text, unsigned textLength,
                                                  unsigned pos, char pad) {
  if (pos == 0) pos = 1;
  unsigned off = pos - 1;
  if (off > length()) value_.append(off - length(), pad);
  // Growing first lets the replace below overwrite exactly textLength bytes. "XY" at position 5 of
  // "ab" with pad '.' gives "ab..XY".
  if (off + textLength > length()) value_.resize(off + textLength);
  value_.replace(off, textLength, text, textLength);
  return *this;
}

KvtPlatformString& KvtPlatformString::d2c() {
  // Decimal digits to big-endian binary; stops at the first non-digit.
  std::vector<unsigned char> bytes;  // most significant first
  for (char ch : value_) {
    if (ch < '0' || ch > '9') break;
    // Each digit multiplies the number so far by ten and adds itself, from the lowest byte up.
    // "300" goes 3, 30, 300 and ends as the bytes 0x01 0x2C.
    unsigned carry = static_cast<unsigned>(ch - '0');
    for (auto it = bytes.rbegin(); it != bytes.rend(); ++it) {
      // At most 255 * 10 + 9 = 2559, so the carry never exceeds 9.
      unsigned v = *it * 10u + carry;
      *it = static_cast<unsigned char>(v & 0xFF);
      carry = v >> 8;
    }
    while (carry) {
      bytes.insert(bytes.begin(), static_cast<unsigned char>(carry & 0xFF));
      carry >>= 8;
    }
  }
  std::size_t first = 0;
  while (first < bytes.size() && bytes[first] == 0) ++first;
  // Zero, an empty value and one that starts with a non-digit all give a single zero byte.
  if (first == bytes.size()) {
    value_.assign(1, '\0');
  } else {
    value_.assign(reinterpret_cast<const char*>(bytes.data() + first), bytes.size() - first);
  }
  return *this;
}

int KvtPlatformString::isDigits() const {
  if (value_.empty()) return 0;
  for (char b : value_) {
    if (b < '0' || b > '9') return 0;
  }
  return 1;
}

int KvtPlatformString::isAlphabetic() const {
  if (value_.empty()) return 0;
  for (CharSpan c : splitChars(value_)) {
    if (c.length == 1) {
      // The cast matters: isalpha is undefined for a negative char.
      if (!std::isalpha(static_cast<unsigned char>(value_[c.offset]))) return 0;
      continue;
    }
    wchar_t wc;
    std::mbtowc(nullptr, nullptr, 0);
    if (std::mbtowc(&wc, value_.data() + c.offset, c.length) <= 0) return 0;
    if (!std::iswalpha(static_cast<wint_t>(wc))) return 0;
  }
  return 1;
}

int KvtPlatformString::asInt() const {
  // Leading blanks are skipped, reading stops at the first other character, and no number gives 0.
  // strtol itself saturates at the limits of long, so the clamps below also cover longer numbers.
  long v = std::strtol(value_.c_str(), nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

unsigned KvtPlatformString::asUnsigned() const {
  // Read as a 32-bit strtoul would: a magnitude beyond 32 bits gives the
  // largest value, and a negative number within range is negated modulo 2^32.
  const char* p = value_.c_str();
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') {
    negative = *p == '-';
    ++p;
  }
  // strtoull sets errno only on failure, so an old ERANGE would otherwise look like an overflow.
  errno = 0;
  char* end = nullptr;
  unsigned long long magnitude = std::strtoull(p, &end, 10);
  // strtoull would accept blanks or a second sign here; the digit test turns "--5" and "- 5" into
  // 0.
  if (end == p || !std::isdigit(static_cast<unsigned char>(*p))) return 0;
  if (errno == ERANGE || magnitude > UINT_MAX) return UINT_MAX;
  unsigned v = static_cast<unsigned>(magnitude);
  // "-1" gives 4294967295, and "-4294967296" has already returned UINT_MAX above.
  return negative ? 0u - v : v;
}

double KvtPlatformString::asDouble() const { return std::strtod(value_.c_str(), nullptr); }
