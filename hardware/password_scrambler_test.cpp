#include "hardware/password_scrambler.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

std::string encode(std::string plain, int* result = nullptr) {
  char out[kMaxScrambledPasswordLength + 1];
  std::memset(out, '?', sizeof out);
  int r = EncodePassword(plain.data(), out);
  if (result) *result = r;
  return std::string(out);
}

// Decodes into an area with guard bytes around it, so a write past the 17 bytes a
// caller provides is caught too.
std::string decode(std::string scrambled, int* result = nullptr) {
  char area[kMaxPlainPasswordLength + 1 + 8];
  std::memset(area, '#', sizeof area);
  char* out = area + 4;
  int r = DecodePassword(scrambled.data(), out);
  if (result) *result = r;
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ('#', area[i]);
    EXPECT_EQ('#', area[sizeof area - 1 - i]);
  }
  return std::string(out);
}

// The stored form of every password an earlier build saved: a changed constant must
// fail here, not silently turn the terminals' passwords into garbage.
TEST(PasswordScrambler, KnownEncodings) {
  const struct {
    std::string plain;
    std::string scrambled;
  } cases[] = {
      {"a", "K41"},
      {"secret", "KD0K48KF9K6CKCAK2E"},
      {"Passw0rd!", "KF9K40KC5K74K36KA6K59KC8K91"},
      {"0123456789abcdef", "KFEK20KB5K72KA8K06KBEK73K5CK03K3DK6BK1FK15K71K85"},
      {"\xe9t\xe9 x", "K84KAFK58K9AK30"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.scrambled, encode(c.plain)) << c.plain;
    EXPECT_EQ(c.plain, decode(c.scrambled)) << c.scrambled;
  }
}

TEST(PasswordScrambler, ShiftsStayWithinTheByte) {
  for (int i = 0; i < kMaxPlainPasswordLength; ++i) {
    EXPECT_GE(GetShiftByIndex(i), 1) << i;
    EXPECT_LE(GetShiftByIndex(i), 7) << i;
  }
  EXPECT_EQ(0, GetAdjustmentByIndex(-1));
  EXPECT_EQ(0, GetAdjustmentByIndex(kMaxPlainPasswordLength));
  EXPECT_EQ('x', ToggleBit(ToggleBit('x')));
}

TEST(PasswordScrambler, EveryByteValueAtEveryPositionRoundTrips) {
  for (int pos = 0; pos < kMaxPlainPasswordLength; ++pos) {
    for (int b = 1; b < 256; ++b) {
      std::string plain(static_cast<std::size_t>(pos), 'x');
      plain += static_cast<char>(b);
      ASSERT_EQ(plain, decode(encode(plain))) << "position " << pos << " byte " << b;
    }
  }
}

TEST(PasswordScrambler, SixteenBytesGiveFortyEightDigitsAndMarkers) {
  const std::string s = encode("ABCDEFGHIJKLMNOP");
  ASSERT_EQ(48u, s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (i % 3 == 0) {
      EXPECT_EQ('K', s[i]);
    } else {
      EXPECT_NE(std::string::npos, std::string("0123456789ABCDEF").find(s[i])) << i;
    }
  }
}

TEST(PasswordScrambler, LastByteChangesOnlyTheLastTriple) {
  const std::string a = encode("password1");
  const std::string b = encode("password2");
  EXPECT_EQ(a.substr(0, 24), b.substr(0, 24));
  EXPECT_NE(a.substr(24), b.substr(24));
}

TEST(PasswordScrambler, EmptyTextsAreTerminated) {
  int r = 0;
  EXPECT_EQ("", encode("", &r));
  EXPECT_EQ(1, r);
  EXPECT_EQ("", decode("", &r));
  EXPECT_EQ(1, r);
}

TEST(PasswordScrambler, PlainTextOverSixteenBytesIsRefused) {
  int r = 1;
  EXPECT_EQ("", encode(std::string(17, 'a'), &r));
  EXPECT_EQ(0, r);
  EXPECT_EQ(48u, encode(std::string(16, 'a'), &r).size());
  EXPECT_EQ(1, r);
}

TEST(PasswordScrambler, MalformedScrambledTextsAreRefused) {
  const std::string good = encode("secret");
  const std::string cases[] = {
      "K4",    // not a multiple of three
      "K41K",  // a marker without its digits at the end
      good.substr(0, good.size() - 1),
      "K4g",  // lower-case digit
      "K4a",
      "KG1",  // outside the digit set
      "K 1",
      "K41K4\xff",
      std::string(51, 'K'),  // more than 48 characters
      good + good + good,    // 54 characters of valid triples
  };
  for (const std::string& c : cases) {
    int r = 1;
    EXPECT_EQ("", decode(c, &r)) << c;
    EXPECT_EQ(0, r) << c;
  }
}

TEST(PasswordScrambler, MarkerIsNotExamined) { EXPECT_EQ("a", decode("?41")); }

}  // namespace
