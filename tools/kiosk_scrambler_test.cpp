#include "tools/kiosk_scrambler.h"

#include <gtest/gtest.h>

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
