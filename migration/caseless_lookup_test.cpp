// Names compared as the old server compared them: every letter without regard to case,
// whatever locale the process runs in (a test runs in "C").
#include <gtest/gtest.h>

#include <string>

#include "migration/kvtmigr.h"

namespace {

TEST(FoldedName, FoldsEveryLetterNotOnlyAscii) {
  const struct {
    const char* name;
    const char* folded;
  } cases[] = {
      {"Ivan", "ivan"},          {"JÜRGEN", "jürgen"},   {"ZOË", "zoë"},
      {"ÉLISE", "élise"},        {"ΣΟΦΊΑΣ", "σοφίασ"},   {"σοφίας", "σοφίασ"},
      {"Straße", "straße"},      {"ǅemal", "ǆemal"},     {"Ж-user", "ж-user"},
      // A byte that begins no UTF-8 character (a name of another code page), an
      // overlong form and a cut character are no letters: they stay as they are.
      {"\xC9LISE", "\xC9lise"},  {"\xC0\xAFX", "\xC0\xAFx"}, {"AB\xC3", "ab\xC3"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(foldedName(c.name), c.folded) << c.name;
    EXPECT_TRUE(sameFolded(c.name, c.folded)) << c.name;
    EXPECT_FALSE(foldedLess(c.name, c.folded)) << c.name;
    EXPECT_FALSE(foldedLess(c.folded, c.name)) << c.name;
  }
}

TEST(FoldedName, OrdersAsTheFoldedNamesDo) {
  const char* names[] = {"a", "B", "jürgen", "JURGEN", "Jürgenx", "ZOË", "zoe", "\xC9", "é", ""};
  for (const char* a : names)
    for (const char* b : names) {
      EXPECT_EQ(foldedLess(a, b), foldedName(a) < foldedName(b)) << a << " " << b;
      EXPECT_EQ(sameFolded(a, b), foldedName(a) == foldedName(b)) << a << " " << b;
    }
}

}  // namespace
