/*
 * Turns each plain list line into "%XX" groups and back, and makes the filler lines set among the
 * entries. Both directions start the repeating key afresh on every line, so a line decodes by
 * itself. Fillers follow from the output index, which lets the reader rebuild and compare them.
 */
#include "tools/kiosk_scrambler.h"

#include <algorithm>
#include <cstdlib>

#include "ntshim/escapes/hex_text.h"

namespace kvttools {
namespace {

using S = KioskScrambler;

unsigned char keyByte(std::size_t position) { return S::kKey[position % S::kKeyLength]; }

// 1..7: how far the byte at this key byte is rotated.
unsigned rotation(unsigned char k) { return ((k + S::kRotationAddend) % 7) + 1; }

// Needs n from 1 to 7, as rotation() gives; 0x01 rotated by 1 becomes 0x80.
unsigned char rotateRight(unsigned char b, unsigned n) {
  return static_cast<unsigned char>(((b >> n) | (b << (8 - n))) & 0xFF);
}

unsigned char rotateLeft(unsigned char b, unsigned n) {
  return static_cast<unsigned char>(((b << n) | (b >> (8 - n))) & 0xFF);
}

}  // namespace

std::string scrambleLine(std::string_view plain) {
  // Without a NUL, find gives npos and min picks the full size.
  const std::size_t n = std::min(plain.find('\0'), plain.size());
  // Sized once and written in place: lists run to thousands of lines.
  std::string out(n * 3, '%');
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char k = keyByte(i);
    unsigned char b = static_cast<unsigned char>(static_cast<unsigned char>(plain[i]) + k);
    b = rotateRight(b, rotation(k));
    b ^= S::kXorByte;
    ntshim::hexByte(b, &out[3 * i + 1], ntshim::HexCase::kUpper);
  }
  return out;
}

std::optional<std::string> descrambleLine(std::string_view encoded) {
  if (encoded.size() % 3 != 0) return std::nullopt;
  std::string plain(encoded.size() / 3, '\0');
  for (std::size_t i = 0; i < plain.size(); ++i) {
    // Upper-case digits only, as the list is written.
    const int byte = ntshim::hexPairValue(encoded[3 * i + 1], encoded[3 * i + 2], ntshim::HexCase::kUpper);
    if (encoded[3 * i] != '%' || byte < 0) return std::nullopt;
    const unsigned char k = keyByte(i);
    unsigned char b = static_cast<unsigned char>(byte);
    // The steps are undone in reverse order; the final subtraction wraps modulo 256 just as the
    // addition did.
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

// The index counts fillers as well as entries.
bool isFillerLine(unsigned long outputIndex) {
  return outputIndex % S::kFillerPeriod == S::kFillerPosition;
}

// Reseeds the process-wide generator. Changing the number or order of draws would make
// readScrambledKioskList reject lists already written.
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
