// Names compared as the old server compared them: every letter without regard to case,
// whatever locale the process runs in (a test runs in "C").
#include <gtest/gtest.h>

#include <string>

#include "migration/kvtmigr.h"

namespace {

TEST(FoldedName, FoldsEveryLetterNotOnlyAscii) {
  // Folded names are upper-cased, as the old server compared them (this table held
  // small letters when names were folded to them).
  const struct {
    const char* name;
    const char* folded;
  } cases[] = {
      {"Ivan", "IVAN"},          {"jürgen", "JÜRGEN"},   {"zoë", "ZOË"},
      {"élise", "ÉLISE"},        {"ΣΟΦΊΑΣ", "ΣΟΦΊΑΣ"},   {"σοφίας", "ΣΟΦΊΑΣ"},
      {"Straße", "STRAßE"},      {"ǅemal", "ǄEMAL"},     {"ǆemal", "ǄEMAL"},
      {"ж-user", "Ж-USER"},      {"istanbul", "ISTANBUL"}, {"İstanbul", "İSTANBUL"},
      {"\u212Aate", "\u212AATE"},
      // A byte that begins no UTF-8 character (a name of another code page), an
      // overlong form and a cut character are no letters: they stay as they are.
      {"\xC9lise", "\xC9LISE"},  {"\xC0\xAFx", "\xC0\xAFX"}, {"ab\xC3", "AB\xC3"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(foldedName(c.name), c.folded) << c.name;
    EXPECT_TRUE(sameFolded(c.name, c.folded)) << c.name;
    EXPECT_FALSE(foldedLess(c.name, c.folded)) << c.name;
    EXPECT_FALSE(foldedLess(c.folded, c.name)) << c.name;
  }
}

// A lower-case fold joins names the old server kept apart: the dotted capital I and
// the Kelvin sign fold to "i" and "k" in small letters, but upper-case to themselves.
TEST(FoldedName, KeepsApartWhatTheOldServerKeptApart) {
  const struct {
    const char* a;
    const char* b;
    bool same;
  } pairs[] = {
      {"İSTANBUL", "ISTANBUL", false}, {"İSTANBUL", "istanbul", false}, {"\u212AATE", "kate", false},
      {"\u212AATE", "KATE", false},    {"ISTANBUL", "istanbul", true},  {"ǅemal", "ǆEMAL", true},
      {"ΣΟΦΊΑΣ", "σοφίας", true},      {"JÜRGEN", "jürgen", true},
  };
  for (const auto& p : pairs) {
    EXPECT_EQ(sameFolded(p.a, p.b), p.same) << p.a << " " << p.b;
    EXPECT_EQ(foldedName(p.a) == foldedName(p.b), p.same) << p.a << " " << p.b;
  }
  EXPECT_EQ(smallLetters("JÜRGEN"), "jürgen");
}

TEST(FoldedName, OrdersAsTheFoldedNamesDo) {
  const char* names[] = {"a", "B", "jürgen", "JURGEN", "Jürgenx", "ZOË", "zoe", "\xC9", "é", "", "İ", "i", "\u212A", "k"};
  for (const char* a : names)
    for (const char* b : names) {
      EXPECT_EQ(foldedLess(a, b), foldedName(a) < foldedName(b)) << a << " " << b;
      EXPECT_EQ(sameFolded(a, b), foldedName(a) == foldedName(b)) << a << " " << b;
    }
}

}  // namespace
