#include "tools/kiosk_scrambler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <regex>

namespace kvttools {
namespace {

std::string everyByte(unsigned char first) {
  std::string text;
  for (int i = 0; i < 255; ++i) text += static_cast<char>(1 + (first + i) % 255);
  return text;
}

TEST(KioskScrambler, DescramblingUndoesScramblingForEveryByteAndKeyPosition) {
  // Shifted copies put every byte at every key position.
  for (unsigned char shift = 0; shift < KioskScrambler::kKeyLength; ++shift) {
    const std::string plain = everyByte(shift);
    const std::string encoded = scrambleLine(plain);
    ASSERT_EQ(encoded.size(), plain.size() * 3);
    EXPECT_TRUE(std::regex_match(encoded, std::regex("(%[0-9A-F]{2})*")));
    EXPECT_EQ(descrambleLine(encoded), plain);
  }
}

// Encodings worked out by hand from the algorithm with this key, rotation addend and
// XOR byte. The terminals descramble with the same constants, so a changed constant
// or a rotation the other way must fail here even though it still round-trips.
TEST(KioskScrambler, KnownEncodingsStayFixed) {
  const unsigned char key[] = {0x4B, 0x76, 0x74, 0x9E, 0x13, 0x6D, 0xC2, 0x35,
                               0x58, 0xE7, 0x21, 0xA9, 0x0F, 0x7C, 0xB4, 0x62};
  ASSERT_EQ(KioskScrambler::kKeyLength, sizeof key);
  EXPECT_TRUE(std::equal(std::begin(key), std::end(key), std::begin(KioskScrambler::kKey)));
  const struct {
    std::string plain;
    const char* encoded;
  } cases[] = {
      {"AB\n", "%6D%60%6A"},
      {std::string("\x01\x7F ~"), "%61%0A%37%26"},
      {"kiosk-01.example\n", "%CE%5B%D9%87%42%F6%8A%69%75%94%3C%B1%5D%6B%A7%BA%F0"},
      // Longer than the key: positions 16 and 17 take key bytes 0 and 1 again.
      {"0123456789abcdefXY", "%12%98%71%9F%D1%F1%2A%28%B7%25%8D%B3%41%AB%34%86%9F%DB"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(scrambleLine(c.plain), c.encoded) << c.plain;
    EXPECT_EQ(descrambleLine(c.encoded), c.plain) << c.plain;
  }
  // The filler comes from the C library's generator seeded with index + S.
  EXPECT_EQ(makeFillerLine(3), "#/\\()>4!9ds:S@~>2`sLA*l~)X84WFp{TEz\\Z'}5");
}

TEST(KioskScrambler, EncodesThreeCharactersPerByteUpToTheFirstNul) {
  EXPECT_EQ(scrambleLine("AB\n").size(), 9u);
  EXPECT_EQ(scrambleLine(std::string("AB\0CD", 5)), scrambleLine("AB"));
  EXPECT_EQ(scrambleLine(""), "");
}

TEST(KioskScrambler, RejectsTextThatIsNotScrambled) {
  for (const char* bad : {"%4", "%4G", "41%", "%a1", "%41x"}) {
    EXPECT_FALSE(descrambleLine(bad).has_value()) << bad;
  }
}

TEST(KioskScrambler, ChecksForSevenBitText) {
  EXPECT_EQ(checkSevenBit("kiosk-01.example\n"), 0);
  EXPECT_EQ(checkSevenBit("caf\xE9"), 6);
  EXPECT_EQ(checkSevenBit(std::string(1, '\x80')), 6);
  EXPECT_EQ(checkSevenBit(std::string(1, '\x7F')), 0);
}

TEST(KioskScrambler, FillerLinesArePrintableReproducibleAndPlacedOnTheCycle) {
  unsigned long fillers = 0;
  for (unsigned long index = 0; index < 3 * KioskScrambler::kFillerPeriod; ++index) {
    if (!isFillerLine(index)) continue;
    ++fillers;
    EXPECT_EQ(index % KioskScrambler::kFillerPeriod, KioskScrambler::kFillerPosition);
    const std::string filler = makeFillerLine(index);
    EXPECT_EQ(filler, makeFillerLine(index));
    ASSERT_EQ(filler.size(), KioskScrambler::kFillerLength);
    for (char c : filler) EXPECT_TRUE(c > ' ' && c < 0x7F) << int(c);
  }
  EXPECT_EQ(fillers, 3u);
  EXPECT_NE(makeFillerLine(KioskScrambler::kFillerPosition),
            makeFillerLine(KioskScrambler::kFillerPosition + KioskScrambler::kFillerPeriod));
}

}  // namespace
}  // namespace kvttools
