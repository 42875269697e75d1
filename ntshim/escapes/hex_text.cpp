// Hexadecimal digits (hex_text.h).
#include "ntshim/escapes/hex_text.h"

namespace ntshim {

// Turns bytes into hexadecimal digits and back, keeping no state. Reading builds from one digit to
// a pair and passes -1 up for a bad character; writing builds from one digit to a byte, a run of
// bytes and a new string.
int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

int hexDigitValue(char c, HexCase only) {
  // Only letters of the other case are turned away; '7' belongs to both cases and passes under
  // either.
  const bool otherCase = only == HexCase::kLower ? c >= 'A' && c <= 'F' : c >= 'a' && c <= 'f';
  return otherCase ? -1 : hexDigitValue(c);
}

int hexPairValue(char high, char low) {
  const int h = hexDigitValue(high), l = hexDigitValue(low);
  return h < 0 || l < 0 ? -1 : h << 4 | l;
}

int hexPairValue(char high, char low, HexCase only) {
  const int h = hexDigitValue(high, only), l = hexDigitValue(low, only);
  return h < 0 || l < 0 ? -1 : h << 4 | l;
}

char hexDigit(unsigned value, HexCase digits) {
  const char* const set = digits == HexCase::kLower ? "0123456789abcdef" : "0123456789ABCDEF";
  return set[value & 0xF];
}

void hexByte(unsigned char byte, char* out, HexCase digits) {
  out[0] = hexDigit(byte >> 4, digits);
  out[1] = hexDigit(byte, digits);
}

void appendHex(std::string& out, const void* bytes, std::size_t n, HexCase digits) {
  const auto* p = static_cast<const unsigned char*>(bytes);
  const std::size_t at = out.size();
  // Growing once up front lets hexByte write each pair in place, behind whatever out held.
  out.resize(at + 2 * n);
  for (std::size_t i = 0; i < n; ++i) hexByte(p[i], &out[at + 2 * i], digits);
}

std::string hexOf(std::string_view bytes, HexCase digits) {
  std::string out;
  appendHex(out, bytes.data(), bytes.size(), digits);
  return out;
}

}  // namespace ntshim
