/*
 * Checks which posted field names are accepted for a program, using a small two-form page, and
 * what happens when no form posts there or the template is cut short. The tests go through the
 * public calls only: build the set, then ask it for single names and for the form order.
 */
#include "hardware/offered_fields.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The first form mixes a plain field, a repeated one with its attribute name in upper case, and a
// button; its VALUE texts must not be taken for names. The second posts to another program, so its
// password field must stay out.
const char kPage[] =
    "<form method=\"post\" action=\"../cgi-bin/kvtcgtst.exe\">\n"
    "<!--\"KVT_SUB_HIDDEN\"-->\n"
    "<input type=\"text\" name=\"KVT_unit_initial_locale\" value=\"KVT_SUB_unit_initial_locale\">\n"
    "<!--\"KVT_SUB_RBEGIN\"--><label>Command <input type=\"text\" NAME=\"KVT_SUB_exec_startup_commands__command_UNQ\" "
    "VALUE=\"KVT_SUB_exec_startup_commands__command_VALUE\"></label><!--\"KVT_SUB_REND\"-->\n"
    "<button type=\"submit\" name=\"KVT_TAG_SUBMIT\" value=\"1\">Save</button>\n"
    "</form>\n"
    "<form method=\"post\" action=\"../cgi-bin/kvtcgcsp.exe\">\n"
    "<input type=\"text\" name=\"KVT_unit_global_password\" value=\"\">\n"
    "</form>\n";

TEST(OfferedFieldsTest, TakesTheNamesOfTheFormsPostingToTheProgram) {
  const OfferedFields fields = OfferedFields::of(kPage, "kvtcgtst.exe");
  struct Case {
    const char* field;
    bool offered;
  } cases[] = {
      {"KVT_unit_initial_locale", true},
      {"KVT_TAG_SUBMIT", true},
      {"KVT_exec_startup_commands__command_1", true},
      {"KVT_exec_startup_commands__command_12345", true},
      // Row numbers are numbers from 1, at most five digits.
      {"KVT_exec_startup_commands__command_0", false},
      {"KVT_exec_startup_commands__command_123456", false},
      {"KVT_exec_startup_commands__command_x", false},
      {"KVT_exec_startup_commands__command_", false},
      {"KVT_exec_startup_commands__command", false},
      // The section's own tags and another form's fields are not offered.
      {"KVT_SUB_exec_startup_commands__command_UNQ", false},
      {"KVT_unit_global_password", false},
      {"KVT_unit_initial_locale ", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(fields.offers(c.field), c.offered) << c.field;
  // The repeated field keeps its place between the two plain ones, although it is stored in
  // another list.
  EXPECT_EQ(fields.inOrder(), (std::vector<std::string>{"KVT_unit_initial_locale",
                                                       "KVT_exec_startup_commands__command_1", "KVT_TAG_SUBMIT"}));
}

TEST(OfferedFieldsTest, NoFormOfTheProgramOffersNothing) {
  // The first program is absent from the page, the second is only the tail of an action's file
  // name, and the empty one would need an action that is empty or ends in a slash.
  for (const char* program : {"kvtcgjst.exe", "tst.exe", ""}) {
    const OfferedFields fields = OfferedFields::of(kPage, program);
    EXPECT_TRUE(fields.empty()) << program;
    EXPECT_FALSE(fields.offers("KVT_unit_initial_locale")) << program;
    EXPECT_TRUE(fields.inOrder().empty()) << program;
  }
  // Cut-off text: names up to the cut.
  EXPECT_TRUE(OfferedFields::of("<form action=\"x.exe\"><input name=\"a\"><input name=\"b", "x.exe").offers("a"));
  // The action is complete here, so the form is recognised, but it holds no name.
  EXPECT_TRUE(OfferedFields::of("<form action=\"x.exe\"", "x.exe").empty());
}

}  // namespace
