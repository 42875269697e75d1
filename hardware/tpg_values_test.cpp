// Values, table cells and table rows of a loaded model.
#include <gtest/gtest.h>

#include <string>

#include "foundation/kvt_element.h"
#include "hardware/configd_resource.h"
#include "hardware/terminal_preference_group.h"
#include "hardware/tpg_test_support.h"

namespace {

using tpgtest::show;

// Checks reading and changing preferences, table cells and table rows by loading short preference
// texts and comparing results byte for byte. Each test calls load() first, because the setters
// return 0 while the file name of their scope is empty. cell() and setCell() go through the
// model's column calls, while row() and order() look at the stored elements, so a test sees both
// the plain text given out and the quoted text held. Steps within a test build on one another:
// rows keep the numbers and contents that earlier steps gave them.
class Values : public ::testing::Test {
 protected:
  // A model loaded for the system scope from a system file with the given text.
  void load(const std::string& systemText) {
    tree_.write(std::string(tpgtest::kConfigs) + "defaults.kvt", systemText);
    int rc = 0;
    KVTString path(tpgtest::kConfigs);
    path += "defaults.kvt";
    // A failed ASSERT_EQ returns from load() only; the calling test still runs its remaining
    // lines.
    ASSERT_EQ(0, group_.readPreferenceFile(rc, path, 1)) << rc;
  }

  std::string cell(const char* row, const char* column) {
    // The column calls take their names by non-const reference, so temporaries would not bind and
    // named strings are needed.
    KVTString table("print-lpr-servers"), r(row), c(column);
    return show(group_.getSystemColumnValue(table, r, c));
  }
  int setCell(const char* row, const char* column, const char* value) {
    KVTString table("print-lpr-servers"), r(row), c(column);
    return group_.setSystemColumnValue(table, r, c, KVTString(value));
  }
  std::string row(const char* number) {
    auto* e = static_cast<ConfigdResource*>(
        group_.getResources().elementWithKey((std::string("print-lpr-servers-") + number).c_str()));
    return e == nullptr ? "<none>" : show(e->getSystemValue());
  }
  // The names of the elements in list order, from the first row or whole-table value on.
  std::string order() {
    std::string out;
    KVTLinkCursor c(group_.getResources());
    for (c.setToFirst(); c.isValid(); c.setToNext()) {
      std::string name = show(static_cast<ConfigdResource*>(c.element())->getName());
      // rfind with position 0 matches only at the start of the name, so the whole-table element is
      // listed along with the rows. Each name is followed by a blank, the last one too.
      if (name.rfind("print-lpr-servers", 0) == 0) out += name + " ";
    }
    return out;
  }

  // Declared before group_ so that the temporary folder is the working directory before the model
  // is constructed, and outlives it.
  tpgtest::InstallTree tree_;
  TerminalPreferenceGroup group_{nullptr, nullptr, nullptr};
};

TEST_F(Values, CellsAreFoundByPositionAndGivenOutPlain) {
  // Entries written with [-1] are numbered from 1 in file order. In row 3 the scan steps over the
  // pair of backslashes as one unit and so stops at the quote after them; in row 4 the backslash
  // takes the quote with it and the cell never closes.
  load(
      "set print-lpr-servers[-1]={\"two  words\" true 5}\n"
      "set print-lpr-servers[-1]={\"a\\\"b c\" nil 7}\n"
      "set print-lpr-servers[-1]={\"ends in \\\\\" false 9}\n"
      "set print-lpr-servers[-1]={\"open \\\" false 9}\n"
      "set print-lpr-servers[-1]={nil}\n");
  const struct {
    const char* row;
    const char* column;
    const char* value;
  } cases[] = {
      {"1", "server", "two  words"},
      {"1", "banner-page", "true"},
      {"1", "copies", "5"},
      {"2", "server", "a\"b c"},
      {"2", "banner-page", ""},
      {"2", "copies", "7"},
      {"3", "server", "ends in \\"},
      {"3", "copies", "9"},
      // An unterminated quoted cell runs to the end of the row: nothing follows it.
      {"4", "server", "\"open \\\" false 9"},
      {"4", "copies", ""},
      // A short row, a missing row, a missing column.
      {"5", "server", ""},
      {"5", "copies", ""},
      {"6", "server", ""},
      {"1", "no-column", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.value, cell(c.row, c.column)) << c.row << " " << c.column;
  KVTString table("no-table"), r("1"), c("server");
  EXPECT_EQ("", show(group_.getSystemColumnValue(table, r, c)));
}

TEST_F(Values, SettingACellKeepsTheOthersAndTheirSpacing) {
  load("set print-lpr-servers[-1]={\"a\"   true   5}\n");
  EXPECT_EQ(1, setCell("1", "server", "two words"));
  // Only the cell's own bytes are replaced. In this text banner-page starts at byte 15 with length
  // 4, so the next step swaps "true" for "nil" and leaves both runs of three blanks alone.
  EXPECT_EQ("\"two words\"   true   5", row("1"));
  EXPECT_EQ(1, setCell("1", "banner-page", ""));
  EXPECT_EQ("\"two words\"   nil   5", row("1"));
  EXPECT_EQ(1, setCell("1", "copies", "12"));
  EXPECT_EQ("\"two words\"   nil   12", row("1"));
  EXPECT_EQ("two words", cell("1", "server"));

  // Refused: a line break anywhere, a bare cell that would split or swallow cells, a
  // missing row or column, a cell the row does not hold.
  const struct {
    const char* row;
    const char* column;
    const char* value;
  } refused[] = {
      {"1", "server", "a\nb"}, {"1", "server", "a\rb"}, {"1", "copies", "1 2"},
      {"1", "copies", "\"x"},  {"2", "server", "x"},    {"1", "nothing", "x"},
  };
  for (const auto& c : refused) EXPECT_EQ(0, setCell(c.row, c.column, c.value)) << c.value;
  KVTString table("print-lpr-servers"), r("1"), c("server");
  // The explicit length keeps the NUL inside the value; setCell() takes a C string and would pass
  // just "a".
  EXPECT_EQ(0, group_.setSystemColumnValue(table, r, c, KVTString("a\0b", 3)));
  EXPECT_EQ("\"two words\"   nil   12", row("1"));

  // A quoted cell that the next cell follows without a blank.
  load("set print-lpr-servers[-1]={\"a\"true 5}\n");
  EXPECT_EQ("true", cell("2", "banner-page"));
  EXPECT_EQ(1, setCell("2", "server", "b"));
  // Removing the old cell leaves "true 5", whose first byte is not blank, so the new cell brings a
  // blank along. The next replacement finds that blank in place and adds none.
  EXPECT_EQ("\"b\" true 5", row("2"));
  EXPECT_EQ(1, setCell("2", "server", ""));
  EXPECT_EQ("nil true 5", row("2"));
  EXPECT_EQ("true", cell("2", "banner-page"));

  // A second load reads the catalogue again and numbers on: this row is row 3.
  load("set print-lpr-servers[-1]={\"a\"}\n");
  // The row holds one cell and copies is the third column: the setter refuses and does not pad the
  // row with the missing cells.
  EXPECT_EQ(0, setCell("3", "copies", "3"));
  EXPECT_EQ("\"a\"", row("3"));
}

TEST_F(Values, SettersApplyOnlyToTheScopeInUse) {
  load("set tcpip-dns-default-domain=\"old\"\nset print-lpr-servers[-1]={\"a\" true 5}\n");
  KVTString name("tcpip-dns-default-domain");
  KVTString value("new \"one\"");
  EXPECT_EQ(0, group_.setTerminalResourceValue(name, value));
  // The scope check comes before quoting, so a refused call leaves the caller's text plain.
  EXPECT_EQ("new \"one\"", show(value));
  EXPECT_EQ(1, group_.setSystemResourceValue(name, value));
  EXPECT_EQ("\"new \\\"one\\\"\"", show(value));  // the caller's text is the stored form
  EXPECT_EQ("new \"one\"", show(group_.getSystemResourceValue(name)));
  EXPECT_EQ("", show(group_.getTerminalResourceValue(name)));

  KVTString table("print-lpr-servers"), r("1"), c("server");
  EXPECT_EQ(0, group_.setTerminalColumnValue(table, r, c, KVTString("x")));
  EXPECT_EQ("", show(group_.getTerminalColumnValue(table, r, c)));

  for (const KVTString& bad : {KVTString("a\nb"), KVTString("a\r"), KVTString("a\0b", 3)}) {
    KVTString v = bad;
    EXPECT_EQ(0, group_.setSystemResourceValue(name, v));
  }
  KVTString unknown("no-such-preference");
  KVTString v("x");
  EXPECT_EQ(0, group_.setSystemResourceValue(unknown, v));
  KVTString empty;
  // Unlike a table cell, a preference set to empty text is not turned into "nil".
  EXPECT_EQ(1, group_.setSystemResourceValue(name, empty));
  EXPECT_EQ("", show(group_.getSystemResourceValue(name)));
}

TEST_F(Values, HandWrittenUnquotedValueIsGivenOutAsWritten) {
  load("set tcpip-dns-default-domain=example.com\n");
  KVTString name("tcpip-dns-default-domain");
  EXPECT_EQ("example.com", show(group_.getSystemResourceValue(name)));
}

TEST_F(Values, NewRowsTakeTheirPlaceByNumberWithDefaultCells) {
  load("");
  KVTString table("print-lpr-servers");
  // Added out of order on purpose: 1 and 2 are inserted before 3, and 9 before 10. Compared as
  // text, 10 and 11 would come before 2.
  for (const char* n : {"3", "1", "2", "10", "9", "11"}) {
    KVTString r(n);
    group_.addTableRow(table, r);
  }
  EXPECT_EQ(
      "print-lpr-servers-1 print-lpr-servers-2 print-lpr-servers-3 print-lpr-servers-9 "
      "print-lpr-servers-10 print-lpr-servers-11 ",
      order());
  // A new row starts as "nil nil nil", then each column gets its default: an empty STRING stays
  // nil, a BOOL becomes false and the numeric column 0.
  EXPECT_EQ("nil false 0", row("10"));

  EXPECT_EQ(1, setCell("2", "server", "kept"));
  KVTString two("2");
  group_.addTableRow(table, two);  // an existing row keeps its cells
  EXPECT_EQ("\"kept\" false 0", row("2"));

  KVTString unknown("no-table");
  group_.addTableRow(unknown, two);
  EXPECT_EQ(nullptr, group_.getResources().elementWithKey("no-table-2"));
}

TEST_F(Values, RemoveDisableAndInitialize) {
  load(
      "# comment\nset print-lpr-servers[-1]={\"a\" true 5}\nset print-lpr-servers[-1]={\"b\" true "
      "5}\n");
  KVTString table("print-lpr-servers"), one("1"), two("2"), three("3");
  EXPECT_EQ(1, group_.isTableRowEnabled(table, one));
  group_.disableTableRow(table, one);
  EXPECT_EQ(0, group_.isTableRowEnabled(table, one));
  // Disabling changes only the flag. isTableRowEnabled() also gives 0 for a missing row, so
  // rowExists() is what tells the two apart.
  EXPECT_EQ(1, group_.rowExists(table, one));

  group_.removeTableRow(table, three);  // nothing there
  group_.removeTableRow(table, two);
  EXPECT_EQ(0, group_.rowExists(table, two));
  EXPECT_EQ(0, group_.isTableRowEnabled(table, two));

  KVTString rowText("a b");
  group_.initializeTable(table, rowText);
  KVTLinkCursor c(group_.getResources());
  // The whole-table element is new here and is put at the front of the list, so the first element
  // must be it.
  c.setToFirst();
  auto* first = static_cast<ConfigdResource*>(c.element());
  EXPECT_EQ("print-lpr-servers", show(first->getName()));
  EXPECT_EQ("{{a b}}", show(first->getSystemValue()));

  KVTString broken("a\nset x=y");
  // The line break is checked before anything is stored, so the earlier value stays and "set x=y"
  // cannot become a line of its own.
  group_.initializeTable(table, broken);
  EXPECT_EQ("{{a b}}", show(first->getSystemValue()));
}

// Look-ups see the list as it is after each change, and compare names as C strings.
TEST_F(Values, LookUpsFollowTheListAsItChanges) {
  load("set print-lpr-servers[-1]={\"a\" true 5}\nset print-lpr-servers[-1]={\"b\" true 5}\n"
       "set tcpip-dns-default-domain=\"x\"\n");
  KVTString table("print-lpr-servers"), two("2");
  // Looks the row up before the removal, so that a stale result would show in the checks after it.
  EXPECT_EQ("b", cell("2", "server"));
  group_.removeTableRow(table, two);
  EXPECT_EQ(0, group_.rowExists(table, two));
  EXPECT_EQ("", cell("2", "server"));
  group_.addTableRow(table, two);
  EXPECT_EQ(1, setCell("2", "server", "c"));
  // The row added again is a new element with default cells; nothing of the removed row's "b" and
  // true returns.
  EXPECT_EQ("\"c\" false 0", row("2"));

  for (const char* text : {"p", "q"}) {
    KVTString rowText(text);
    group_.initializeTable(table, rowText);
  }
  // The second initializeTable() call finds the element made by the first and overwrites its
  // value, so the table's name appears once.
  EXPECT_EQ("print-lpr-servers print-lpr-servers-1 print-lpr-servers-2 ", order());
  auto* whole = static_cast<ConfigdResource*>(group_.getResources().elementWithKey(table));
  EXPECT_EQ("{{q}}", show(whole->getSystemValue()));

  // The name is 24 bytes, then a NUL and "y", 26 in all; the comparison ends at the NUL and finds
  // the preference.
  KVTString cut("tcpip-dns-default-domain\0y", 26);
  EXPECT_EQ("x", show(group_.getSystemResourceValue(cut)));
}

}  // namespace
