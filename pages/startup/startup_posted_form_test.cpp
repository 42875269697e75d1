// The posted startup form read against a startup model: which fields are refused
// before anything is applied, and which row numbers are read.
#include "pages/startup/startup_posted_form.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "foundation/kvt_list.h"
#include "foundation/kvt_post_data.h"
#include "startup/kvt_pgm.h"
#include "startup/kvt_locale_file.h"
#include "startup/kvt_startup_file.h"

namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

class PostedFormTest : public ::testing::Test {
 protected:
  void post(const Fields& fields) {
    entries.removeAll();
    for (const auto& [name, value] : fields) {
      entries.add(new POSTentry(KVTString(name.c_str()),
                                KVTString(value.data(), static_cast<unsigned>(value.size()))));
    }
  }
  void TearDown() override { entries.removeAll(); }

  KVTString none;
  KVTLocaleFile locale{kScopeUser, none, nullptr};
  KVTStartupFile model{KVTString(), &locale, KVTString("FULL_NAME\n"), nullptr};
  KVTElementList entries;
};

TEST_F(PostedFormTest, FieldsThatMayNotBeStored) {
  struct Case {
    Fields fields;
    const char* refused;  // "" when the form may be applied
  } cases[] = {
      {{{"KVT_SUB_5250*HOSTNAME_1", "h"}, {"KVT_SUB_5250*PLAIN", ""}, {"KVT_SUB_GEN*KVT_LOCK", "YES"}}, ""},
      {{{"KVT_SUB_JVM*D_2", "a=1\r\nb=2\n"}}, ""},
      {{{"KVT_SUB_JVM*D_2", std::string("a=1\0", 4)}}, "KVT_SUB_JVM*D_2"},
      {{{"KVT_SUB_JVM*PROGRAM_2", "a\nb"}}, "KVT_SUB_JVM*PROGRAM_2"},
      // The Java row's stored option text is posted back like the fields typed.
      {{{"KVT_SUB_JVM*STORED_1", "-mx8m -verifyremote"}}, ""},
      {{{"KVT_SUB_JVM*STORED_1", "-mx8m\r\n-verify"}}, "KVT_SUB_JVM*STORED_1"},
      {{{"KVT_SUB_JVM*STORED_1", std::string("-mx8m\0", 6)}}, "KVT_SUB_JVM*STORED_1"},
      {{{"KVT_INET_FULL_NAME", "a\rb"}}, "KVT_INET_FULL_NAME"},
      {{{"KVT_SUB_ENV*SETTING_1", std::string("a\0b", 3)}}, "KVT_SUB_ENV*SETTING_1"},
      // Fields that do not reach the files are not this reader's.
      {{{"KVT_TAG_WARNING", "a\nb"}, {"OTHER", "x\n"}}, ""},
      // Row fields need a row number from 1, without leading zeros.
      {{{"KVT_SUB_5250*HOSTNAME", "h"}}, "KVT_SUB_5250*HOSTNAME"},
      {{{"KVT_SUB_5250*HOSTNAME_", "h"}}, "KVT_SUB_5250*HOSTNAME_"},
      {{{"KVT_SUB_5250*HOSTNAME_0", "h"}}, "KVT_SUB_5250*HOSTNAME_0"},
      {{{"KVT_SUB_ENV*NAME_01", "h"}}, "KVT_SUB_ENV*NAME_01"},
      {{{"KVT_SUB_ENV*NAME_1x", "h"}}, "KVT_SUB_ENV*NAME_1x"},
      {{{"KVT_SUB_ENV*NAME_1234567890", "h"}}, "KVT_SUB_ENV*NAME_1234567890"},
      {{{"KVT_SUB_ENV*NAME", "h"}}, "KVT_SUB_ENV*NAME"},
      // Not a row key: the reader leaves it alone.
      {{{"KVT_SUB_5250*REMOVE_1", "YES"}, {"KVT_SUB_NOSUCH*X", "h"}}, ""},
  };
  for (const Case& c : cases) {
    post(c.fields);
    KVTString refused = StartupPostedForm(entries, model).unstorableField();
    EXPECT_STREQ(static_cast<const char*>(refused), c.refused) << c.fields.front().first;
  }
}

TEST_F(PostedFormTest, EveryPostedRowNumberOnceInOrder) {
  post({{"KVT_SUB_5250*HOSTNAME_12", ""},
        {"KVT_SUB_3270*HOSTNAME_2", "m"},
        {"KVT_SUB_5250*HOSTNAME_2", "a"},
        {"KVT_SUB_ENV*NAME_7", "E"},
        {"KVT_SUB_5250*TITLE_30", "not a seed key"},
        {"KVT_SUB_5250*HOSTNAME_x", "no number"},
        {"KVT_SUB_5250*HOSTNAME_999999999", "h"}});
  EXPECT_EQ(StartupPostedForm(entries, model).rowNumbers(), (std::vector<unsigned>{2, 7, 12, 999999999}));
}

// The environment page posts back every variable it showed, under the name the
// file gave it; only a name that was not read must follow the name rule.
TEST_F(PostedFormTest, AHandEditedVariableRoundTripsThroughThePage) {
  struct Case {
    Fields rows;
    const char* refused;
    const char* written;  // a SET line the save holds, when nothing was refused
  } cases[] = {
      {{{"KVT_SUB_ENV*NAME_1", "MY-VAR"}, {"KVT_SUB_ENV*SETTING_1", "1"},
        {"KVT_SUB_ENV*NAME_2", "OK"}, {"KVT_SUB_ENV*SETTING_2", "2"}},
       "", "SET MY-VAR 1\r\n"},
      {{{"KVT_SUB_ENV*NAME_1", " MY-VAR "}, {"KVT_SUB_ENV*SETTING_1", "changed"}}, "", "SET MY-VAR changed\r\n"},
      {{{"KVT_SUB_ENV*NAME_1", "MY-VAR"}, {"KVT_SUB_ENV*SETTING_1", "1"},
        {"KVT_SUB_ENV*NAME_3", "1BAD-NAME"}, {"KVT_SUB_ENV*SETTING_3", "x"}},
       "KVT_SUB_ENV*NAME_3", ""},
      {{{"KVT_SUB_ENV*NAME_1", "MY-VAR-2"}, {"KVT_SUB_ENV*SETTING_1", "1"}}, "KVT_SUB_ENV*NAME_1", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rows.front().second);
    KVTString noEnv;
    KVTLocaleFile userLocale{kScopeUser, noEnv, nullptr};
    KVTStartupFile stored{KVTString("VERSION R3M0\nSOURCE x\nSET MY-VAR 1\nSET OK 2\n"), &userLocale,
                          KVTString("FULL_NAME\n"), nullptr};
    stored.deleteAllEnv();
    post(c.rows);
    KVTString refused = StartupPostedForm(entries, stored).applyRows(kCmdRun, false, {});
    EXPECT_STREQ(static_cast<const char*>(refused), c.refused);
    if (*c.refused == '\0') {
      const KVTString& text = stored.buildStartupFile();
      EXPECT_NE(std::string(static_cast<const char*>(text)).find(c.written), std::string::npos) << text;
    }
  }
}

// A list's field posted back as the stored value the row's list showed (one the list
// does not offer) keeps that value; the same value posted in a row whose list showed
// another, or a row the file did not hold, is a choice the list does not offer.
TEST_F(PostedFormTest, ListsKeepTheStoredValueTheyShowed) {
  struct Case {
    Fields rows;
    const char* refused;
    const char* written;  // RUN lines the save holds, when nothing was refused
  } cases[] = {
      {{{"KVT_SUB_5250*HOSTNAME_1", "a"}, {"KVT_SUB_5250*IMAGE_1", "weird"},
        {"KVT_SUB_3270*HOSTNAME_1", "c"}, {"KVT_SUB_3270*SIZE_1", "-cols 100 -rows 50"}},
       "", "RUN tl5250 a -image weird\r\nRUN tl3270 c -cols 100 -rows 50\r\n"},
      {{{"KVT_SUB_5250*HOSTNAME_1", "a"}, {"KVT_SUB_5250*IMAGE_1", "ENABLE"},
        {"KVT_SUB_3270*HOSTNAME_1", "c"}, {"KVT_SUB_3270*SIZE_1", "X24X80"}},
       "", "RUN tl5250 a -image enable\r\nRUN tl3270 c -cols 80 -rows 24\r\n"},
      {{{"KVT_SUB_5250*HOSTNAME_2", "b"}, {"KVT_SUB_5250*IMAGE_2", "weird"}}, "KVT_SUB_5250*IMAGE_2", ""},
      {{{"KVT_SUB_5250*HOSTNAME_3", "new"}, {"KVT_SUB_5250*IMAGE_3", "weird"}}, "KVT_SUB_5250*IMAGE_3", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rows.back().second);
    KVTString noEnv;
    KVTLocaleFile userLocale{kScopeUser, noEnv, nullptr};
    KVTStartupFile stored{KVTString("VERSION R3M0\nSOURCE x\nRUN tl5250 a -image weird\nRUN tl5250 b -image enable\n"
                                    "RUN tl3270 c -cols 100 -rows 50\n"),
                          &userLocale, KVTString("FULL_NAME\n"), nullptr};
    post(c.rows);
    const StartupPostedForm::StoredChoices choices = StartupPostedForm(entries, stored).storedChoices(kCmdRun);
    stored.deleteAllRun();
    StartupPostedForm form(entries, stored);
    form.keepStoredChoices(choices);
    KVTString refused = form.applyRows(kCmdRun, true, {});
    EXPECT_STREQ(static_cast<const char*>(refused), c.refused);
    if (*c.refused == '\0') {
      const std::string text = static_cast<const char*>(stored.buildStartupFile());
      std::string lines = c.written;
      for (size_t end; (end = lines.find("\r\n")) != std::string::npos; lines.erase(0, end + 2))
        EXPECT_NE(text.find(lines.substr(0, end + 2)), std::string::npos) << text;
    }
  }
}

// Words of a stored statement that the row's fields cannot show stay as they stood
// while the fields that show them come back as shown: a change to another field of the
// row rewrites only that field. The row is posted as the page shows it, its host (or
// address) changed.
TEST_F(PostedFormTest, WordsARowCannotShowStayWhenAnotherFieldChanges) {
  struct Case {
    const char* stored;   // the RUN statement
    ApplType kind;
    const char* changed;  // the field changed, to "new"
    const char* written;  // the RUN statement the save holds
  } cases[] = {
      {"RUN tl3270 hostB -port 99999 -cols 100", kAppl3270, "KVT_SUB_3270*HOSTNAME",
       "RUN tl3270 new -cols 100 -port 99999"},
      {"RUN tl3270 hostB -port abc", kAppl3270, "KVT_SUB_3270*HOSTNAME", "RUN tl3270 new -port abc"},
      {"RUN tl3270 hostB -port 0", kAppl3270, "KVT_SUB_3270*HOSTNAME", "RUN tl3270 new -port 0"},
      {"RUN tl3270 hostB -port 23 -port 24", kAppl3270, "KVT_SUB_3270*HOSTNAME", "RUN tl3270 new -port 23 -port 24"},
      {"RUN tl3270 hostB -port", kAppl3270, "KVT_SUB_3270*HOSTNAME", "RUN tl3270 new -port"},
      {"RUN tl3270 hostB -port -x", kAppl3270, "KVT_SUB_3270*HOSTNAME", "RUN tl3270 new -port -x"},
      {"RUN tl3270 hostB -port 23 -x y", kAppl3270, "KVT_SUB_3270*HOSTNAME", "RUN tl3270 new -port 23 -x y"},
      {"RUN tl3270 hostB -geometry 10x10 -geometry 20x20", kAppl3270, "KVT_SUB_3270*HOSTNAME",
       "RUN tl3270 new -geometry 10x10 -geometry 20x20"},
      {"RUN tl3270 hostB -geometry bogus", kAppl3270, "KVT_SUB_3270*HOSTNAME", "RUN tl3270 new -geometry bogus"},
      {"RUN tl5250 hostB -geometry 640x480+99999+0 -unknown sw", kAppl5250, "KVT_SUB_5250*HOSTNAME",
       "RUN tl5250 new -geometry 640x480+99999+0 -unknown sw"},
      {"RUN tl5250 hostB -image weird -wide", kAppl5250, "KVT_SUB_5250*HOSTNAME", "RUN tl5250 new -image weird -wide"},
      {"RUN tlterm -host hostB -x y", kApplVt320, "KVT_SUB_VT320*HOSTNAME", "RUN tlterm -host new -x y"},
      {"RUN tlterm -host -x y", kApplVt320, "KVT_SUB_VT320*PARMS", "RUN tlterm -host -x new"},
      {"RUN loadb webnav -geometry 5x5 -geometry 6x6 http://a extra -z", kApplWebBrowser, "KVT_SUB_TL*INSTALL",
       "RUN loadb webnav -geometry 5x5 -geometry 6x6 -install http://a extra -z"},
      {"RUN rsh h prog -a b", kApplRsh, "KVT_SUB_RSH*HOSTNAME", "RUN rsh new prog -a b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    KVTString noEnv;
    KVTLocaleFile userLocale{kScopeUser, noEnv, nullptr};
    KVTStartupFile stored{KVTString("VERSION R3M0\nSOURCE x\n") + c.stored + "\n", &userLocale,
                          KVTString("FULL_NAME\n"), nullptr};
    // The row as the page shows it, with the one field changed.
    Fields row;
    KVTLinkedList programs;
    stored.getPgms(programs, kCmdRun, c.kind);
    ASSERT_EQ(programs.numberOfElements(), 1);
    KVTLinkCursor p(programs);
    p.setToFirst();
    KVTElementCursor v(static_cast<KVTProgram*>(p.element())->getHTMLVars());
    for (v.setToFirst(); v.isValid(); v.setToNext()) {
      const auto* var = static_cast<const HTMLVariable*>(v.element());
      const std::string name = static_cast<const char*>(var->name);
      const std::string value = static_cast<const char*>(var->value);
      // A check box is posted only ticked; one changed is ticked.
      const bool box = value == "NO" || value == "YES";
      if (name == c.changed) row.emplace_back(name + "_1", box ? "YES" : "new");
      else if (!box || value == "YES") row.emplace_back(name + "_1", value);
    }
    programs.removeAll();
    post(row);
    const StartupPostedForm::StoredChoices choices = StartupPostedForm(entries, stored).storedChoices(kCmdRun);
    stored.deleteAllRun();
    StartupPostedForm form(entries, stored);
    form.keepStoredChoices(choices);
    EXPECT_STREQ(static_cast<const char*>(form.applyRows(kCmdRun, true, {})), "");
    const std::string text = static_cast<const char*>(stored.buildStartupFile());
    EXPECT_NE(text.find(std::string(c.written) + "\r\n"), std::string::npos) << text;
  }
}

// A Java row's words that no field shows (the words after the class on its line) stay
// as they stood through a change of any field of the row, and arguments continued over
// several lines stay as they stood while their field comes back as shown. The row is
// posted as a browser sends the page back (line breaks gone from a text field), one
// field changed.
TEST_F(PostedFormTest, AJavaRowKeepsItsUnshownWordsThroughAChangeOfEachField) {
  const char* const stored[] = {
      "RUN java -classpath /a.jar -mx32m \\\r\nMain extra1 extra2 \\\r\narg1",
      "RUN java -classpath /a.jar -mx32m \\\r\ncom.x.Main a1 \\\r\n a2 a3 \\\r\n a4",
  };
  struct Case {
    const char* field;  // changed to value; "" for none
    const char* value;
    const char* classLine[2];  // the class line written, for each stored statement
    const char* args[2];       // what follows it
    const char* options;       // a word the option line then holds ("" for none)
  } cases[] = {
      {"", "", {"Main extra1 extra2", "com.x.Main a1"}, {"arg1", " a2 a3 \\\r\n a4"}, "-mx32m"},
      {"KVT_SUB_JVM*MX", "64", {"Main extra1 extra2", "com.x.Main a1"}, {"arg1", " a2 a3 \\\r\n a4"}, "-mx64m"},
      {"KVT_SUB_JVM*UMX", "K", {"Main extra1 extra2", "com.x.Main a1"}, {"arg1", " a2 a3 \\\r\n a4"}, "-mx32k"},
      {"KVT_SUB_JVM*SS", "64", {"Main extra1 extra2", "com.x.Main a1"}, {"arg1", " a2 a3 \\\r\n a4"}, "-ss64k"},
      {"KVT_SUB_JVM*OSS", "400", {"Main extra1 extra2", "com.x.Main a1"}, {"arg1", " a2 a3 \\\r\n a4"}, "-oss400k"},
      {"KVT_SUB_JVM*PATH", "/b.jar", {"Main extra1 extra2", "com.x.Main a1"}, {"arg1", " a2 a3 \\\r\n a4"}, "/b.jar"},
      {"KVT_SUB_JVM*VERIFY", "DISABLE", {"Main extra1 extra2", "com.x.Main a1"}, {"arg1", " a2 a3 \\\r\n a4"}, "-noverify"},
      {"KVT_SUB_JVM*VERBOSE", "YES", {"Main extra1 extra2", "com.x.Main a1"}, {"arg1", " a2 a3 \\\r\n a4"}, "-verbose"},
      {"KVT_SUB_JVM*GCVERBOSE", "YES", {"Main extra1 extra2", "com.x.Main a1"}, {"arg1", " a2 a3 \\\r\n a4"}, "-verbosegc"},
      {"KVT_SUB_JVM*NOASYNCGC", "YES", {"Main extra1 extra2", "com.x.Main a1"}, {"arg1", " a2 a3 \\\r\n a4"}, "-noasyncgc"},
      {"KVT_SUB_JVM*D", "k=v", {"Main extra1 extra2", "com.x.Main a1"}, {"arg1", " a2 a3 \\\r\n a4"}, "-Dk=v"},
      {"KVT_SUB_JVM*OTHER", "-jit", {"Main extra1 extra2", "com.x.Main a1"}, {"arg1", " a2 a3 \\\r\n a4"}, "-jit"},
      {"KVT_SUB_JVM*PROGRAM", "Other", {"Other extra1 extra2", "Other a1"}, {"arg1", " a2 a3 \\\r\n a4"}, "-mx32m"},
      {"KVT_SUB_JVM*ARGS", "b1 b2", {"Main extra1 extra2", "com.x.Main a1"}, {"b1 b2", "b1 b2"}, "-mx32m"},
      {"KVT_SUB_JVM*ARGS", "a2 a3 a5", {"Main extra1 extra2", "com.x.Main a1"}, {"a2 a3 a5", "a2 a3 a5"}, "-mx32m"},
      // Without arguments the class line ends the statement, its words still on it.
      {"KVT_SUB_JVM*ARGS", "", {"Main extra1 extra2", "com.x.Main a1"}, {"", ""}, "-mx32m"},
  };
  for (int s = 0; s < 2; ++s) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(stored[s]) + " / " + c.field + "=" + c.value);
      KVTString noEnv;
      KVTLocaleFile userLocale{kScopeUser, noEnv, nullptr};
      KVTStartupFile model{KVTString("VERSION R3M0\r\nSOURCE x\r\n") + stored[s] + "\r\nRUN tl5250 h\r\n", &userLocale,
                           KVTString("FULL_NAME\n"), nullptr};
      Fields row;
      KVTLinkedList programs;
      model.getPgms(programs, kCmdRun, kApplJvm);
      ASSERT_EQ(programs.numberOfElements(), 1);
      KVTLinkCursor p(programs);
      p.setToFirst();
      KVTElementCursor v(static_cast<KVTProgram*>(p.element())->getHTMLVars());
      for (v.setToFirst(); v.isValid(); v.setToNext()) {
        const auto* var = static_cast<const HTMLVariable*>(v.element());
        const std::string name = static_cast<const char*>(var->name);
        std::string value(static_cast<const char*>(var->value), var->value.length());
        if (name == c.field) value = c.value;
        // A check box goes only ticked; a text field without its line breaks.
        if (value == "NO") continue;
        if (name != "KVT_SUB_JVM*D") std::erase_if(value, [](char ch) { return ch == '\r' || ch == '\n'; });
        row.emplace_back(name + "_1", value);
      }
      programs.removeAll();
      post(row);
      const StartupPostedForm::StoredChoices choices = StartupPostedForm(entries, model).storedChoices(kCmdRun);
      model.deleteAllRun();
      StartupPostedForm form(entries, model);
      form.keepStoredChoices(choices);
      EXPECT_STREQ(static_cast<const char*>(form.applyRows(kCmdRun, true, {})), "");
      const std::string text = static_cast<const char*>(model.buildStartupFile());
      const std::string args = c.args[s];
      const std::string tail = args.empty() ? std::string(c.classLine[s]) + "\r\n"
                                            : std::string(c.classLine[s]) + " \\\r\n" + args + "\r\n";
      EXPECT_NE(text.find(" \\\r\n" + tail), std::string::npos) << text;
      EXPECT_NE(text.find(c.options), std::string::npos) << text;
      // Read again, the statement is itself.
      KVTLocaleFile againLocale{kScopeUser, noEnv, nullptr};
      KVTStartupFile again{KVTString(text.c_str()), &againLocale, KVTString("FULL_NAME\n"), nullptr};
      EXPECT_EQ(std::string(static_cast<const char*>(again.buildStartupFile())), text);
    }
  }
}

}  // namespace

// The untouched save: each stored statement, shown in its page's fields and sent back
// as a browser sends it (a text field without its CR and LF, a NUL never shown), is
// taken as stored, unchecked, and the file keeps every byte.
TEST(PostedFormUntouched, WhatABrowserSendsBackKeepsTheStoredBytes) {
  enum class Page { kRun, kMenu, kSet, kInet };
  const struct {
    std::string stored;
    Page page;
    Fields sent;  // as a browser sends the fields back
  } cases[] = {
      {"VERSION R3M0\r\nRUN rsh r xterm -a\rb\r\n", Page::kRun,
       {{"KVT_SUB_RSH*HOSTNAME_1", "r"}, {"KVT_SUB_RSH*PROGRAM_1", "xterm"}, {"KVT_SUB_RSH*PARMS_1", "-ab"}}},
      {"VERSION R3M0\r\nRUN tl3270 m -title \"x\ty\"\r\n", Page::kRun,
       {{"KVT_SUB_3270*HOSTNAME_1", "m"}, {"KVT_SUB_3270*TITLE_1", "x\ty"}}},
      {"VERSION R3M0\r\nMENUITEM \"My\tApp\" tl5250 h\r\n", Page::kMenu,
       {{"KVT_SUB_5250*HOSTNAME_1", "h"}, {"KVT_SUB_5250*MENULABEL_1", "My\tApp"}}},
      {"VERSION R3M0\r\nSET BAR c\rd\r\nSET TABBED x\ty\r\n", Page::kSet,
       {{"KVT_SUB_ENV*NAME_1", "BAR"}, {"KVT_SUB_ENV*SETTING_1", "cd"},
        {"KVT_SUB_ENV*NAME_2", "TABBED"}, {"KVT_SUB_ENV*SETTING_2", "x\ty"}}},
      {"VERSION R3M0\r\nSET FULL_NAME a\rb\r\n", Page::kInet, {{"KVT_INET_FULL_NAME", "ab"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    const KVTString text(c.stored.data(), static_cast<unsigned>(c.stored.size()));
    KVTString none;
    KVTLocaleFile locale{kScopeUser, none, nullptr};
    KVTStartupFile model{text, &locale, KVTString("FULL_NAME\n"), nullptr};
    KVTElementList entries;
    for (const auto& [name, value] : c.sent)
      entries.add(new POSTentry(KVTString(name.c_str()), KVTString(value.data(), static_cast<unsigned>(value.size()))));
    StartupPostedForm form(entries, model);
    const PgmCmdType type = c.page == Page::kMenu ? kCmdMenuItem : kCmdRun;
    const StartupPostedForm::Untouched untouched = form.untouchedFields(type, &StartupPostedForm::shownAsOnPage);
    EXPECT_EQ(untouched.size(), c.sent.size());
    form.keepUntouched(untouched);
    const StartupPostedForm::StoredChoices kept = form.storedChoices(type);
    form.keepStoredChoices(kept);
    EXPECT_STREQ(static_cast<const char*>(form.unstorableField()), "");
    if (c.page == Page::kRun) model.deleteAllRun();
    if (c.page == Page::kMenu) model.deleteAllMenu();
    if (c.page == Page::kSet) model.deleteAllEnv();
    if (c.page == Page::kInet) {
      EXPECT_STREQ(static_cast<const char*>(form.applyInternetVariables()), "");
    } else {
      EXPECT_STREQ(static_cast<const char*>(form.applyRows(type, c.page != Page::kSet, nullptr)), "");
    }
    KVTString after(text);
    EXPECT_FALSE(model.editedStartupFile(after)) << std::string(static_cast<const char*>(after), after.length());
    entries.removeAll();
  }
}
