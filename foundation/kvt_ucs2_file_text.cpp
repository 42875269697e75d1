#include "foundation/kvt_ucs2_file_text.h"

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

unsigned unitAt(std::string_view units, std::size_t i) {
  return (static_cast<unsigned>(static_cast<unsigned char>(units[i])) << 8) |
         static_cast<unsigned char>(units[i + 1]);
}

bool isHighSurrogate(unsigned u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLowSurrogate(unsigned u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Whether any unit of the big-endian text may be a surrogate (its first byte D8-DF):
// most files hold none, and are passed over eight bytes at a time.
bool holdsSurrogateByte(std::string_view units) {
  std::size_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    for (; i + 8 <= units.size(); i += 8) {
      std::uint64_t word;
      std::memcpy(&word, units.data() + i, sizeof word);
      // Each unit's first byte in the low half of a 16-bit lane, zero where it is D8-DF;
      // subtracting one sets a lane's top bit only where the lane (or the one below it)
      // was zero.
      const std::uint64_t lanes = (word & 0x00F800F800F800F8u) ^ 0x00D800D800D800D8u;
      if (((lanes - 0x0001000100010001u) & 0x8000800080008000u) != 0) return true;
    }
  }
  for (; i < units.size(); i += 2) {
    if ((static_cast<unsigned char>(units[i]) & 0xF8) == 0xD8) return true;
  }
  return false;
}

std::string atByte(const char* what, unsigned unit, long byte) {
  char text[96];
  std::snprintf(text, sizeof text, "%s %04X at byte %ld", what, unit, byte);
  return text;
}

}  // namespace

KvtUcs2Order kvtUcs2OrderWithoutMark(std::string_view bytes) {
  if (bytes.empty()) return KvtUcs2Order::kBigEndian;
  if (bytes.size() % 2 != 0) return KvtUcs2Order::kNotUcs2;
  std::size_t bigEndian = 0, littleEndian = 0;
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    const bool first = bytes[i] == '\0', second = bytes[i + 1] == '\0';
    const unsigned char other = static_cast<unsigned char>(first ? bytes[i + 1] : bytes[i]);
    if (first == second || other >= 0x80) continue;  // neither or both zero, or no ASCII
    ++(first ? bigEndian : littleEndian);
  }
  const std::size_t units = bytes.size() / 2;
  if (bigEndian > littleEndian && 4 * bigEndian >= units) return KvtUcs2Order::kBigEndian;
  if (littleEndian > bigEndian && 4 * littleEndian >= units) return KvtUcs2Order::kLittleEndian;
  return KvtUcs2Order::kNotUcs2;
}

std::string kvtUcs2TextFault(std::string_view units, long firstByte) {
  if (units.size() % 2 != 0) return "an odd number of bytes, so it is no UCS-2 text";
  if (!holdsSurrogateByte(units)) return std::string();
  for (std::size_t i = 0; i < units.size(); i += 2) {
    const unsigned u = unitAt(units, i);
    const long at = firstByte + static_cast<long>(i);
    if (isLowSurrogate(u)) return atByte("a surrogate without its pair,", u, at);
    if (!isHighSurrogate(u)) continue;
    if (i + 2 >= units.size() || !isLowSurrogate(unitAt(units, i + 2)))
      return atByte("a surrogate without its pair,", u, at);
    i += 2;  // the pair's second half
  }
  return std::string();
}

std::string kvtUcs2ConversionFault(std::string_view units, long firstByte) {
  for (std::size_t i = 0; i + 1 < units.size(); i += 2) {
    const unsigned u = unitAt(units, i);
    if (isHighSurrogate(u))
      return atByte("a character beyond UCS-2 (a surrogate pair) that cannot be shown, from", u,
                    firstByte + static_cast<long>(i));
  }
  return "a character that cannot be converted to the page's code page";
}
