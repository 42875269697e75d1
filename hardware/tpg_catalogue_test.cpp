// The catalogue reader: the format's cases as a table, the file codes, and the shipped
// catalogue against every name the pages, the terminal-settings program and the
// migration use.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/kvt_element.h"
#include "hardware/configd_resource.h"
#include "hardware/terminal_preference_group.h"
#include "hardware/tpg_test_support.h"

namespace {

using tpgtest::InstallTree;

// "name(effect/type)" per preference, then "name(effect/type)[col:pos/type ...]" per
// table, separated by "; ".
std::string describe(const TerminalPreferenceGroup& group) {
  // Preferences and tables sit in two separate collections, so their order relative to each other
  // in the text is lost here: a table t followed by a preference p comes out as "p(...);
  // t(...)[...]".
  std::string out;
  // The separator goes in only once something stands before it, so a group without elements gives
  // the empty string, which the cases that fail before their first complete entry expect.
  auto add = [&out](const std::string& s) { out += (out.empty() ? "" : "; ") + s; };
  KVTLinkCursor r(group.getResources());
  for (r.setToFirst(); r.isValid(); r.setToNext()) {
    auto* e = static_cast<ConfigdResource*>(r.element());
    add(std::string(e->getName()) + "(" + std::string(e->getEffectiveTime()) + "/" +
        std::string(e->getType()) + ")");
  }
  KVTLinkCursor t(group.getTables());
  for (t.setToFirst(); t.isValid(); t.setToNext()) {
    auto* d = static_cast<TableDescriptor*>(t.element());
    std::string s = std::string(d->getTableName()) + "(" +
                    std::string(d->getTableHeader()->getEffectiveTime()) + "/" +
                    std::string(d->getTableHeader()->getType()) + ")[";
    KVTLinkCursor c(d->getTableColumnSet());
    bool first = true;
    for (c.setToFirst(); c.isValid(); c.setToNext()) {
      auto* col = static_cast<ColumnResource*>(c.element());
      // The position comes from the column itself and is not counted here, so the expected strings
      // also check the numbering the reader gives: from 1, and from 1 again in the next table.
      s += (first ? "" : " ") + std::string(col->getName()) + ":" +
           std::to_string(col->getPosition()) + "/" + std::string(col->getType());
      first = false;
    }
    add(s + "]");
  }
  return out;
}

// The result is 0 for a catalogue read to its end and 42 for a malformed one. The model is
// compared in both cases.
struct CatalogueCase {
  const char* what;
  const char* text;
  int result;
  const char* model;  // what describe() gives afterwards
};

// In the three-column case, BEGIN among the attributes of t makes t itself the table header, c1 to
// c3 become columns 1 to 3, and END among the attributes of c3 closes the table after that column
// is added. The entry p that follows is therefore a plain preference again.
TEST(CatalogueReader, Format) {
  const CatalogueCase cases[] = {
      {"one preference", "NAME a\nEFFECT E\nTYPE STRING\n", 0, "a(E/STRING)"},
      {"attributes in any order, extra words ignored", "NAME a x y\nTYPE T z\nEFFECT E\n", 0,
       "a(E/T)"},
      {"CHOICES, MIN and MAX change nothing",
       "NAME a\nCHOICES 1 2 3\nMIN\nMAX 9 10\nEFFECT E\nTYPE T\n", 0, "a(E/T)"},
      {"no final line feed", "NAME a\nEFFECT E\nTYPE T", 0, "a(E/T)"},
      {"CR LF line ends", "NAME a\r\nEFFECT E\r\nTYPE T\r\n", 0, "a(E/T)"},
      {"blank lines between and inside entries are read through",
       "NAME a\nEFFECT E\nTYPE T\n\n  \t\nNAME b\n\nEFFECT F\nTYPE U\n\n", 0, "a(E/T); b(F/U)"},
      {"leading blank lines and a byte-order mark", "\xEF\xBB\xBF\n\nNAME a\nEFFECT E\nTYPE T\n", 0,
       "a(E/T)"},
      {"a table with three columns, then a preference again",
       "NAME t\nEFFECT E\nTYPE TABLE\nBEGIN\nNAME c1\nEFFECT E\nTYPE STRING\n"
       "NAME c2\nEFFECT E\nTYPE BOOL\nNAME c3\nEFFECT E\nTYPE INTEGER\nEND\n"
       "NAME p\nEFFECT E\nTYPE T\n",
       0, "p(E/T); t(E/TABLE)[c1:1/STRING c2:2/BOOL c3:3/INTEGER]"},
      {"BEGIN inside an open table starts a new table",
       "NAME t\nEFFECT E\nTYPE X\nBEGIN\nNAME c1\nEFFECT E\nTYPE S\n"
       "NAME u\nEFFECT E\nTYPE X\nBEGIN\nNAME d1\nEFFECT E\nTYPE S\nEND\n",
       0, "t(E/X)[c1:1/S]; u(E/X)[d1:1/S]"},
      {"a table without END takes every following entry",
       "NAME t\nEFFECT E\nTYPE X\nBEGIN\nNAME c1\nEFFECT E\nTYPE S\nNAME c2\nEFFECT E\nTYPE S\n", 0,
       "t(E/X)[c1:1/S c2:2/S]"},
      {"the same name twice gives two elements",
       "NAME a\nEFFECT E\nTYPE T\nNAME a\nEFFECT F\nTYPE U\n", 0, "a(E/T); a(F/U)"},
      {"empty catalogue", "", 42, ""},
      {"only blank lines", "\n \n\t\n", 42, ""},
      {"first line is no entry", "# catalogue\nNAME a\nEFFECT E\nTYPE T\n", 42, ""},
      {"lower-case keyword", "name a\nEFFECT E\nTYPE T\n", 42, ""},
      {"keywords after blanks and tabs", "  NAME a\n\tEFFECT\tE\n TYPE  T \n", 0, "a(E/T)"},
      {"a word that only begins like NAME", "NAMES a\nEFFECT E\nTYPE T\n", 42, ""},
      {"a word that only begins like an attribute", "NAME a\nEFFECTS E\nTYPE T\n", 42, ""},
      {"an attribute that only begins like END", "NAME a\nEFFECT E\nTYPE T\nENDS\n", 42, ""},
      {"NAME without a name", "NAME a\nEFFECT E\nTYPE T\nNAME\nEFFECT E\nTYPE T\n", 42, "a(E/T)"},
      {"unknown attribute", "NAME a\nEFFECT E\nTYPE T\nNAME b\nCOLOR red\n", 42, "a(E/T)"},
      {"TYPE without EFFECT", "NAME a\nTYPE T\n", 42, ""},
      {"EFFECT without TYPE", "NAME a\nEFFECT E\n", 42, ""},
      {"EFFECT without its word", "NAME a\nEFFECT\nTYPE T\n", 42, ""},
  };
  // A NUL byte anywhere: the catalogue is not text.
  for (const std::string& text : {std::string("NAME a\0b\nEFFECT E\nTYPE T\n", 25),
                                  std::string("NAME a\nEFFECT E\nTYPE T\n\0", 24)}) {
    // The explicit lengths, 25 and 24, carry the NUL into the string; built from a plain C string,
    // each text would end before it. The second text holds a complete entry ahead of its NUL, yet
    // the group must stay empty, because the reader looks for a NUL in the whole text before it
    // adds an element.
    TerminalPreferenceGroup group(nullptr, nullptr, nullptr);
    EXPECT_EQ(42,
              group.readCatalogueText(KVTString(text.data(), static_cast<unsigned>(text.size()))));
    EXPECT_EQ("", describe(group));
  }
  for (const CatalogueCase& c : cases) {
    // Reading adds to what a group already holds and clears nothing, so each case needs a group of
    // its own.
    TerminalPreferenceGroup group(nullptr, nullptr, nullptr);
    EXPECT_EQ(c.result, group.readCatalogueText(KVTString(c.text))) << c.what;
    // A failed read does not take back what it added. An entry is added once the next NAME line or
    // the end of the text closes it, so "unknown attribute" returns 42 with a(E/T) still in the
    // group, while b, whose COLOR line stops the read, is absent.
    EXPECT_EQ(c.model, describe(group)) << c.what;
  }
}

TEST(CatalogueReader, KeysCompareExactly) {
  TerminalPreferenceGroup group(nullptr, nullptr, nullptr);
  ASSERT_EQ(0, group.readCatalogueText("NAME Unit-Name\nEFFECT E\nTYPE STRING\n"));
  // Letter case counts in a key, so a name used in code must be spelled exactly as in the
  // catalogue.
  EXPECT_NE(nullptr, group.getResources().elementWithKey("Unit-Name"));
  EXPECT_EQ(nullptr, group.getResources().elementWithKey("unit-name"));
}

TEST(CatalogueFile, ResultCodes) {
  {
    InstallTree tree("");
    TerminalPreferenceGroup group(nullptr, nullptr, nullptr);
    int rc = 0;
    // Code 40 means the catalogue file could not be made or opened, and only then does rc have to
    // carry the file error. 41 would be a failed read, 42 a malformed text.
    EXPECT_EQ(40, group.createResources(rc));
    EXPECT_NE(0, rc);
    EXPECT_EQ(KVTString("tessel/prodbase/configs/configd.doc"), group.getConfigdFile());
  }
  {
    InstallTree tree("NAME a\nEFFECT E\n");
    TerminalPreferenceGroup group(nullptr, nullptr, nullptr);
    // Starting at -1 shows that createResources itself sets rc to 0: the file was opened and read
    // without error, and it is the text that is wrong, as its entry has no TYPE.
    int rc = -1;
    EXPECT_EQ(42, group.createResources(rc));
    EXPECT_EQ(0, rc);
  }
  {
    InstallTree tree;
    TerminalPreferenceGroup group(nullptr, nullptr, nullptr);
    int rc = -1;
    EXPECT_EQ(0, group.createResources(rc));
    EXPECT_EQ(0, rc);
    // These counts belong to the catalogue a default InstallTree provides, so adding an entry to
    // that one means changing them here.
    EXPECT_EQ(4, group.getResources().numberOfElements());
    EXPECT_EQ(1, group.getTables().numberOfElements());
  }
}

// A copied catalogue is the catalogue read, and each copy numbers its rows from 1 and
// keeps its values to itself.
TEST(CatalogueCopy, IsTheCatalogueReadWithNothingOfAFile) {
  TerminalPreferenceGroup source(nullptr, nullptr, nullptr);
  ASSERT_EQ(0, source.readCatalogueText(
                   KVTString(tpgtest::readSource("data/configs/configd.doc").c_str())));
  const std::string catalogue = describe(source);
  // Each file appends one row with the index -1. If the copies shared a row counter or a table
  // with the source, the second file's row would become print-lpr-servers-2 instead of
  // print-lpr-servers-1.
  for (const char* file : {"set print-lpr-servers[-1]={\"a\"}\nset unit-initial-locale=X\n",
                           "set print-lpr-servers[-1]={\"b\"}\n"}) {
    TerminalPreferenceGroup copy(nullptr, nullptr, nullptr);
    copy.copyCatalogue(source);
    EXPECT_EQ(catalogue, describe(copy));
    copy.readStatementText(file, 1);
    EXPECT_NE(nullptr, copy.getResources().elementWithKey("print-lpr-servers-1")) << file;
    EXPECT_EQ(nullptr, copy.getResources().elementWithKey("print-lpr-servers-2")) << file;
  }
  // The rows and the locale went into the copies. The source must still describe the same
  // elements, and none of its preferences may have picked up a value, or the next copy would start
  // from another file's settings.
  EXPECT_EQ(catalogue, describe(source));
  KVTLinkCursor r(source.getResources());
  for (r.setToFirst(); r.isValid(); r.setToNext()) {
    EXPECT_EQ(0u, static_cast<ConfigdResource*>(r.element())->getSystemValue().length());
  }
}

// Every preference, table and column the pages, the terminal-settings program and the
// migration name must be in the shipped catalogue, or a save would silently drop it.
TEST(ShippedCatalogue, ListsEverythingUsedByName) {
  TerminalPreferenceGroup group(nullptr, nullptr, nullptr);
  ASSERT_EQ(0, group.readCatalogueText(
                   KVTString(tpgtest::readSource("data/configs/configd.doc").c_str())));

  // The two lists are split by catalogue type: names in the first must be STRING, names in the
  // second must be anything else. A new name has to go into the list that matches its TYPE line.
  const std::vector<std::string> strings = {
      "unit-global-password",         "boot-prom-update-file",
      "boot-token-ring-update-file",  "pref-screen-background-bitmap-file",
      "pref-screensaver-bitmap-file", "java-appletviewer-command",
      "tcpip-dns-default-domain"};
  const std::vector<std::string> others = {"unit-initial-locale", "pref-screen-background-type",
                                           "pref-screensaver-style", "print-access-control-enabled",
                                           "serial-access-control-enabled"};
  // The flag both picks the list and is the expected answer to "is the type STRING", so one loop
  // body checks both lists.
  for (bool quoted : {true, false}) {
    for (const std::string& name : quoted ? strings : others) {
      auto* e = static_cast<ConfigdResource*>(group.getResources().elementWithKey(name.c_str()));
      ASSERT_NE(nullptr, e) << name;
      EXPECT_EQ(quoted, e->getType() == "STRING") << name;
    }
  }
  // The loop above only shows that these two are not STRING; here they must be exactly BOOL.
  for (const char* name : {"print-access-control-enabled", "serial-access-control-enabled"}) {
    auto* e = static_cast<ConfigdResource*>(group.getResources().elementWithKey(name));
    EXPECT_EQ(KVTString("BOOL"), e->getType()) << name;
  }

  // The columns are listed in catalogue order, and that order is part of what is checked, not just
  // the names.
  const struct {
    const char* table;
    std::vector<std::string> columns;
  } tables[] = {
      {"print-lpr-servers",
       {"server", "queue-name", "datastream-type", "description", "paper-size", "character-set",
        "form-length", "printer-options", "banner-page", "use-as-default"}},
      {"print-access-control-list", {"host"}},
      {"serial-access-control-list", {"host"}},
      {"exec-startup-commands", {"command"}},
      {"modules-load-policy", {"module", "policy"}},
      {"pref-environment", {"name", "value"}},
      {"tcpip-name-servers", {"address"}},
      {"tcpip-name-local-cache", {"name", "address", "flags"}},
  };
  for (const auto& t : tables) {
    auto* d = static_cast<TableDescriptor*>(group.getTables().elementWithKey(t.table));
    ASSERT_NE(nullptr, d) << t.table;
    // The count catches a column the catalogue has beyond this list; a missing or misspelled one
    // is caught by the lookup below.
    ASSERT_EQ(static_cast<int>(t.columns.size()), d->getTableColumnSet().numberOfElements())
        << t.table;
    for (std::size_t i = 0; i < t.columns.size(); ++i) {
      int rc = 0;
      ColumnResource* col = d->getTableColumn(KVTString(t.columns[i].c_str()), rc);
      ASSERT_NE(nullptr, col) << t.table << " " << t.columns[i];
      // Positions count from 1 and the index from 0: "server" at index 0 must be column 1,
      // "use-as-default" at index 9 column 10.
      EXPECT_EQ(static_cast<int>(i) + 1, col->getPosition()) << t.table << " " << t.columns[i];
    }
  }
  // The migration's printer rows hold four quoted words, four nil, false and true.
  for (int pos : {1, 2, 3, 4, 5, 6, 7, 8}) {
    // The table and its ten columns were asserted above, and a failed ASSERT leaves the test, so
    // neither the pointer nor the cursor needs another check. The cursor starts on column 1 and
    // takes pos - 1 steps, so pos 8 ends on printer-options.
    auto* d = static_cast<TableDescriptor*>(group.getTables().elementWithKey("print-lpr-servers"));
    KVTLinkCursor c(d->getTableColumnSet());
    c.setToFirst();
    for (int i = 1; i < pos; ++i) c.setToNext();
    EXPECT_EQ(KVTString("STRING"), static_cast<ColumnResource*>(c.element())->getType()) << pos;
  }

  // A preference named like a table row would be written as one.
  KVTLinkCursor r(group.getResources());
  for (r.setToFirst(); r.isValid(); r.setToNext()) {
    const KVTString& name = static_cast<ConfigdResource*>(r.element())->getName();
    // Rows are stored as the table name, a dash and the row number, so the part before the last
    // dash must not be a table. For "print-lpr-servers-1" the dash is at 18 and the first 17
    // characters are the table's name. The assertion below keeps the unsigned dash - 1 at 1 or
    // more; from 0 it would wrap around.
    const unsigned dash = name.lastIndexOf('-');
    ASSERT_GT(dash, 1u) << name;
    EXPECT_EQ(nullptr, group.getTables().elementWithKey(name.subString(1, dash - 1))) << name;
  }
}

// CHOICES, MIN and MAX never make an entry wrong; a preference keeps their words as
// the advice its page shows, and a copied catalogue keeps it too.
TEST(CatalogueReader, AdviceKeptForThePages) {
  // Every text has a preference named a, which is the one looked up. The last case puts b with a
  // MIN in front of it, to show that advice does not carry over from one entry to the next.
  struct Case {
    const char* what;
    const char* text;
    const char* choices;
    const char* minimum;
    const char* maximum;
  } cases[] = {
      {"none", "NAME a\nEFFECT E\nTYPE T\n", "", "", ""},
      {"choices, blanks between them as written", "NAME a\nCHOICES  x  y\tz \nEFFECT E\nTYPE T\n", "x  y\tz", "",
       ""},
      {"a range, extra words left out", "NAME a\nMIN 60 Hz\nMAX 85\nEFFECT E\nTYPE INTEGER\n", "", "60", "85"},
      {"empty lines of advice", "NAME a\nCHOICES\nMIN\nMAX\nEFFECT E\nTYPE T\n", "", "", ""},
      {"the next entry starts without advice", "NAME b\nMIN 1\nEFFECT E\nTYPE T\nNAME a\nEFFECT E\nTYPE T\n", "",
       "", ""},
  };
  for (const Case& c : cases) {
    TerminalPreferenceGroup group(nullptr, nullptr, nullptr);
    ASSERT_EQ(0, group.readCatalogueText(KVTString(c.text))) << c.what;
    TerminalPreferenceGroup copy(nullptr, nullptr, nullptr);
    copy.copyCatalogue(group);
    // The same expectations run on the group that was read and on its copy, so an advice field
    // left out of copyCatalogue fails here.
    for (const TerminalPreferenceGroup* g : {&group, &copy}) {
      const auto* a = static_cast<const ConfigdResource*>(g->getResources().elementWithKey("a"));
      ASSERT_NE(nullptr, a) << c.what;
      // CHOICES keeps the rest of its line, stripped only at the ends, so the double blank and the
      // tab inside "x  y\tz" survive. MIN and MAX keep one word: "60 Hz" gives "60".
      EXPECT_EQ(KVTString(c.choices), a->getChoices()) << c.what;
      EXPECT_EQ(KVTString(c.minimum), a->getMinimum()) << c.what;
      EXPECT_EQ(KVTString(c.maximum), a->getMaximum()) << c.what;
    }
  }
}

}  // namespace
