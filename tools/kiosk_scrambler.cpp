#include "tools/kiosk_scrambler.h"

#include <algorithm>
#include <cstdlib>

namespace kvttools {
namespace {

using S = KioskScrambler;

unsigned char keyByte(std::size_t position) { return S::kKey[position % S::kKeyLength]; }

// 1..7: how far the byte at this key byte is rotated.
unsigned rotation(unsigned char k) { return ((k + S::kRotationAddend) % 7) + 1; }

unsigned char rotateRight(unsigned char b, unsigned n) {
  return static_cast<unsigned char>(((b >> n) | (b << (8 - n))) & 0xFF);
}

unsigned char rotateLeft(unsigned char b, unsigned n) {
  return static_cast<unsigned char>(((b << n) | (b >> (8 - n))) & 0xFF);
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string scrambleLine(std::string_view plain) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  const std::size_t n = std::min(plain.find('\0'), plain.size());
  // Sized once and written in place: lists run to thousands of lines.
  std::string out(n * 3, '%');
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char k = keyByte(i);
    unsigned char b = static_cast<unsigned char>(static_cast<unsigned char>(plain[i]) + k);
    b = rotateRight(b, rotation(k));
    b ^= S::kXorByte;
    out[3 * i + 1] = kDigits[b >> 4];
    out[3 * i + 2] = kDigits[b & 0x0F];
  }
  return out;
}

std::optional<std::string> descrambleLine(std::string_view encoded) {
  if (encoded.size() % 3 != 0) return std::nullopt;
  std::string plain(encoded.size() / 3, '\0');
  for (std::size_t i = 0; i < plain.size(); ++i) {
    const int high = hexValue(encoded[3 * i + 1]);
    const int low = hexValue(encoded[3 * i + 2]);
    if (encoded[3 * i] != '%' || high < 0 || low < 0) return std::nullopt;
    const unsigned char k = keyByte(i);
    unsigned char b = static_cast<unsigned char>((high << 4) | low);
    b ^= S::kXorByte;
    b = rotateLeft(b, rotation(k));
    plain[i] = static_cast<char>(static_cast<unsigned char>(b - k));
  }
  return plain;
}

int checkSevenBit(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return 6;
  }
  return 0;
}

bool isFillerLine(unsigned long outputIndex) {
  return outputIndex % S::kFillerPeriod == S::kFillerPosition;
}

std::string makeFillerLine(unsigned long outputIndex) {
  // The C library's generator: one seed per index, so the filler is reproducible.
  std::srand(static_cast<unsigned>(outputIndex + S::kFillerSeedAddend));
  std::string text(S::kFillerLength, ' ');
  for (char& out : text) {
    int c = std::rand() % S::kFillerBound;
    if (c < S::kFillerFloor) c += S::kFillerFloor;
    out = static_cast<char>(c);
  }
  return text;
}

}  // namespace kvttools
