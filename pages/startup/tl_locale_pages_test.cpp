// The language pages through the page protocol, as kvtcglgt.exe and kvtcglst.exe
// drive them, on a private install tree with the fake accounts (alice in kvtadmin;
// bob in staff and kvtuser): the locale descriptions, the filled language and
// group pages, and the set page's rules and refusals, checked on the stored file.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "pages/framework/page_test_support.h"
#include "pages/startup/kvt_lang_avail.h"
#include "pages/startup/tl_locale_get_cgi.h"
#include "pages/startup/tl_locale_set_cgi.h"

namespace {

using kvt_test::PageRequest;
using kvt_test::PageRun;
using kvt_test::ucs2Template;

// Takes the length along, so a NUL inside the string does not cut it short.
std::string str(const KVTString& s) { return std::string(static_cast<const char*>(s), s.length()); }

// The option text attached to a locale of a list, or "<none>".
std::string descriptionOf(const KvtStringSet& list, const char* locale) {
  KvtStringSet::Cursor c(list);
  for (c.setToFirst(); c.isValid(); c.setToNext()) {
    if (std::string(c.text()) != locale) continue;
    const auto* d = static_cast<const KVTString*>(c.object());
    return d ? str(*d) : "<none>";
  }
  return "<absent>";
}

// Runs short locdesc.txt texts through attachDescriptions. In the row with four leading blanks the
// name is exactly 9 characters long and survives the cut, while one trailing blank or lower-case
// letters find no locale. The last row has no closing bracket and so no entry.
TEST(LocaleDescriptions, EntriesFollowTheFileRules) {
  struct Case {
    const char* text;
    const char* locale;
    // Begins with a blank and VALUE because processSelectionList appends it directly behind the
    // option's opening text.
    const char* option;
  } cases[] = {
      {"<DE_DE,\"German\">", "DE_DE", " VALUE=DE_DE>DE_DE--German"},
      {"<DE_DE,German>", "DE_DE", " VALUE=DE_DE>DE_DE--German"},
      {"<DE_DE,\"Ger>", "DE_DE", " VALUE=DE_DE>DE_DE--&quot;Ger"},
      {"<    DE_DE,x>", "DE_DE", " VALUE=DE_DE>DE_DE--x"},
      {"<DE_DE ,x>", "DE_DE", "<none>"},
      {"<de_DE,x>", "DE_DE", "<none>"},
      {"<DE_DE,a><DE_DE,b>", "DE_DE", " VALUE=DE_DE>DE_DE--b"},
      {"<DE_DE x>", "DE_DE", "<none>"},
      {"<DE_DE,\"x<y &amp;\">", "DE_DE", " VALUE=DE_DE>DE_DE--x&lt;y &amp;amp;"},
      {"text <FR_FR,\"French, \"> more <EN_US,\"English\">", "EN_US", " VALUE=EN_US>EN_US--English"},
      {"<DE_DE,\"x", "DE_DE", "<none>"},
  };
  for (const Case& c : cases) {
    // A new page and list per row keep one row's descriptions out of the next. The page is
    // declared first so that it is destroyed last: the list points to strings it owns.
    TLLocaleGetCgi page;
    KvtStringSet list(200);
    KvtLangAvail::getAvailableLocales(list);
    page.attachDescriptions(c.text, list);
    EXPECT_EQ(descriptionOf(list, c.locale), c.option) << c.text;
  }
}

// The translated list is filled from the described one: it must take over the descriptions, leave
// DE_DE without one as in its source, and not offer AR_AA although that locale is described.
TEST(LocaleDescriptions, TranslatedListSharesTheDescriptions) {
  TLLocaleGetCgi page;
  KvtStringSet available(200), translated(200);
  KvtLangAvail::getAvailableLocales(available);
  page.attachDescriptions("<ZH_TW,Taiwan><AR_AA,Arabic><CS_CZ,Czech>", available);
  KvtLangAvail::getTransResourceLocales(translated, &available);
  // Both counts follow the locale tables, so a locale added or removed there changes them.
  EXPECT_EQ(available.numberOfElements(), 50);
  EXPECT_EQ(translated.numberOfElements(), 28);
  EXPECT_EQ(descriptionOf(translated, "CS_CZ"), " VALUE=CS_CZ>CS_CZ--Czech");
  EXPECT_EQ(descriptionOf(translated, "ZH_TW"), " VALUE=ZH_TW>ZH_TW--Taiwan");
  EXPECT_EQ(descriptionOf(translated, "DE_DE"), "<none>");
  EXPECT_EQ(descriptionOf(translated, "AR_AA"), "<absent>");
}

// googletest makes a new fixture for each test, so requests and form fields of one test do not
// reach another.
class LocalePagesTest : public ::testing::Test {
 protected:
  // Lays out the directories and templates the requests need, without an envvars.kvt, and signs on
  // alice as administrator editing bob's settings. A test that needs a real template writes the
  // same name again.
  void SetUp() override {
    request.tree.mkdirs("tessel/userbase/users");
    request.tree.mkdirs("tessel/userbase/groups");
    request.tree.mkdirs("tessel/userbase/SysDef");
    request.templateFile("locdesc.txt", "<DE_DE,\"Deutsch & <co\"><EN_US,\"English\">");
    request.templateFile("scope.htm", "<P>saved</P>");
    request.templateFile("setmain.htm", "<P>saved by user</P>");
    request.templateFile("ugrp1.htm", "<P>group saved</P>");
    // The views the saves' forms come from.
    for (const char* page : {"langs.htm", "langg.htm", "langu.htm", "langi.htm", "ugrp2.htm"}) {
      // The text names its own template, so a test can tell which view came back.
      request.templateFile(page, std::string("<P>view ") + page + "</P>");
    }
    signOn("alice", "YES", "USER", "bob");
  }
  // Puts the client type back to LANG, so a user's-group test must set KVT_TAG_CLIENT after
  // calling it.
  void signOn(const char* user, const char* admin, const char* scope, const char* object) {
    request.signOnAt(user, admin, "LANG", scope, object);
    request.form["KVT_TAG_VERIFY"] = "YES";
  }
  void envvars(const std::string& path, const std::string& text) {
    request.tree.file(path, ucs2Template(text));
  }
  // Reads in binary mode, so the stored UCS-2 text and its line ends arrive untouched. A file that
  // cannot be opened gives "<missing>", which a test can compare like contents.
  std::string bytes(const std::string& path) const {
    std::ifstream in(request.tree.root + "/" + path, std::ios::binary);
    if (!in) return "<missing>";
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  PageRun get() {
    return request.run([] {
      TLLocaleGetCgi page;
      page.serveRequest();
    });
  }
  // Goes the whole way to a save: a run that gets as far as setFiles, the view's state for the
  // form, then the set page. The first run's result is dropped, so a refusal is judged by the
  // save's own result.
  PageRun set() {
    // The page was opened first, which makes the system file when there is none.
    request.run([] {
      TLLocaleGetCgi page;
      page.processFormInput();
      page.setFiles();
    });
    // The save's form has to carry the fingerprint of what the view showed, so this comes after
    // the system file is made and right before the save.
    request.shownByView<TLLocaleGetCgi>();
    return request.run([] {
      TLLocaleSetCgi page;
      page.serveRequest();
    });
  }
  PageRequest request;
};

const char kBobEnv[] = "tessel/userbase/users/bob/envvars.kvt";
const char kSystemEnv[] = "tessel/userbase/SysDef/envvars.kvt";

// Takes renderHtml through its branches in one page: DE_DE is listed and described, de_de is not
// listed, the first INPUT has a value to escape, the port field has nothing stored, and the last
// SELECT has a matching option.
TEST_F(LocalePagesTest, LanguagePageShowsListsAndInputMethodValues) {
  envvars(kBobEnv, "SET LANG DE_DE\r\nSET LC_TIME de_de\r\nSET WNN_JSERVER a\"<b>\r\nSET WNN_USING_IM YES\r\n");
  request.templateFile("langu.htm",
                       "<SELECT NAME=\"KVT_TAG_LANG\"><!--\"KVT_SUB_LANG\"--></SELECT>\n"
                       "<SELECT NAME=\"KVT_TAG_LC_TIME\"><!--\"KVT_SUB_LC_TIME\"--></SELECT>\n"
                       "<INPUT NAME=\"KVT_SUB_OMRON*WNN_JSERVER\">\n"
                       "<INPUT NAME=\"KVT_SUB_OMRON*WNN_XW_PORT_NO\">\n"
                       "<SELECT NAME=\"KVT_SUB_OMRON*WNN_USING_IM\"><OPTION VALUE=\"NO\">n"
                       "<OPTION VALUE=\"YES\">y</SELECT>\n"
                       "[\"KVT_SUB_LX\"]<!--\"KVT_SUB_STOP\"-->\"KVT_SUB_HIDDEN\"");
  PageRun r = get();
  ASSERT_EQ(r.status, 0) << r.output;
  const std::string& page = r.output;
  // AR_AA has no entry in locdesc.txt, so its VALUE is quoted; the described locales below carry
  // theirs unquoted.
  EXPECT_NE(page.find("<!--\"KVT_SUB_LANG\"--><OPTION VALUE=\"AR_AA\">AR_AA\n"), std::string::npos) << page;
  EXPECT_NE(page.find("<OPTION SELECTED VALUE=DE_DE>DE_DE--Deutsch &amp; &lt;co\n"), std::string::npos);
  EXPECT_NE(page.find("<OPTION VALUE=EN_US>EN_US--English\n"), std::string::npos);
  // A value that differs in case marks no option of the list: it is shown as it stands,
  // an option of its own, selected, so that a save that leaves the list alone keeps it.
  const std::string time = page.substr(page.find("KVT_SUB_LC_TIME"));
  // Cut at the end of this list, so options of later elements cannot satisfy the checks.
  const std::string timeList = time.substr(0, time.find("</SELECT>"));
  // The option's opening text and its blank are 8 characters long, so the option must start 8
  // before the first SELECTED. If neither text is found, the sides are npos and npos minus 8, and
  // the check still fails.
  EXPECT_EQ(timeList.find("<OPTION SELECTED VALUE=\"de_de\">de_de\n"), timeList.find("SELECTED") - 8) << timeList;
  EXPECT_EQ(timeList.find("SELECTED", timeList.find("SELECTED") + 1), std::string::npos) << timeList;
  EXPECT_NE(page.find("<INPUT NAME=\"KVT_SUB_OMRON*WNN_JSERVER\" VALUE=\"a&quot;&lt;b&gt;\">"), std::string::npos);
  // No port is stored, so the element comes out as the template has it.
  EXPECT_NE(page.find("<INPUT NAME=\"KVT_SUB_OMRON*WNN_XW_PORT_NO\">"), std::string::npos);
  EXPECT_NE(page.find("<OPTION VALUE=\"NO\">n<OPTION SELECTED VALUE=\"YES\">y"), std::string::npos);
  // KVT_SUB_LX is no name of the model and stays; the hidden-fields tag stands behind the stop tag
  // and is no longer replaced.
  EXPECT_NE(page.find("[\"KVT_SUB_LX\"]<!--\"KVT_SUB_STOP\"-->\"KVT_SUB_HIDDEN\""), std::string::npos);
  // The view wrote nothing of bob's but the system file exists now.
  EXPECT_EQ(bytes(kSystemEnv).substr(0, 2), "\xFE\xFF");
}

// The page goes out in WINDOWS-1252: a character of the file (or of a description)
// that it lacks goes out as its reference, which the browser shows as the character;
// a reference typed as text (to a character the code page has, to a control
// character, or escaped) is shown as typed.
TEST_F(LocalePagesTest, CharactersOutsideTheCodePageAreShownAsCharacters) {
  // WINDOWS-1252 has the o with acute, byte F3, but not the other two accented letters, so the
  // expected option mixes one raw byte with two references.
  request.templateFile("locdesc.txt", "<DE_DE,\"Polski \u0141\u00F3d\u017A\"><EN_US,\"English\">");
  request.templateFile("langu.htm",
                       "<SELECT NAME=\"KVT_TAG_LANG\"><!--\"KVT_SUB_LANG\"--></SELECT>\n"
                       "<INPUT NAME=\"KVT_SUB_OMRON*WNN_JSERVER\">\n<!--\"KVT_SUB_STOP\"-->");
  // In the first row &#321; is posted, the file stores the letter U+0141, and the page sends
  // &#321; again. In the second, &#252; names a letter the code page has as byte FC, so it counts
  // as typed text: it is stored as its six characters and shown with the ampersand escaped.
  struct Case {
    const char* what;
    std::string posted;  // in WINDOWS-1252, as the browser sends it
    std::string stored;  // in UTF-8
    std::string shown;   // in WINDOWS-1252
  } cases[] = {
      {"characters the code page lacks", "\xFC &#321;\xF3" "d&#378; &#26085;", "\u00FC \u0141\u00F3d\u017A \u65E5",
       "\xFC &#321;\xF3" "d&#378; &#26085;"},
      {"a character the code page has", "&#252;", "&#252;", "&amp;#252;"},
      {"a control character", "a&#10;b", "a&#10;b", "a&amp;#10;b"},
      {"an escaped reference", "&amp;#321;", "&amp;#321;", "&amp;amp;#321;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The rows save to the same file one after another, each replacing the value stored before.
    request.form["KVT_SUB_OMRON*WNN_JSERVER"] = c.posted;
    ASSERT_EQ(set().status, 0);
    EXPECT_NE(bytes(kBobEnv).find(ucs2Template("SET WNN_JSERVER " + c.stored + "\r\n").substr(2)), std::string::npos);
    // Taken out so that the value in the view can come only from the file.
    request.form.erase("KVT_SUB_OMRON*WNN_JSERVER");
    PageRun r = get();
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("<INPUT NAME=\"KVT_SUB_OMRON*WNN_JSERVER\" VALUE=\"" + c.shown + "\">"), std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("<OPTION VALUE=DE_DE>DE_DE--Polski &#321;\xF3" "d&#378;\n"), std::string::npos);
  }
}

// The list comes from bob's accounts, staff and kvtuser, and the selection from GROUP in his file.
// Group names carry no descriptions, so their options have quoted values.
TEST_F(LocalePagesTest, GroupPageListsTheUsersGroups) {
  request.form["KVT_TAG_CLIENT"] = "USRGRP";
  envvars(kBobEnv, "SET GROUP staff\r\n");
  request.templateFile("ugrp2.htm", "<SELECT NAME=\"KVT_TAG_GROUP\"><!--\"KVT_SUB_TLGROUP\"--></SELECT>");
  PageRun r = get();
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("<OPTION SELECTED VALUE=\"staff\">staff\n"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("<OPTION VALUE=\"kvtuser\">kvtuser\n"), std::string::npos) << r.output;
  // There is no group page at group scope.
  signOn("alice", "YES", "GROUP", "staff");
  request.form["KVT_TAG_CLIENT"] = "USRGRP";
  // setHtmlTemplate has no template for this client type and scope, and the request ends in a
  // refusal.
  EXPECT_TRUE(PageRequest::refused(get(), "KVT7001"));
}

// A save merges into the stored file: posted fields replace or add their lines, DEFAULT removes
// one, and the unposted KVT_TASKBAR and the note line stay.
TEST_F(LocalePagesTest, SaveAppliesThePostedFieldsOnly) {
  envvars(kBobEnv, "SET LANG DE_DE\r\nSET LC_TIME FR_FR\r\nSET KVT_TASKBAR YES\r\n! note\r\n");
  request.form["KVT_TAG_LC_TIME"] = "  EN_US ";
  request.form["KVT_TAG_LC_NUMERIC"] = "DE_CH";
  request.form["KVT_TAG_LANG"] = "DEFAULT";
  PageRun r = set();
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("saved"), std::string::npos);
  std::string stored = bytes(kBobEnv);
  // substr(2) drops the two bytes ucs2Template puts in front of a text, since the line sought
  // stands further on in the file.
  EXPECT_EQ(stored.find(ucs2Template("SET LANG").substr(2)), std::string::npos);
  EXPECT_NE(stored.find(ucs2Template("SET LC_TIME EN_US\r\n").substr(2)), std::string::npos);
  EXPECT_NE(stored.find(ucs2Template("SET LC_NUMERIC DE_CH\r\n").substr(2)), std::string::npos);
  EXPECT_NE(stored.find(ucs2Template("SET KVT_TASKBAR YES\r\n").substr(2)), std::string::npos);
  EXPECT_NE(stored.find(ucs2Template("! note\r\n").substr(2)), std::string::npos);
}

TEST_F(LocalePagesTest, UserGroupMustBeOneOfTheUsersGroups) {
  request.form["KVT_TAG_CLIENT"] = "USRGRP";
  request.form["KVT_TAG_GROUP"] = "staff";
  ASSERT_EQ(set().status, 0);
  EXPECT_NE(bytes(kBobEnv).find(ucs2Template("SET GROUP staff\r\n").substr(2)), std::string::npos);
  const std::string before = bytes(kBobEnv);
  // A group the list did not offer brings the page back, a bad request.
  for (const char* group : {"kvtadmin", "../x", "nosuch"}) {
    // kvtadmin exists but bob is not in it, ../x would lead out of the groups folder, and nosuch
    // is not among his groups.
    request.form["KVT_TAG_GROUP"] = group;
    const PageRun r = set();
    EXPECT_EQ(r.status, 0) << group << r.output;
    // rfind with position 0 matches only at the start, so the status line must come first. The run
    // itself still ends with 0, because the form shown again is an ordinary page to the program.
    EXPECT_EQ(r.output.rfind("Status: 400 Bad Request\n", 0), 0u) << group << r.output;
    EXPECT_NE(r.output.find("view ugrp2.htm"), std::string::npos) << group << r.output;
    EXPECT_EQ(bytes(kBobEnv), before) << group;
  }
}

TEST_F(LocalePagesTest, RefusalsLeaveTheFilesAsTheyWere) {
  envvars(kBobEnv, "SET LANG DE_DE\r\n");
  const std::string before = bytes(kBobEnv);
  struct Case {
    const char* user;
    const char* admin;
    const char* scope;
    const char* object;
    const char* field;
    // A std::string with a given length, so that the NUL in the three-character value reaches the
    // form; a plain C string would end at the a.
    std::string value;
    const char* message;
  } cases[] = {
      // A value the file cannot take: the form again, as typed (message null).
      {"alice", "YES", "USER", "bob", "KVT_TAG_LANG", "EN_US\nSET X y", nullptr},
      {"alice", "YES", "USER", "bob", "KVT_SUB_OMRON*WNN_JSERVER", std::string("a\0b", 3), nullptr},
      {"alice", "YES", "USER", "bob", "KVT_SUB_OMRON*WNN_JSERVER", "a\x01" "b", nullptr},
      {"alice", "YES", "USER", "bob", "KVT_SUB_OMRON*WNN_XW_PORT_NO", "12ab", nullptr},
      {"alice", "YES", "USER", "bob", "KVT_SUB_OMRON*WNN_JS_PORT_NO", "70000", nullptr},
      {"bob", "NO", "SYSTEM", "SYSTEM", "KVT_TAG_LANG", "EN_US", "KVT7020"},
      {"bob", "NO", "USER", "alice", "KVT_TAG_LANG", "EN_US", "KVT7020"},
      {"alice", "YES", "USER", "nosuch", "KVT_TAG_LANG", "EN_US", "KVT7034"},
      {"alice", "YES", "GROUP", "../x", "KVT_TAG_LANG", "EN_US", "KVT7002"},
  };
  for (const Case& c : cases) {
    signOn(c.user, c.admin, c.scope, c.object);
    request.form[c.field] = c.value;
    const PageRun r = set();
    if (c.message != nullptr) {
      EXPECT_TRUE(PageRequest::refused(r, c.message)) << c.user << " " << c.object << " " << c.field;
    } else {
      // Here the exit status alone is checked; the comparison after the loop shows that bob's file
      // was not changed.
      EXPECT_EQ(r.status, 0) << r.output;
    }
  }
  EXPECT_EQ(bytes(kBobEnv), before);
  // A refused save must not leave a new file behind for the object it named.
  EXPECT_EQ(bytes("tessel/userbase/users/nosuch/envvars.kvt"), "<missing>");
  EXPECT_EQ(bytes("tessel/userbase/users/alice/envvars.kvt"), "<missing>");
}

// At group and user scope no file exists beforehand, so the save creates it; the system file is
// already there from the first run in set().
TEST_F(LocalePagesTest, SavesAtEachScopeMakeTheScopesFile) {
  struct Case {
    const char* user;
    const char* admin;
    const char* scope;
    const char* object;
    const char* file;
    // Text of the expected template: scope.htm for alice's saves as administrator, setmain.htm
    // when bob saves his own settings.
    const char* result;
  } cases[] = {
      {"alice", "YES", "SYSTEM", "SYSTEM", kSystemEnv, "saved"},
      {"alice", "YES", "GROUP", "staff", "tessel/userbase/groups/staff/envvars.kvt", "saved"},
      {"bob", "NO", "USER", "bob", kBobEnv, "saved by user"},
  };
  for (const Case& c : cases) {
    signOn(c.user, c.admin, c.scope, c.object);
    request.form["KVT_TAG_LC_CTYPE"] = "JA_JP";
    PageRun r = set();
    ASSERT_EQ(r.status, 0) << c.scope << r.output;
    EXPECT_NE(r.output.find(c.result), std::string::npos) << c.scope;
    EXPECT_NE(bytes(c.file).find(ucs2Template("SET LC_CTYPE JA_JP\r\n").substr(2)), std::string::npos)
        << c.scope;
  }
  // The group's own name, posted as the hidden field, is no GROUP of the group's file.
  EXPECT_EQ(bytes("tessel/userbase/groups/staff/envvars.kvt").find(ucs2Template("SET GROUP").substr(2)),
            std::string::npos);
}

}  // namespace
