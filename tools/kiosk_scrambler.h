// The keyed byte scrambler of the kiosk list "kiosks.tll".
//
// Every line of the list is scrambled byte by byte (key byte added, rotated right,
// XOR-ed) and written as "%XX" pairs of upper-case hexadecimal digits; filler lines of
// pseudo-random printable characters sit at fixed output positions so the list does
// not read as plain lines. The terminals undo it line by line with the same constants,
// so every constant lives in KioskScrambler below and nowhere else, and
// descrambleLine is the exact inverse of scrambleLine.
// Plain functions on strings; nothing here owns a resource.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kvttools {

// The scrambler's constants, the same for every run.
struct KioskScrambler {
  // The key is counted, not terminated: kKeyLength gives its length.
  static constexpr unsigned char kKey[] = {0x4B, 0x76, 0x74, 0x9E, 0x13, 0x6D, 0xC2, 0x35,
                                           0x58, 0xE7, 0x21, 0xA9, 0x0F, 0x7C, 0xB4, 0x62};
  static constexpr std::uint32_t kKeyLength = sizeof(kKey);
  static constexpr std::uint32_t kRotationAddend = 5;  // A
  static constexpr unsigned char kXorByte = 0xA5;      // X

  // Filler lines: output index i is a filler line when i % kFillerPeriod == kFillerPosition.
  static constexpr unsigned kFillerPeriod = 5;
  static constexpr unsigned kFillerPosition = 3;
  static constexpr std::size_t kFillerLength = 40;
  static constexpr int kFillerBound = 127;  // rand() % bound ...
  static constexpr int kFillerFloor = 33;   // ... and a value below the floor is raised by it
  static constexpr unsigned kFillerSeedAddend = 7919;  // S
};

// The encoding of one line: 3 characters ("%XX") per byte, up to the first NUL.
std::string scrambleLine(std::string_view plain);

// The inverse of scrambleLine. Empty optional when the text is not a sequence of
// "%XX" pairs.
std::optional<std::string> descrambleLine(std::string_view encoded);

// 6 when a byte of the text is 0x80 or above, else 0.
int checkSevenBit(std::string_view text);

bool isFillerLine(unsigned long outputIndex);

// The filler text for an output index; the same index always gives the same text.
std::string makeFillerLine(unsigned long outputIndex);

}  // namespace kvttools
