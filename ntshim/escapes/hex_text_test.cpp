// Hexadecimal digits (hex_text.h): each case reads what a format of it writes, and
// nothing else.
#include "ntshim/escapes/hex_text.h"

#include <gtest/gtest.h>

#include <string>

namespace ntshim {
namespace {

// Checks the digit conversions in both directions: single characters against a table, then digits,
// pairs and all 256 byte values written and read back. The expected -1 results matter as much as
// the values, since callers tell a bad digit by them alone.
TEST(HexText, DigitsAreReadInTheCaseAsked) {
  // The refused characters sit at the edges of the accepted ranges: '/' and ':' around the
  // decimals, '@' and 'G' around the capitals, '`' and 'g' around the small letters.
  const struct {
    char c;
    int either, lower, upper;
  } cases[] = {
      {'0', 0, 0, 0},    {'9', 9, 9, 9},       {'a', 10, 10, -1}, {'f', 15, 15, -1},
      {'A', 10, -1, 10}, {'F', 15, -1, 15},    {'g', -1, -1, -1}, {'G', -1, -1, -1},
      {'/', -1, -1, -1}, {':', -1, -1, -1},    {'@', -1, -1, -1}, {'`', -1, -1, -1},
      {'\0', -1, -1, -1}, {'\xff', -1, -1, -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hexDigitValue(c.c), c.either) << int(c.c);
    EXPECT_EQ(hexDigitValue(c.c, HexCase::kLower), c.lower) << int(c.c);
    EXPECT_EQ(hexDigitValue(c.c, HexCase::kUpper), c.upper) << int(c.c);
  }
}

TEST(HexText, ADigitIsTheLowFourBitsReadBackInItsCase) {
  // Values 16 to 31 check the masking that hexByte relies on when it passes a whole byte for the
  // low digit: 0x1B must give the digit of 0xB.
  for (unsigned v = 0; v < 32; ++v) {
    for (const HexCase digits : {HexCase::kLower, HexCase::kUpper}) {
      const char c = hexDigit(v, digits);
      EXPECT_EQ(hexDigitValue(c, digits), static_cast<int>(v & 0xF)) << v;
    }
  }
  EXPECT_EQ(hexDigit(0xB, HexCase::kUpper), 'B');
  EXPECT_EQ(hexDigit(0xB, HexCase::kLower), 'b');
}

TEST(HexText, PairsAreOneByteOrNone) {
  EXPECT_EQ(hexPairValue('f', 'F'), 0xFF);
  EXPECT_EQ(hexPairValue('0', '0'), 0);
  EXPECT_EQ(hexPairValue('1', 'b', HexCase::kLower), 0x1b);
  EXPECT_EQ(hexPairValue('1', 'b', HexCase::kUpper), -1);
  EXPECT_EQ(hexPairValue('x', '0'), -1);
  EXPECT_EQ(hexPairValue('0', '\0'), -1);
}

TEST(HexText, EveryByteIsWrittenInTheCaseAskedAndReadBack) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  for (const HexCase digits : {HexCase::kLower, HexCase::kUpper}) {
    const std::string hex = hexOf(all, digits);
    ASSERT_EQ(hex.size(), 2 * all.size());
    // Byte 0x1b is at index 27, so its digits are at 54 and 55.
    EXPECT_EQ(hex.substr(0x1b * 2, 2), digits == HexCase::kLower ? "1b" : "1B");
    for (std::size_t i = 0; i < all.size(); ++i)
      EXPECT_EQ(hexPairValue(hex[2 * i], hex[2 * i + 1], digits), static_cast<unsigned char>(all[i])) << i;
  }
  std::string out = "key=";
  const unsigned char bytes[] = {0x00, 0xAB};
  appendHex(out, bytes, sizeof bytes, HexCase::kUpper);
  EXPECT_EQ(out, "key=00AB");
}

}  // namespace
}  // namespace ntshim
