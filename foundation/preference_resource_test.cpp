/*
 * Checks that a Resource keeps its values apart, matches its key exactly, can be looked up in a
 * list and leaves the registry of elements when deleted. Tests that use new delete their objects
 * themselves, except for the last one, which leaves one object to cleanUp.
 */
#include "foundation/preference_resource.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Copies by length, so a NUL inside a value takes part in the comparison.
std::string str(const KVTString& s) { return std::string(static_cast<const char*>(s), s.length()); }

TEST(ResourceTest, TwoArgumentConstructorLeavesEverythingElseEmpty) {
  Resource* r = new Resource("tn5250*Font", "courier");
  EXPECT_EQ(str(r->getName()), "tn5250*Font");
  EXPECT_EQ(str(r->getKey()), "tn5250*Font");
  EXPECT_EQ(str(r->getControlValue()), "courier");
  for (const KVTString* s : {&r->getEffectiveTime(), &r->getType(), &r->getSystemValue(),
                             &r->getGroupValue(), &r->getUserValue(),
                             &r->getSystemPrecedingText(), &r->getUserPrecedingText()}) {
    EXPECT_EQ(s->length(), 0u);
  }
  delete r;
}

// All four parameters have the same type, so swapped arguments would still compile; distinct
// values show where each one lands.
TEST(ResourceTest, FourArgumentConstructorTakesControlValueSecond) {
  Resource* r = new Resource("Beep", "on", "BOOT", "BOOLEAN");
  EXPECT_EQ(str(r->getControlValue()), "on");
  EXPECT_EQ(str(r->getEffectiveTime()), "BOOT");
  EXPECT_EQ(str(r->getType()), "BOOLEAN");
  EXPECT_EQ(r->getSystemValue().length(), 0u);
  delete r;
}

TEST(ResourceTest, SettersCopyAndEmptyClears) {
  Resource r("x", "");
  KVTString v("sys");
  r.setSystemValue(v);
  // Changing the source afterwards shows that the setter took a copy.
  v = "changed";
  EXPECT_EQ(str(r.getSystemValue()), "sys");
  r.setGroupValue("grp");
  r.setUserValue("usr");
  r.setControlValue("ctl");
  r.setSystemPrecedingText("# a\r\n");
  r.setUserPrecedingText("# b\r\n");
  EXPECT_EQ(str(r.getGroupValue()), "grp");
  EXPECT_EQ(str(r.getUserValue()), "usr");
  EXPECT_EQ(str(r.getControlValue()), "ctl");
  EXPECT_EQ(str(r.getSystemPrecedingText()), "# a\r\n");
  EXPECT_EQ(str(r.getUserPrecedingText()), "# b\r\n");
  r.setUserValue("");
  EXPECT_EQ(r.getUserValue().length(), 0u);
}

TEST(ResourceTest, KeyMatchIsExactAndCaseSensitive) {
  Resource r("tn5250*Font", "");
  struct Case { KVTString key; int expected; };
  const Case cases[] = {
      {"tn5250*Font", 1}, {"tn5250*font", 0}, {"TN5250*FONT", 0},
      {"tn5250*Fon", 0},  {"tn5250*Font ", 0}, {"", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(r.keyMatched(c.key), c.expected) << str(c.key);
  }
}

// The explicit length 5 keeps the bytes behind the NUL in the string. Comparison ends at index 2,
// where both "ab" and "ab\0xy" have their NUL, while "abcd" has "c" there and differs.
TEST(ResourceTest, NameWithNulMatchesOnlyUpToIt) {
  Resource r(KVTString("ab\0cd", 5), "");
  EXPECT_EQ(r.keyMatched("ab"), 1);
  EXPECT_EQ(r.keyMatched(KVTString("ab\0xy", 5)), 1);
  EXPECT_EQ(r.keyMatched("abcd"), 0);
}

TEST(ResourceTest, ListLooksUpByKeyExactly) {
  KVTElementList list;
  Resource* a = new Resource("Alpha", "1");
  Resource* b = new Resource("alpha", "2");
  list.add(a);
  list.add(b);
  EXPECT_EQ(list.elementWithKey(KVTString("alpha")), b);
  EXPECT_EQ(list.elementWithKey("Alpha"), a);
  EXPECT_EQ(list.containsElementWithKey(KVTString("ALPHA")), 0);
  // The list does not own its elements, so it is emptied before they are deleted and never holds
  // pointers to freed objects.
  list.removeAll();
  delete a;
  delete b;
}

// A Resource deleted through a base pointer leaves the registry, so the end of the
// program does not delete it again (ASan reports a double delete otherwise).
TEST(ResourceTest, DeleteThroughBaseThenCleanUpDeletesOnlyTheRest) {
  // Clears what earlier tests may have left, so that the registry's head can be compared with
  // known objects.
  KVTNoKeyElement::cleanUp();
  KVTElement* viaElement = new Resource("a", "1");
  KVTNoKeyElement* viaNoKey = new Resource("b", "2");
  Resource* survivor = new Resource("c", "3");
  EXPECT_EQ(KVTNoKeyElement::allElements, survivor);
  delete viaNoKey;
  delete viaElement;
  EXPECT_EQ(KVTNoKeyElement::allElements, survivor);
  // This deletes survivor, so the test must not.
  KVTNoKeyElement::cleanUp();
  EXPECT_EQ(KVTNoKeyElement::allElements, nullptr);
}

}  // namespace
