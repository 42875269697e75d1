/*
 * Checks KVTGeometryValue from the outside: text parsed into five fields, fields built back into
 * text, setters that refuse bad values, and copies. The parsing and building tests each walk a
 * table of Parsed rows, and the building test also parses its own output again. Every object here
 * gets a null converter or none, so texts are compared as plain literals.
 */
#include "startup/kvt_geometry_value.h"

#include <gtest/gtest.h>

#include <string>

#include "startup/startup_test_support.h"

namespace {

using startuptest::str;

// Serves both directions: the parsing test feeds text and expects the other five, the building
// test sets those five and expects text.
struct Parsed {
  const char* text;
  const char* width;
  const char* height;
  const char* x;
  const char* y;
  const char* corner;
};

TEST(KVTGeometryValueTest, ParsesGeometryTexts) {
  // A refused part does not spoil its neighbours: in "+1000+5" the x offset exceeds 999 and stays
  // empty, yet y is still 5.
  const Parsed cases[] = {
      {"640x480+10+20", "640", "480", "10", "20", "UL"},
      {"640x480-10+20", "640", "480", "10", "20", "UR"},
      {"640x480+10-20", "640", "480", "10", "20", "LL"},
      {"640x480-10-20", "640", "480", "10", "20", "LR"},
      {"-10+20", "", "", "10", "20", "UR"},  // the leftmost sign is the x sign
      {"+20-10", "", "", "20", "10", "LL"},
      {"640", "640", "", "", "", "UL"},
      {"x480", "", "480", "", "", "UL"},
      {"640x", "640", "", "", "", "UL"},
      {"+5", "", "", "5", "", "UL"},
      {"-5", "", "", "5", "", "UR"},
      {"  640x480  ", "640", "480", "", "", "UL"},
      {"10000x480", "", "480", "", "", "UL"},
      {"640x0", "640", "", "", "", "UL"},
      {"+1000+5", "", "", "", "5", "UL"},
      {"+1+2+3", "", "", "1", "", "UL"},
      {"640x480-0-0", "640", "480", "0", "0", "LR"},
      {"007x480", "007", "480", "", "", "UL"},
      {"abc", "", "", "", "", "UL"},
      {"", "", "", "", "", "UL"},
      // Signs before the separator are outside the notation: nothing is read
      // outside the text, and what is readable is taken.
      {"-640x480", "", "480", "", "", "UR"},
      {"+10+20x5", "", "5", "10", "", "UL"},
      {"x", "", "", "", "", "UL"},
      {"+", "", "", "", "", "UL"},
      {"-", "", "", "", "", "UR"},
      {"+-", "", "", "", "", "LL"},
      {"x+", "", "", "", "", "UL"},
      {"5x-", "5", "", "", "", "UR"},
  };
  for (const Parsed& c : cases) {
    // Names the row in a failure message, since the EXPECT checks let the loop run on.
    SCOPED_TRACE(c.text);
    KVTGeometryValue g(c.text, nullptr);
    EXPECT_EQ(str(g.getWindowWidth()), c.width);
    EXPECT_EQ(str(g.getWindowHeight()), c.height);
    EXPECT_EQ(str(g.getXOffset()), c.x);
    EXPECT_EQ(str(g.getYOffset()), c.y);
    EXPECT_EQ(str(g.getCorner()), c.corner);
  }
}

TEST(KVTGeometryValueTest, BuildsGeometryTexts) {
  // An offset left empty is written as 0 when its sign is still needed: "+0+20" keeps 20 in second
  // place as y, and "+10-0" carries the lower corner.
  const Parsed cases[] = {
      {"640x480", "640", "480", "", "", "UL"},
      {"640x480-0-0", "640", "480", "", "", "LR"},
      {"640-10", "640", "", "10", "", "UR"},
      {"+10-0", "", "", "10", "", "LL"},
      {"+0+20", "", "", "", "20", "UL"},
      {"x480", "", "480", "", "", "UL"},
      {"", "", "", "", "", "UL"},
      {"640x480+10+20", "640", "480", "10", "20", "UL"},
  };
  for (const Parsed& c : cases) {
    SCOPED_TRACE(c.text);
    KVTGeometryValue g(nullptr);
    g.setWindowWidth(c.width);
    g.setWindowHeight(c.height);
    g.setXOffset(c.x);
    g.setYOffset(c.y);
    g.setCorner(c.corner);
    EXPECT_EQ(str(g.buildValueString()), c.text);
    // What is built reads back to the same values.
    KVTGeometryValue again(g.buildValueString(), nullptr);
    // Compares texts rather than fields, because a filled-in 0 reads back as "0" where the field
    // was empty. The extra object also runs the copy constructor.
    EXPECT_EQ(str(KVTGeometryValue(again).buildValueString()), c.text);
  }
}

TEST(KVTGeometryValueTest, SettersKeepTheOldValueWhenTheyRefuse) {
  KVTGeometryValue g(nullptr);
  g.setCorner("LR");
  for (const char* refused : {"ul", "", "UL "}) g.setCorner(refused);
  EXPECT_EQ(str(g.getCorner()), "LR");
  g.setWindowWidth("640");
  g.setWindowWidth("-1");
  EXPECT_EQ(str(g.getWindowWidth()), "640");
  // Unlike the corner, a size accepts the empty text, which clears it.
  g.setWindowWidth("");
  EXPECT_EQ(str(g.getWindowWidth()), "");
  g.setXOffset("999");
  g.setXOffset("1000");
  EXPECT_EQ(str(g.getXOffset()), "999");
  g.setWindowHeight("9999");
  g.setWindowHeight("0");
  // Twenty digits exceed even a 64-bit integer, so this must be refused, not wrapped into range.
  g.setWindowHeight("99999999999999999999");
  EXPECT_EQ(str(g.getWindowHeight()), "9999");
}

TEST(KVTGeometryValueTest, CopiesTakeTheValuesAndTheConverter) {
  // The "UR" corner and four filled fields all differ from the defaults, so a field lost in
  // copying would change the text.
  KVTGeometryValue a("300x200-5+7", nullptr);
  KVTGeometryValue b;
  b = a;
  // Self-assignment must leave the values intact.
  b = b;
  EXPECT_EQ(str(b.buildValueString()), "300x200-5+7");
  KVTGeometryValue c(b);
  EXPECT_EQ(str(c.buildValueString()), "300x200-5+7");
}

}  // namespace
