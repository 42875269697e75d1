// Bytes as hexadecimal digits and back: the one spelling of digests, keys, escapes and
// scrambled values. Which case a format writes is the format's: the caller says it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ntshim {

enum class HexCase { kLower, kUpper };

// The value of a hexadecimal digit of either case; -1 for any other character.
[[nodiscard]] int hexDigitValue(char c);
// The same, counting only the digits of `only` case (a format that writes one case
// reads no other).
[[nodiscard]] int hexDigitValue(char c, HexCase only);
// The byte that two digits stand for; -1 when either is no digit (of `only` case, when
// given).
[[nodiscard]] int hexPairValue(char high, char low);
[[nodiscard]] int hexPairValue(char high, char low, HexCase only);

// The digit of a value 0-15 (the low four bits of value). Async-signal-safe.
[[nodiscard]] char hexDigit(unsigned value, HexCase digits = HexCase::kLower);
// The two digits of `byte` into out[0] and out[1]. Async-signal-safe.
void hexByte(unsigned char byte, char* out, HexCase digits = HexCase::kLower);
// Two digits for each of the n bytes at `bytes`, appended to out.
void appendHex(std::string& out, const void* bytes, std::size_t n, HexCase digits = HexCase::kLower);
std::string hexOf(std::string_view bytes, HexCase digits = HexCase::kLower);

}  // namespace ntshim
