// The statement syntax as the model reads it, and the quoting of STRING values.
#include <gtest/gtest.h>

#include <string>

#include "foundation/kvt_element.h"
#include "hardware/configd_resource.h"
#include "hardware/terminal_preference_group.h"
#include "hardware/tpg_test_support.h"

namespace {

using tpgtest::show;

// Every element that holds something, as "name[#]=value{preceding}", in list order.
std::string describe(const TerminalPreferenceGroup& group, int isSystem) {
  std::string out;
  // The expected texts follow the order of the group's list, not of the file: in the "#set" case
  // the locale is listed ahead of the row, although the row was read first. A change in where new
  // rows enter the list shows up here.
  KVTLinkCursor r(group.getResources());
  for (r.setToFirst(); r.isValid(); r.setToNext()) {
    auto* e = static_cast<ConfigdResource*>(r.element());
    // Both layers live in the same element, so the flag picks which pair of value and preceding
    // text is shown. Rows read into the other layer are listed elements too, with nothing to show
    // for this one.
    const KVTString& value = isSystem ? e->getSystemValue() : e->getUserValue();
    const KVTString& before = isSystem ? e->getSystemPrecedingText() : e->getUserPrecedingText();
    // An element left empty in this layer is skipped, which is why "set unit-initial-locale"
    // without an equals sign is expected to give an empty text although the statement was taken.
    // An empty value with comments before it is still shown.
    if (value.length() == 0 && before.length() == 0) continue;
    // The mark of a disabled row stands between name and equals sign, as in
    // print-lpr-servers-1#="a" false 1, so it can't be mistaken for a part of the value.
    out += show(e->getName()) + (e->isEnabled() ? "" : "#") + "=" + show(value);
    if (before.length() > 0) out += "{" + show(before) + "}";
    out += "\n";
  }
  return out;
}

// One file text and the model it must produce, the latter in the form describe() returns. Text
// after the last statement appears in no element, so a trailer such as "# tail" is proved only by
// its absence.
struct SyntaxCase {
  const char* what;
  const char* file;
  const char* model;
  // Left out, it demands an empty version, so a case without a "#version" line also proves that no
  // other line sets one.
  const char* version = "";
};

// Each text goes through readStatementText as the system file, without any file being opened, so a
// failure here lies in the line rules and not in the file layer.
TEST(StatementReader, Syntax) {
  // Two cases need tracing. The index in [7] is ignored: the name is cut at the bracket and
  // countRow() gives 2 for the second row. In {"b" true 2}} the first pass of stripBraces takes
  // one brace from each end and the second takes the closing brace left over. Also, a line of
  // three blanks is kept as text, since only lines of length zero are skipped.
  const SyntaxCase cases[] = {
      {"blanks around name, equals sign and value", "set   unit-initial-locale   =   EN_US   \n",
       "unit-initial-locale=EN_US\n"},
      {"no blanks around the equals sign", "set unit-initial-locale=EN_US",
       "unit-initial-locale=EN_US\n"},
      {"a value holding an equals sign keeps it", "set tcpip-dns-default-domain=\"a=b\"\n",
       "tcpip-dns-default-domain=\"a=b\"\n"},
      {"no equals sign: the name is the rest and the value empty", "set unit-initial-locale\n", ""},
      {"SET in capitals and set joined to the name are comments",
       "SET unit-initial-locale=X\nsetunit-initial-locale=Y\nset unit-initial-locale=Z\n",
       "unit-initial-locale=Z{SET unit-initial-locale=X\nsetunit-initial-locale=Y\n}\n"},
      {"rows are numbered by their order, not their index; blanks in the braces go",
       "set print-lpr-servers[-1]={ \"a\" false 1 }\nset print-lpr-servers[7]={\"b\" true 2}\n",
       "print-lpr-servers-1=\"a\" false 1\nprint-lpr-servers-2=\"b\" true 2\n"},
      {"a row in two pairs of braces loses them all; a whole-table value keeps them",
       "set print-lpr-servers[-1]={{\"a\" false 1}}\nset print-lpr-servers={{\"b\" false 1}}\n",
       "print-lpr-servers-1=\"a\" false 1\nprint-lpr-servers={{\"b\" false 1}}\n"},
      {"a row named by its key takes the value as a row statement would; a key of no row "
       "read is unknown",
       "set print-lpr-servers[-1]={\"a\" false 1}\nset print-lpr-servers-1= {\"b\" true 2}}\n"
       "set print-lpr-servers-2=x\n",
       "print-lpr-servers-1=\"b\" true 2\n"},
      {"a #set row is a disabled row; a #set preference a comment",
       "#set print-lpr-servers[-1]={\"a\" false 1}\n#set unit-initial-locale=X\nset "
       "unit-initial-locale=Y\n",
       "unit-initial-locale=Y{#set unit-initial-locale=X\n}\nprint-lpr-servers-1#=\"a\" false 1\n"},
      {"comments travel with the next statement, the rest is the trailer; empty lines go",
       "# one\n\n   \nset unit-initial-locale=X\n\n# two\nset boot-prom-update-file=nil\n# tail\n",
       "unit-initial-locale=X{# one\n   \n}\nboot-prom-update-file=nil{# two\n}\n"},
      {"unknown names are dropped and their comments go to the next statement",
       "# a\nset no-such-thing=1\nset no-such-table[-1]={1}\n# b\nset unit-initial-locale=X\n",
       "unit-initial-locale=X{# a\n# b\n}\n"},
      {"a second statement for a preference wins and keeps both comments",
       "# a\nset unit-initial-locale=X\n# b\nset unit-initial-locale=Y\n",
       "unit-initial-locale=Y{# a\n# b\n}\n"},
      {"the version line is not kept", "#version R2M1\nset unit-initial-locale=X\n",
       "unit-initial-locale=X\n", "R2M1"},
      {"CR LF lines keep their CR in comments and lose it in values",
       "# c\r\nset unit-initial-locale=X\r\n", "unit-initial-locale=X{# c\r\n}\n"},
  };
  for (const SyntaxCase& c : cases) {
    // A new group for each case, because the row counters, the version and the preceding texts add
    // up over successive reads of one group.
    TerminalPreferenceGroup group(nullptr, nullptr, nullptr);
    // The catalogue has to be read before the statements, since a name it lacks sets nothing. A
    // failure here ends the whole test, while the checks below let the remaining cases run.
    ASSERT_EQ(0, group.readCatalogueText(tpgtest::kSmallCatalogue));
    group.readStatementText(c.file, 1);
    EXPECT_EQ(c.model, describe(group, 1)) << c.what;
    EXPECT_EQ(std::string(c.version), show(group.getVersion())) << c.what;
    // Reading as the system file must leave the terminal values and their preceding texts
    // untouched.
    EXPECT_EQ("", describe(group, 0)) << c.what;
  }
}

// Both reads draw row numbers from the same counter in the table's descriptor. Were the scope file
// to start again at 1, its first row would find the element of system row 1 and become that row's
// user value instead of a row of its own.
TEST(StatementReader, ScopeRowsContinueTheSystemNumbering) {
  TerminalPreferenceGroup group(nullptr, nullptr, nullptr);
  ASSERT_EQ(0, group.readCatalogueText(tpgtest::kSmallCatalogue));
  group.readStatementText(
      "set print-lpr-servers[-1]={\"a\" false 1}\n"
      "set print-lpr-servers[-1]={\"b\" false 1}\n",
      1);
  // This is the first row of its own text, yet it becomes number 3, because the system text before
  // it has used 1 and 2. The system text therefore has to be read first, as loadResources does.
  group.readStatementText("set print-lpr-servers[-1]={\"c\" false 1}\n", 0);
  EXPECT_EQ("print-lpr-servers-1=\"a\" false 1\nprint-lpr-servers-2=\"b\" false 1\n",
            describe(group, 1));
  EXPECT_EQ("print-lpr-servers-3=\"c\" false 1\n", describe(group, 0));
}

// Quoting depends on the element as well as on the value: its type decides first, then the
// exception for nil, which goes by the element's name.
TEST(Quoting, StringValues) {
  TerminalPreferenceGroup group(nullptr, nullptr, nullptr);
  ASSERT_EQ(0, group.readCatalogueText(tpgtest::kSmallCatalogue));
  auto element = [&group](const char* name) {
    return static_cast<ConfigdResource*>(group.getResources().elementWithKey(name));
  };
  // The three elements take different paths: the domain is quoted whatever it holds, the boot file
  // is quoted unless its value is nil, and the locale is not of the STRING type, so both methods
  // return at once.
  const Resource* domain = element("tcpip-dns-default-domain");
  const Resource* prom = element("boot-prom-update-file");
  const Resource* locale = element("unit-initial-locale");

  // In a"b\c the quote and the backslash each gain a backslash and the whole gains two quotes, so
  // 5 characters are stored as 9. A value ending in one backslash is stored with two before the
  // closing quote; that even number tells stripQuotes that the quote really closes the value. An
  // empty value stays empty and gets no pair of quotes.
  const struct {
    const Resource* resource;
    const char* plain;
    const char* stored;
  } roundTrips[] = {
      {domain, "a\"b\\c", "\"a\\\"b\\\\c\""},
      {domain, "two words", "\"two words\""},
      {domain, "nil", "\"nil\""},
      {domain, "\"", "\"\\\"\""},
      {domain, "ends in \\", "\"ends in \\\\\""},
      {prom, "nil", "nil"},
      {prom, "/tesvane/prodbase/proms/bootm", "\"/tesvane/prodbase/proms/bootm\""},
      {locale, "EN_US", "EN_US"},
      {domain, "", ""},
  };
  for (const auto& c : roundTrips) {
    KVTString value(c.plain);
    group.addQuotes(c.resource, value);
    EXPECT_EQ(std::string(c.stored), show(value)) << c.plain;
    // The same variable is used for the way back, so stripQuotes works on what addQuotes really
    // made, not on the expected text.
    group.stripQuotes(c.resource, value);
    EXPECT_EQ(std::string(c.plain), show(value)) << c.plain;
  }

  // Only real surrounding quotes are removed: hand-written values stay as they are.
  const char* unchanged[] = {"example.com", "\"open", "close\"", "\"", "\"ends in \\\"", "a\"b"};
  // The texts fail at different conditions: a single quote is shorter than two characters, "open
  // and close" lack one of the two quotes, and in "ends in \" the last quote has one backslash
  // before it, an odd number, which makes it an escaped character of the value.
  for (const char* stored : unchanged) {
    KVTString value(stored);
    for (int i = 0; i < 3; ++i) group.stripQuotes(domain, value);
    EXPECT_EQ(std::string(stored), show(value)) << stored;
  }
}

}  // namespace

namespace {

// What a rewrite makes of a file read as the scope file.
std::string rewrite(const std::string& file) {
  TerminalPreferenceGroup group(nullptr, nullptr, nullptr);
  // A fatal assertion can be used only in a function returning void, so this helper records a
  // failure and goes on.
  EXPECT_EQ(0, group.readCatalogueText(tpgtest::kSmallCatalogue));
  // The length is passed along because some cases hold NUL bytes; built from a plain C string, the
  // text would end at the first of them.
  group.readStatementText(KVTString(file.data(), static_cast<unsigned>(file.size())), 0);
  KVTString systemText, scopeText;
  group.composeFileTexts(systemText, scopeText);
  // Everything was read as the scope file, so no line may turn up in the system text.
  EXPECT_EQ("", show(systemText));
  return show(scopeText);
}

// An unchanged model gives every line back as read (below the version line the file
// lacked), a row set again by its number aside; and a rewritten file reads back as
// itself.
TEST(StatementReader, RewriteIsStable) {
  using namespace std::string_literals;
  // Cases with a NUL byte need the s suffix, or the string would stop there. In the "={{b}" case
  // the second statement finds row 1 by its key and replaces its value with b; the row was created
  // disabled and stays so, hence one "#set" line. In the "[" case both statements leave row 1
  // empty, so neither is written.
  const struct {
    std::string file;
    std::string rewritten = "";  // empty: the file as it was
  } cases[] = {
      // A NUL byte stays inside its line: the lines after it are still statements.
      {"# a\0b\nset unit-initial-locale=X\n"s},
      // A statement holding a NUL byte is kept as a line of text.
      {"set unit-initial-locale=X\0Y\nset unit-initial-locale\0=Z\n#version \0\n"s},
      {"set print-lpr-servers[-1]={ {\"a\" false 1} }\n"},
      {"# a\nset unit-initial-locale=X\n# b\nset unit-initial-locale=\n# c\n"},
      {"set print-lpr-servers[\nset print-lpr-servers-1=}\n", "#version \n"},
      {"#set print-lpr-servers[-1]={a}\nset print-lpr-servers-1={{b}\n",
       "#version \n#set print-lpr-servers[-1]={b}\n"},
      {"# head\nset tcpip-dns-default-domain=x\nset unit-initial-locale=Y\n"},
      {"set print-lpr-servers={{x}}\n#set print-lpr-servers=y\nset nothing=1\n\r\n"},
  };
  for (const auto& c : cases) {
    const std::string once = rewrite(c.file);
    // The version line is expected with nothing after the keyword, because none of these texts
    // gives the group a version.
    EXPECT_EQ(c.rewritten.empty() ? "#version \n" + c.file : c.rewritten, once) << c.file;
    // The second pass starts from a text that already has its version line, so a line added again
    // on each rewrite would be caught here.
    EXPECT_EQ(once, rewrite(once)) << c.file;
  }
}

// A change rewrites the changed statement in its own line's place, a value or row that
// went takes its line with it, and a new statement goes below the nearest statement of
// the catalogue's order before it; every other byte stays.
TEST(StatementWriter, ChangesKeepTheFilesLayout) {
  using Change = void (*)(TerminalPreferenceGroup&);
  // Static, so that the lambdas below can use these names without capturing them. A lambda with a
  // capture does not convert to the plain function pointer Change.
  static KVTString locale("unit-initial-locale"), domain("tcpip-dns-default-domain"),
      printers("print-lpr-servers"), server("server"), one("1"), two("2"), three("3");
  const Change setLocale = [](TerminalPreferenceGroup& g) {
    KVTString v("DE_DE");
    g.setTerminalResourceValue(locale, v);
  };
  // An empty value is how a preference is removed: the expected texts then hold no statement for
  // it at all, not one with an empty value.
  const Change clearLocale = [](TerminalPreferenceGroup& g) {
    KVTString v;
    g.setTerminalResourceValue(locale, v);
  };
  const Change setDomain = [](TerminalPreferenceGroup& g) {
    KVTString v("b.example");
    g.setTerminalResourceValue(domain, v);
  };
  const Change removeRow = [](TerminalPreferenceGroup& g) { g.removeTableRow(printers, one); };
  const Change disableRow = [](TerminalPreferenceGroup& g) { g.disableTableRow(printers, two); };
  const Change changeCell = [](TerminalPreferenceGroup& g) {
    g.setTerminalColumnValue(printers, one, server, KVTString("c"));
  };
  // The row has to exist before its cell can be set. Only server is given, and the other two cells
  // come out as false and 0. The key 3 is not written to the file, where the row appears as [-1]
  // like the others.
  const Change addRow = [](TerminalPreferenceGroup& g) {
    g.addTableRow(printers, three);
    g.setTerminalColumnValue(printers, three, server, KVTString("c"));
  };
  // The uneven blanks in the second row show whether its line was copied or composed anew: an
  // untouched row keeps them all, while the disabled one loses those next to the braces and keeps
  // the two between its cells.
  const char* const twoRows =
      "#version R3M0\n# lab\nset print-lpr-servers[-1]={\"a\" false 1}\n\n"
      "# office\nset print-lpr-servers[-1]={ \"b\"  false 2 }\n# end\n";
  // In the case of a row set again by its number, row 2 has two lines, the later one naming it by
  // key. With row 1 gone, a reader would number the remaining row 1, and a statement for
  // print-lpr-servers-2 would name nothing, so the value c has to move into the row's own line.
  const struct {
    const char* what;
    const char* file;
    Change change;
    const char* expected;
  } cases[] = {
      {"blank lines, comments, CR LF line ends, trailing blanks and unknown lines stay",
       "#version R3M0\r\n# locale\r\nset  unit-initial-locale = EN_US \r\n\r\n"
       "set no-such-thing=1\r\n# domain\r\nset tcpip-dns-default-domain=\"a.example\"  \r\n",
       setLocale,
       "#version R3M0\r\n# locale\r\nset unit-initial-locale=DE_DE\r\n\r\n"
       "set no-such-thing=1\r\n# domain\r\nset tcpip-dns-default-domain=\"a.example\"  \r\n"},
      {"statements stay in the file's order",
       "set tcpip-dns-default-domain=\"a.example\"\n\nset unit-initial-locale=EN_US\n", setDomain,
       "#version \nset tcpip-dns-default-domain=\"b.example\"\n\nset unit-initial-locale=EN_US\n"},
      {"a removed statement takes only its own line",
       "#version R3M0\n# locale\nset unit-initial-locale=EN_US\n\n# domain\n"
       "set tcpip-dns-default-domain=\"a.example\"\n",
       clearLocale,
       "#version R3M0\n# locale\n\n# domain\nset tcpip-dns-default-domain=\"a.example\"\n"},
      {"every statement of a removed value goes, or an older one would come back",
       "set unit-initial-locale=EN_US\n# again\nset unit-initial-locale=FR_FR\n", clearLocale,
       "#version \n# again\n"},
      {"a changed value written twice is written in the place of the one that counts, the other kept",
       "set unit-initial-locale=EN_US\n# again\nset unit-initial-locale=FR_FR\n", setLocale,
       "#version \nset unit-initial-locale=EN_US\n# again\nset unit-initial-locale=DE_DE\n"},
      {"a new statement goes below the one before it in the catalogue",
       "#version R3M0\nset unit-initial-locale=EN_US\n\n# printers\n"
       "set print-access-control-enabled=true\n",
       setDomain,
       "#version R3M0\nset unit-initial-locale=EN_US\nset tcpip-dns-default-domain=\"b.example\"\n"
       "\n# printers\nset print-access-control-enabled=true\n"},
      {"a new statement with none before it goes above the first statement",
       "#version R3M0\n# head\n\nset print-access-control-enabled=true\n", setLocale,
       "#version R3M0\n# head\n\nset unit-initial-locale=DE_DE\nset print-access-control-enabled=true\n"},
      {"a new statement after a last line without a line end, in the file's line ends",
       "set unit-initial-locale=EN_US\r\n# no end", setDomain,
       "#version \r\nset unit-initial-locale=EN_US\r\nset tcpip-dns-default-domain=\"b.example\"\r\n"
       "# no end"},
      {"a removed row takes its line only", twoRows, removeRow,
       "#version R3M0\n# lab\n\n# office\nset print-lpr-servers[-1]={ \"b\"  false 2 }\n# end\n"},
      {"a disabled row is rewritten in place", twoRows, disableRow,
       "#version R3M0\n# lab\nset print-lpr-servers[-1]={\"a\" false 1}\n\n"
       "# office\n#set print-lpr-servers[-1]={\"b\"  false 2}\n# end\n"},
      {"a changed cell rewrites its row in place", twoRows, changeCell,
       "#version R3M0\n# lab\nset print-lpr-servers[-1]={\"c\" false 1}\n\n"
       "# office\nset print-lpr-servers[-1]={ \"b\"  false 2 }\n# end\n"},
      {"a row set again by its number is one statement once a row before it goes",
       "set print-lpr-servers[-1]={\"a\" false 1}\nset print-lpr-servers[-1]={\"b\" false 2}\n"
       "# again\nset print-lpr-servers-2={\"c\" false 3}\n",
       removeRow, "#version \nset print-lpr-servers[-1]={\"c\" false 3}\n# again\n"},
      {"a new row goes below its table's last row, not another table's",
       "set print-lpr-servers[-1]={\"a\" false 1}\n\nset print-access-control-list[-1]={\"h\"}\n",
       addRow,
       "#version \nset print-lpr-servers[-1]={\"a\" false 1}\nset print-lpr-servers[-1]={\"c\" false 0}\n"
       "\nset print-access-control-list[-1]={\"h\"}\n"},
      {"a new row goes below the last row", twoRows, addRow,
       "#version R3M0\n# lab\nset print-lpr-servers[-1]={\"a\" false 1}\n\n"
       "# office\nset print-lpr-servers[-1]={ \"b\"  false 2 }\n"
       "set print-lpr-servers[-1]={\"c\" false 0}\n# end\n"},
  };
  // The second table stands last in the catalogue. Without it the print-access-control-list row
  // would be an unknown statement, and the case about another table's last row would prove
  // nothing.
  const std::string twoTables = std::string(tpgtest::kSmallCatalogue) +
                                "NAME print-access-control-list\nEFFECT IMMEDIATE\nTYPE TABLE\n"
                                "BEGIN\nNAME host\nEFFECT IMMEDIATE\nTYPE STRING\nEND\n";
  for (const auto& c : cases) {
    // The tree supplies the catalogue that readPreferenceFile loads, so it has to be set up before
    // that call.
    tpgtest::InstallTree tree(twoTables);
    TerminalPreferenceGroup group(nullptr, nullptr, nullptr);
    int rc = 0;
    KVTString path("absent.tlt");
    // The file does not exist, so this call only builds the catalogue with empty values and keeps
    // the path as that of the scope file. The statements then come from the case's text.
    ASSERT_EQ(0, group.readPreferenceFile(rc, path, 0)) << rc;
    group.readStatementText(c.file, 0);
    // The change has to follow the reading: each line read is stored with the value and the
    // enabled state it gave, and a statement read later would overwrite the change.
    c.change(group);
    KVTString systemText, scopeText;
    group.composeFileTexts(systemText, scopeText);
    EXPECT_EQ(c.expected, show(scopeText)) << c.what;
  }
}

}  // namespace
