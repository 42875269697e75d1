// Every field the startup and language pages' templates offer is declared with its
// kind (TLStartupCgi::declaredFields, TLLocaleSetCgi::declaredFields): a template that
// gains a control the save page does not declare fails here, before a save refuses
// it. Each declaration is offered by some template, but those the page itself puts in
// the form as it serves it.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "pages/framework/built_template_fields.h"
#include "pages/startup/tl_startup_set_cgi.h"

namespace {

using Kind = TLMgrCGI::StoredAs;

bool offeredBy(const DeclaredField& declared, const std::set<std::string>& offered) {
  return std::any_of(offered.begin(), offered.end(), [&](const std::string& field) {
    const std::string_view key = withoutRowNumber(field);
    return declared.key == key;
  });
}

// Walks every built template that posts to program: each of its fields is one page
// declares; every declaration but those in servedByPage is offered by a template.
void expectEveryFieldDeclared(const TLMgrCGI& page, const char* program, std::span<const DeclaredField> declared,
                              const std::set<std::string_view>& servedByPage) {
  const auto templates = kvt_test::builtTemplatesPostingTo(program);
  ASSERT_FALSE(templates.empty()) << "no built template posts to " << program;
  std::set<std::string> offered;
  for (const auto& [name, fields] : templates) {
    for (const std::string& field : fields) {
      EXPECT_NE(page.storedAs(field), Kind::kUndeclared) << name << ": " << field << " has no kind";
      offered.insert(field);
    }
  }
  for (const DeclaredField& field : declared) {
    if (servedByPage.count(field.key) != 0) continue;
    EXPECT_TRUE(offeredBy(field, offered)) << field.key << " is declared, but no template of " << program
                                           << " offers it";
  }
}

TEST(StartupPageFields, EveryFieldOfTheStartupFormsHasItsKind) {
  TLStartupSetCgi page;
  expectEveryFieldDeclared(page, "kvtcgsst.exe", TLStartupCgi::declaredFields(), {});
}

TEST(StartupPageFields, EveryFieldOfTheLanguageFormsHasItsKind) {
  TLLocaleSetCgi page;
  expectEveryFieldDeclared(page, "kvtcglst.exe", TLLocaleSetCgi::declaredFields(), {});
}

// An undeclared field has no kind, whatever it looks like: a save that posts it is
// refused by name (TLMgrCGI::checkPostedValues).
TEST(StartupPageFields, AFieldNoTemplateOffersHasNoKind) {
  TLStartupSetCgi startup;
  TLLocaleSetCgi language;
  for (const char* field : {"KVT_SUB_UNOFFERED", "KVT_SUB_5250*BOGUS_1", "KVT_SUB_OMRON*WNN_OTHER", "LANG"}) {
    EXPECT_EQ(startup.storedAs(field), Kind::kUndeclared) << field;
    EXPECT_EQ(language.storedAs(field), Kind::kUndeclared) << field;
  }
}

}  // namespace
