/*
 * Checks the environment-file model from the outside: the tests build models from literal text and
 * a scope, with no converter, and compare what comes back. One test runs a table of texts through
 * a read and a full rewrite, then feeds the result in again to show that it is stable. Others
 * reach the variables through plain and form names, try values that must be refused, and look at
 * what the scope does to GROUP. The last one changes a single variable of a hand-edited text and
 * expects the other lines to stay in their places.
 */
#include "startup/kvt_locale_file.h"

#include <gtest/gtest.h>

#include <string>

#include "startup/startup_test_support.h"

namespace {

using startuptest::kvt;
using startuptest::str;

class KVTLocaleFileTest : public startuptest::ElementTest {
 protected:
  // One full read and write. The model is gone on return, so a caller can pass the result back in
  // and know that nothing but the text carries over.
  static std::string written(TLMgrScope scope, const std::string& text) {
    KVTString t = kvt(text);
    KVTLocaleFile model(scope, t, nullptr);
    EXPECT_EQ(t.length(), 0u);  // the text is consumed
    KVTString out;
    model.getFileText(out);
    return str(out);
  }
};

// The scope decides the SOURCE line: a user file names the group's folder, a group file the system
// defaults, and a system file has none. At user scope GROUP also fills KVT_GROUP_PREFS, so sales
// alone gives /tesvane/userbase/groups/sales, while a folder of /x read after it wins.
TEST_F(KVTLocaleFileTest, ReadsAndWritesInItsFixedOrder) {
  struct Case {
    TLMgrScope scope;
    const char* text;
    const char* written;
  } cases[] = {
      {kScopeUser, "", "VERSION R3M0\r\nSOURCE ${KVT_GROUP_PREFS}/envvars.kvt\r\n"},
      {kScopeSystem, " \r\n \n", "VERSION R3M0\r\n"},
      {kScopeGroup, "", "VERSION R3M0\r\nSOURCE ${KVT_ADMIN_SYSDEFAULTS}/envvars.kvt\r\n"},
      {kScopeSystem, "SET LC_TIME de_DE\nSET LANG fr_FR", "VERSION R3M0\r\nSET LANG fr_FR\r\nSET LC_TIME de_DE\r\n"},
      {kScopeSystem, "   SET\tLANG \t ja_JP  \r\n", "VERSION R3M0\r\nSET LANG ja_JP\r\n"},
      {kScopeSystem, "SET LANG\n", "VERSION R3M0\r\n"},
      {kScopeSystem, "SET WNN_JSERVER a   b", "VERSION R3M0\r\nSET WNN_JSERVER a   b\r\n"},
      {kScopeSystem, "SET LANG a\nSET LANG b\n", "VERSION R3M0\r\nSET LANG b\r\n"},
      {kScopeUser, "SET GROUP sales\n",
       "VERSION R3M0\r\nSET GROUP sales\r\nSET KVT_GROUP_PREFS /tesvane/userbase/groups/sales\r\n"
       "SOURCE ${KVT_GROUP_PREFS}/envvars.kvt\r\n"},
      {kScopeUser, "SET GROUP sales\nSET KVT_GROUP_PREFS /x\n",
       "VERSION R3M0\r\nSET GROUP sales\r\nSET KVT_GROUP_PREFS /x\r\nSOURCE ${KVT_GROUP_PREFS}/envvars.kvt\r\n"},
      {kScopeUser, "SET GROUP sales\nSET GROUP\n", "VERSION R3M0\r\nSOURCE ${KVT_GROUP_PREFS}/envvars.kvt\r\n"},
      // An empty group folder is not written, so it keeps the folder of the group that is set.
      {kScopeUser, "SET GROUP E\nSET KVT_GROUP_PREFS",
       "VERSION R3M0\r\nSET GROUP E\r\nSET KVT_GROUP_PREFS /tesvane/userbase/groups/E\r\n"
       "SOURCE ${KVT_GROUP_PREFS}/envvars.kvt\r\n"},
      {kScopeUser, "SET KVT_GROUP_PREFS /x\nSET KVT_GROUP_PREFS\n", "VERSION R3M0\r\nSOURCE ${KVT_GROUP_PREFS}/envvars.kvt\r\n"},
      {kScopeGroup, "SET KVT_GROUP_PREFS /p\nSET KVT_GROUP_PREFS\n", "VERSION R3M0\r\nSOURCE ${KVT_ADMIN_SYSDEFAULTS}/envvars.kvt\r\n"},
      {kScopeGroup, "SET GROUP sales\nSET KVT_GROUP_PREFS /p\n",
       "VERSION R3M0\r\nSET KVT_GROUP_PREFS /p\r\nSOURCE ${KVT_ADMIN_SYSDEFAULTS}/envvars.kvt\r\n"},
      {kScopeSystem, "SET KVT_TASKBAR ENABLE", "VERSION R3M0\r\nSET KVT_TASKBAR YES\r\n"},
      // A word the page's list does not offer is kept as it stands.
      {kScopeSystem, "SET KVT_TASKBAR enable", "VERSION R3M0\r\nSET KVT_TASKBAR enable\r\n"},
      {kScopeSystem, "SET KVT_TASKBAR QUORRANO", "VERSION R3M0\r\nSET KVT_TASKBAR QUORRANO\r\n"},
      {kScopeSystem, "VERSION R2M1\nSOURCE /elsewhere\n", "VERSION R3M0\r\n"},
      // A GROUP value is a group name, never a path.
      {kScopeUser, "SET GROUP ../../etc\n", "VERSION R3M0\r\nSOURCE ${KVT_GROUP_PREFS}/envvars.kvt\r\n"},
      // Lines the model does not know are kept, after its own lines.
      {kScopeSystem, "! written by hand\nSET RUNWM NO\nset LANG x\nSET LANG de_DE\n",
       "VERSION R3M0\r\nSET LANG de_DE\r\n! written by hand\r\nSET RUNWM NO\r\nset LANG x\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string once = written(c.scope, c.text);
    EXPECT_EQ(once, c.written);
    // Writing must settle after one pass. A kept line that was written twice, or a group folder
    // that changed on being read back, would show here.
    EXPECT_EQ(written(c.scope, once), once);
  }
}

TEST_F(KVTLocaleFileTest, FormNamesAndSetters) {
  KVTString text("SET LANG de_DE\nSET WNN_JSERVER srv\n");
  KVTLocaleFile model(kScopeUser, text, nullptr);
  KVTString value;
  for (const char* form : {"KVT_TAG_LANG", "KVT_SUB_LANG", "LANG", " KVT_TAG_LANG "}) {
    // Emptied on each turn, so that a value left from the form name before cannot pass for an
    // answer.
    value = "";
    EXPECT_EQ(model.getEnvValue(form, value), 1) << form;
    EXPECT_EQ(str(value), "de_DE");
  }
  // A look-up that answers 0 must leave the caller's string alone, which the check after these two
  // calls relies on.
  value = "unchanged";
  EXPECT_EQ(model.getEnvValue("KVT_TAG_KVT_TASKBAR", value), 0);
  EXPECT_EQ(model.getEnvValue("KVT_SUB_OMRON*NOPE", value), 0);
  EXPECT_EQ(str(value), "unchanged");
  EXPECT_EQ(model.getEnvValue("KVT_SUB_OMRON*WNN_JSERVER", value), 1);
  EXPECT_EQ(str(value), "srv");

  // The blanks around the name are stripped, and the accepted group brings its preference folder
  // with it.
  EXPECT_EQ(model.setEnvHtml("KVT_TAG_GROUP", " sales "), 1);
  EXPECT_EQ(model.getEnv("KVT_GROUP_PREFS", value), 1);
  EXPECT_EQ(str(value), "/tesvane/userbase/groups/sales");
  // Refused: not a group name, or a value that would split its line.
  EXPECT_EQ(model.setEnvHtml("KVT_TAG_GROUP", "a/b"), 0);
  EXPECT_EQ(model.setEnvHtml("KVT_TAG_LC_TIME", "x\r\nSET PATH /evil"), 0);
  // The length is given because a string built from the literal alone would end at the NUL and
  // hold just x.
  EXPECT_EQ(model.setEnvHtml("KVT_TAG_LC_TIME", startuptest::kvt(std::string("x\0y", 3))), 0);
  // The refused a/b must not have disturbed the group taken before it.
  EXPECT_EQ(model.getEnv("GROUP", value), 1);
  EXPECT_EQ(str(value), "sales");
  EXPECT_EQ(model.setEnv("NOT_OURS", "x"), 0);
  EXPECT_EQ(model.setEnvHtml("KVT_TAG_LANG", ""), 1);  // an empty value removes it

  KvtStringSet names;
  model.getAllInpHtmlNames(names);
  EXPECT_EQ(names.numberOfElements(), 11);
  // Names are appended and repeated ones count again, so a second call takes the set from 11 to
  // 22.
  model.getAllInpHtmlNames(names);
  EXPECT_EQ(names.numberOfElements(), 22);

  KVTElementList gen;
  model.getAllGen(gen);
  ASSERT_EQ(gen.numberOfElements(), 1);
  // The list shares its element with the model: a value written through it must appear in the file
  // text below.
  static_cast<KVTEnvironmentVar*>(gen.elementWithKey("KVT_TASKBAR"))->value = "NO";
  KVTString out;
  model.getFileText(out);
  // LANG is missing because it was set empty, and LC_TIME because both of its values were refused.
  EXPECT_EQ(str(out),
            "VERSION R3M0\r\nSET GROUP sales\r\nSET KVT_GROUP_PREFS /tesvane/userbase/groups/sales\r\n"
            "SOURCE ${KVT_GROUP_PREFS}/envvars.kvt\r\nSET KVT_TASKBAR NO\r\nSET WNN_JSERVER srv\r\n");
}

TEST_F(KVTLocaleFileTest, GroupOutsideAUsersFileIsNotOurs) {
  KVTString text;
  KVTLocaleFile model(kScopeSystem, text, nullptr);
  EXPECT_EQ(model.setEnv("GROUP", "sales"), 0);
  // Unlike GROUP, the task-bar switch takes a word outside its usual choices.
  EXPECT_EQ(model.setEnv("KVT_TASKBAR", "whatever"), 1);
}

// A save of a hand-edited envvars.kvt changes only the lines of changed variables.
TEST_F(KVTLocaleFileTest, EditedFileKeepsEveryLineItDoesNotChangeInItsPlace) {
  // Holds what a full rewrite would lose: comments between statements, a blank line, the double
  // blank after LC_TIME and an unknown statement.
  const char* const text = "# German\r\nVERSION R3M0\r\nSET LANG DE_DE\r\n\r\n! dates\r\nSET LC_TIME  FR_FR\r\nFROB x\r\n";
  struct Case {
    const char* field;
    const char* value;
    const char* written;  // null: nothing to write
  } cases[] = {
      {"KVT_TAG_LANG", "DE_DE", nullptr},
      {"KVT_TAG_LC_TIME", "FR_FR", nullptr},
      {"KVT_TAG_LANG", "JA_JP",
       "# German\r\nVERSION R3M0\r\nSET LANG JA_JP\r\n\r\n! dates\r\nSET LC_TIME  FR_FR\r\nFROB x\r\n"},
      {"KVT_TAG_LANG", "", "# German\r\nVERSION R3M0\r\n\r\n! dates\r\nSET LC_TIME  FR_FR\r\nFROB x\r\n"},
      {"KVT_TAG_LC_MESSAGES", "EN_US",
       "# German\r\nVERSION R3M0\r\nSET LANG DE_DE\r\nSET LC_MESSAGES EN_US\r\n\r\n! dates\r\nSET LC_TIME  FR_FR\r\n"
       "FROB x\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.field) + "=" + c.value);
    KVTString t = kvt(text);
    // Built anew for each case, since the edit is judged against the text this model has read.
    KVTLocaleFile model(kScopeSystem, t, nullptr);
    model.setEnvHtml(c.field, c.value);
    KVTString out;
    const bool changes = model.editedFileText(out);
    EXPECT_EQ(changes, c.written != nullptr) << str(out);
    if (c.written != nullptr) {
      EXPECT_EQ(str(out), c.written);
    }
  }
}

}  // namespace
