// Sections are kept or dropped by their name, nested ones included, and a section
// a template left unclosed stays as written.
#include "pages/framework/page_sections.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// The quotes inside the comment marks must be the quote character handed to keepPageSections, or
// no opener is found.
std::string when(const std::string& name) { return "<!--\"KVT_SUB_WHEN_" + name + "\"-->"; }
std::string end(const std::string& name) { return "<!--\"KVT_SUB_END_" + name + "\"-->"; }

TEST(PageSections, KeepsWhatHoldsAndDropsTheRest) {
  struct Case {
    const char* what;
    std::string text;
    // Names that hold for the page; with an empty set every whole section is dropped.
    std::set<std::string> holding;
    std::string expected;
  };
  // In "unclosed, then a whole one", A has no end marker, so the search goes on from the quote
  // that closes its name; B is still found and dropped, and A's opener stays as text. FOR and
  // FOR_ALL stay apart because a marker includes the quote after its name.
  const Case cases[] = {
      {"no sections", "<p>a</p>", {}, "<p>a</p>"},
      {"kept", "a" + when("ADMIN") + "b" + end("ADMIN") + "c", {"ADMIN"}, "abc"},
      {"dropped", "a" + when("ADMIN") + "b" + end("ADMIN") + "c", {}, "ac"},
      {"two of one name", when("X") + "1" + end("X") + "-" + when("X") + "2" + end("X"), {}, "-"},
      {"nested, outer kept", when("A") + "a" + when("B") + "b" + end("B") + end("A"), {"A"}, "a"},
      {"nested, both kept", when("A") + "a" + when("B") + "b" + end("B") + end("A"), {"A", "B"},
       "ab"},
      {"nested, outer dropped", when("A") + "a" + when("B") + "b" + end("B") + end("A") + "z",
       {"B"}, "z"},
      {"a name that starts another", when("FOR") + "1" + end("FOR") + when("FOR_ALL") + "2" +
                                          end("FOR_ALL"),
       {"FOR_ALL"}, "2"},
      {"unclosed: left as written", "a" + when("A") + "b", {}, "a" + when("A") + "b"},
      {"unclosed, then a whole one", when("A") + when("B") + "b" + end("B"), {},
       when("A")},
      {"an opener without its quote", "a<!--\"KVT_SUB_WHEN_A", {}, "a<!--\"KVT_SUB_WHEN_A"},
      {"other tags stay", "<!--\"KVT_SUB_HIDDEN\"-->" + when("A") + "x" + end("A"), {},
       "<!--\"KVT_SUB_HIDDEN\"-->"},
  };
  for (const Case& c : cases) {
    // The set holds std::string and has no lookup by string_view, so the name is copied first.
    std::string got = keepPageSections(c.text, "\"", [&](std::string_view name) {
      return c.holding.count(std::string(name)) != 0;
    });
    // All rows fail at this one line, so the row's label tells which it was.
    EXPECT_EQ(got, c.expected) << c.what;
  }
}

}  // namespace
