// Every field the terminal hardware, printer and Java viewer templates offer is
// declared with its kind: the Java viewer's in its table (TLJavaCgi::declaredFields),
// each hardware or printer preference by the terminals' catalogue (configd.doc), which
// gives its kind (TLTermSetCgi::storedAs). A template that gains a control its save
// page does not know fails here, before a save refuses it.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "hardware/configd_resource.h"
#include "hardware/terminal_preference_group.h"
#include "hardware/tpg_test_support.h"
#include "pages/framework/built_template_fields.h"
#include "pages/hardware/tl_java_cgi.h"
#include "pages/hardware/tl_term_cgi.h"

namespace {

using Kind = TLMgrCGI::StoredAs;

TEST(HardwarePageFields, EveryFieldOfTheJavaViewerFormsHasItsKind) {
  TLJavaSetCgi page;
  const auto templates = kvt_test::builtTemplatesPostingTo("kvtcgjst.exe");
  ASSERT_FALSE(templates.empty());
  std::set<std::string> offered;
  for (const auto& [name, fields] : templates) {
    for (const std::string& field : fields) {
      EXPECT_NE(page.storedAs(field), Kind::kUndeclared) << name << ": " << field << " has no kind";
      offered.insert(field);
    }
  }
  for (const DeclaredField& declared : TLJavaCgi::declaredFields())
    EXPECT_EQ(offered.count(std::string(declared.key)), 1u) << declared.key << " is declared, but no template offers it";
  EXPECT_EQ(page.storedAs("KVT_JVM_OTHER"), Kind::kUndeclared);
}

// Whether the catalogue knows the preference a hardware field names: a preference, or
// a column of a table ("print-lpr-servers--server-1"), or the in-use mark every row of
// a catalogued table has ("print-lpr-servers--enabled-1").
bool catalogued(const TerminalPreferenceGroup& catalogue, const KVTString& name) {
  if (catalogue.catalogued(name) != nullptr) return true;
  if (name.lastIndexOf("--") == 0) return false;
  const KVTString table = TLTermCgi::tableOfName(name);
  const KVTString column = TLTermCgi::columnOfName(name);
  KVTElementCursor c(catalogue.getTables());
  for (c.setToFirst(); c.isValid(); c.setToNext()) {
    const auto* descriptor = static_cast<const TableDescriptor*>(c.element());
    int rc = 0;
    if (descriptor->getTableName() != table) continue;
    return column == "enabled" || descriptor->getTableColumn(column, rc) != nullptr;
  }
  return false;
}

TEST(HardwarePageFields, EveryFieldOfTheHardwareAndPrinterFormsIsCatalogued) {
  TerminalPreferenceGroup catalogue(nullptr, nullptr, nullptr);
  ASSERT_EQ(catalogue.readCatalogueText(KVTString(tpgtest::readSource("data/configs/configd.doc").c_str())), 0);
  TLTermSetCgi page;
  const auto templates = kvt_test::builtTemplatesPostingTo("kvtcgtst.exe");
  ASSERT_FALSE(templates.empty());
  for (const auto& [name, fields] : templates) {
    for (std::string field : fields) {
      // A table's row is posted as "KVT_<table>__<column>_<row>".
      if (field.rfind("KVT_SUB_", 0) == 0) field.erase(4, 4);
      const KVTString posted(field.c_str());
      EXPECT_NE(page.storedAs(field), Kind::kUndeclared) << name << ": " << field << " has no kind";
      if (field.rfind("KVT_TAG_", 0) == 0) continue;
      // The page's own choices of a picture's kind (a shipped one or a file), which say
      // how the picture file field is stored: declared with the page's named kinds.
      if (field == "KVT_pref_screen_background_bitmap_button" || field == "KVT_pref_screensaver_bitmap_button") {
        EXPECT_EQ(page.storedAs(field), Kind::kChoice) << field;
        continue;
      }
      EXPECT_TRUE(catalogued(catalogue, TLTermSetCgi::fieldToPrefName(posted)))
          << name << ": " << field << " names no catalogued preference";
    }
  }
}

}  // namespace
