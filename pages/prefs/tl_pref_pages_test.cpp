// The preference pages through the page protocol, as kvtcgpgt.exe and kvtcgpst.exe
// drive them, on a private install tree with the fake accounts (alice in kvtadmin,
// bob in kvtuser): file paths and templates by role and scope, the filled page with
// its repeat sections and selection words, the file-selection lists, and the set
// page's value rules.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/file_test_support.h"
#include "pages/framework/page_test_support.h"
#include "pages/prefs/file_entry.h"
#include "pages/prefs/tl_pref_get_cgi.h"
#include "pages/prefs/tl_pref_set_cgi.h"
#include "foundation/kvt_settings_lock.h"
#include "tests/support/kvt_small_fs.h"

namespace {

using kvt_test::PageRequest;
using kvt_test::PageRun;
using kvt_test::ucs2Template;

std::string str(const KVTString& s) { return std::string(static_cast<const char*>(s), s.length()); }

// What a browser posts for a value attribute of a page in WINDOWS-1252: the entities
// decoded, and a character reference (a character the code page lacks) sent as it is.
std::string postedBack(std::string shown) {
  for (auto [entity, text] : {std::pair{"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&amp;", "&"}}) {
    for (size_t p = 0; (p = shown.find(entity, p)) != std::string::npos; p += 1) shown.replace(p, std::strlen(entity), text);
  }
  return shown;
}

const char kControl5250[] = "tessel/prodbase/SysDef//TL5250/pref";
// bob signs on as a user and edits his own settings.
const char kBobFolder[] = "tessel/userbase/users/bob/TL5250";
const char kTerminal[] = "/tesvane/userbase/users/bob/TL5250";

class PrefPagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    request.tree.mkdirs("tessel/userbase/users");
    request.tree.mkdirs("tessel/userbase/groups");
    request.tree.file(kControl5250,
                      ucs2Template("TL5250*Font: courier\nTL5250*Port: 23\n"
                                   "TL5250*ColorMapPath: 0\nTL5250*KeymapPath: 0\n"
                                   "TL5250*Keymap101Path: 0\nTL5250*Keymap122Path: 0\n"));
    signOn("bob", "NO");
  }
  void signOn(const char* user, const char* admin) {
    request.signOn(user, admin);
    request.form["KVT_TAG_SCOPE"] = "USER";
    request.form["KVT_TAG_USER"] = "bob";
    request.form["KVT_TAG_VERIFY"] = "YES";
  }
  void userPref(const std::string& text) {
    request.tree.file(std::string(kBobFolder) + "/pref", ucs2Template(text));
  }
  std::string userPrefBytes() const { return request.tree.read(std::string(kBobFolder) + "/pref"); }
  PageRun get() {
    return request.serve<TLPrefGetCGI>();
  }
  PageRun set() {
    // A form just shown: the client's files the page reads at its scope.
    const char* dir = TLPrefCGI::clientDirectory(KVTString(request.form["KVT_TAG_CLIENT"].c_str()));
    const std::string folder = dir != nullptr ? std::string("/") + dir + "/pref" : "";
    const std::string scope = request.form["KVT_TAG_SCOPE"];
    request.shownNow({"tessel/prodbase/SysDef/" + folder,
                      request.form["KVT_TAG_KVTADMIN"] == "YES" ? "tessel/userbase/SysDef/" + folder : "",
                      scope == "GROUP" ? "tessel/userbase/groups/" + request.form["KVT_TAG_GROUP"] + folder : "",
                      scope == "USER" ? "tessel/userbase/users/" + request.form["KVT_TAG_USER"] + folder : ""});
    return request.serve<TLPrefSetCGI>();
  }
  PageRequest request;
};

TEST_F(PrefPagesTest, FilesAndTemplateFollowRoleScopeAndClient) {
  struct Case {
    const char* client;
    TLMgrScope scope;
    int admin;
    const char* object;
    const char* system;
    const char* group;
    const char* user;
    const char* page;
  } cases[] = {
      {"TL5250", kScopeUser, 1, "bob", "tessel/userbase/SysDef//TL5250/pref", "",
       "tessel/userbase/users/bob/TL5250/pref", "/tl5250u.htm"},
      {"TL5250", kScopeUser, 0, "bob", "", "", "tessel/userbase/users/bob/TL5250/pref",
       "/tl5250i.htm"},
      {"DSKWM", kScopeGroup, 1, "sales", "tessel/userbase/SysDef//DSKwm/pref",
       "tessel/userbase/groups/sales/DSKwm/pref", "", "/wmprefg.htm"},
      {"NAV", kScopeSystem, 0, "SYSTEM", "", "", "", "/navbrws.htm"},
      {"TL3270", kScopeSystem, 1, "SYSTEM", "tessel/userbase/SysDef//TL3270/pref", "", "",
       "/tl3270s.htm"},
      {"TL3270", kScopeTerm, 1, "term01", "tessel/userbase/SysDef//TL3270/pref", "", "",
       "/tl3270u.htm"},
      {"TERMINAL", kScopeUser, 1, "bob", "", "", "", ""},
  };
  for (const Case& c : cases) {
    TLPrefGetCGI page;
    page.clientType = c.client;
    page.scope = c.scope;
    page.adminFlag = c.admin;
    page.updateObject = c.object;
    page.nlv = PageRequest::kNlv;
    page.setFiles();
    const std::string dir = TLPrefCGI::clientDirectory(c.client) ? TLPrefCGI::clientDirectory(c.client) : "";
    EXPECT_EQ(str(page.controlFile), dir.empty() ? "" : "tessel/prodbase/SysDef//" + dir + "/pref")
        << c.client;
    EXPECT_EQ(str(page.systemFile), c.system) << c.client;
    EXPECT_EQ(str(page.groupFile), c.group) << c.client;
    EXPECT_EQ(str(page.userFile), c.user) << c.client;
    EXPECT_EQ(str(page.htmlFileName), std::string(PageRequest::kNlv) + c.page) << c.client;
  }
  TLPrefCGI base;
  for (auto [tag, name] : {std::pair{"KVT_SUB_TL3270*Keymap", "TL3270*Keymap"}, {"KVT_SUB_", ""}}) {
    KVTString t(tag);
    EXPECT_EQ(str(base.getResourceName(t)), name);
  }
}

TEST_F(PrefPagesTest, GetPageFillsValuesSelectionsAndRows) {
  userPref("TL5250*Font: a\"<b>  \nTL5250*KeymapPath: 1\n"
           "TL5250*Keymap101Path: " + std::string(kTerminal) + "/K/b.101\n"
           "TL5250*ColorMapPath: 0\n");
  for (const char* f : {"K/a.101", "K/b.101", "K/c.122", "K/sub/x", "C/one.advanced", "C/notes"})
    request.tree.file(std::string(kBobFolder) + "/" + f);
  request.templateFile("tl5250i.htm",
                       "<P>[<INPUT VALUE=\"KVT_SUB_TL5250*Font\">][<!--\"KVT_SUB_TL5250*Port\"-->]"
                       "[\"KVT_SUB_TL5250*Unknown\"]</P>\n"
                       "<P>\"KVT_SUB_KEYMAPPATH_SELECTION\" \"KVT_SUB_COLORMAPPATH_SELECTION\" "
                       "\"KVT_SUB_PLAYBACKPATH_SELECTION\" [\"KVT_SUB_KEYMAPPATH_NONE_SELECTED\"]"
                       "[\"KVT_SUB_COLORMAPPATH_NONE_SELECTED\"]</P>\n"
                       "<SELECT><!--\"KVT_SUB_RBEGIN\"--><OPTION VALUE=\"ZZZ_KEYMAPPATH_VALUE\">"
                       "\"ZZZ_KEYMAPPATH_TEXT\"</OPTION><!--\"KVT_SUB_REND\"--></SELECT>\n"
                       "<SELECT><!--\"KVT_SUB_RBEGIN\"--><OPTION VALUE=\"ZZZ_COLORMAPPATH_VALUE\">"
                       "\"ZZZ_COLORMAPPATH_TEXT\"</OPTION><!--\"KVT_SUB_REND\"--></SELECT>\n"
                       "<!--\"KVT_SUB_RBEGIN\"-->\"ZZZ_OTHER_VALUE\"<!--\"KVT_SUB_REND\"-->\n"
                       "<!--\"KVT_SUB_STOP\"-->\"KVT_SUB_TL5250*Font\"");
  PageRun r = get();
  ASSERT_EQ(r.status, 0) << r.output;
  const std::string t = kTerminal;
  std::string expected = std::string(PageRequest::kHeader) +
      "<P>[<INPUT VALUE=\"a&quot;&lt;b&gt;\">][\"DEFAULT\"][\"DEFAULT\"]</P>\n"
      "<P>NOSELECTION NONE DEFAULT [][selected]</P>\n"
      "<SELECT><!--\"KVT_SUB_RBEGIN\"-->"
      "<OPTION VALUE=\"" + t + "/K/a.101\">a.101 (bob)</OPTION>"
      "<OPTION VALUE=\"" + t + "/K/b.101\" SELECTED>b.101 (bob)</OPTION>"
      "<OPTION VALUE=\"" + t + "/K/c.122\">c.122 (bob)</OPTION>"
      "<OPTION VALUE=\"" + t + "/K/sub\">sub (bob)</OPTION>"
      "<!--\"KVT_SUB_REND\"--></SELECT>\n"
      "<SELECT><!--\"KVT_SUB_RBEGIN\"-->"
      "<OPTION VALUE=\"" + t + "/C/one.advanced\">one.advanced (bob)</OPTION>"
      "<!--\"KVT_SUB_REND\"--></SELECT>\n"
      "<!--\"KVT_SUB_RBEGIN\"--><!--\"KVT_SUB_REND\"-->\n"
      "<!--\"KVT_SUB_STOP\"-->\"KVT_SUB_TL5250*Font\"";
  EXPECT_EQ(r.output, expected);
  // A view creates nothing: no system or group file, no work file.
  EXPECT_EQ(filetest::listNames(request.tree.root + "/" + kBobFolder),
            (std::vector<std::string>{"C", "K", "pref"}));
  EXPECT_FALSE(request.tree.exists("tessel/userbase/SysDef"));
}

TEST_F(PrefPagesTest, ARepeatSectionWithoutItsEndIsKVT7003) {
  request.templateFile("tl5250i.htm", "<!--\"KVT_SUB_RBEGIN\"-->\"ZZZ_KEYMAPPATH_VALUE\"");
  EXPECT_TRUE(PageRequest::refused(get(), "KVT7003"));
}

// The stored choices: a file elsewhere is added with its owner, a missing file or
// anything outside the users' folders is not listed (and not probed), whatever the
// selection word says.
TEST_F(PrefPagesTest, CurrentValuesAreListedOnlyBelowTheUsersFolders) {
  request.tree.file("tessel/userbase/users/carol/TL5250/C/shared.advanced");
  request.tree.file("tessel/userbase/users/bob/TL5250/C/mine.advanced");
  request.tree.file("tessel/prodbase/secret.advanced");
  const std::string carol = "/tesvane/userbase/users/carol/TL5250/C/shared.advanced";
  const std::string mine = std::string(kTerminal) + "/C/mine.advanced";
  struct Case {
    std::string value;
    std::string rows;  // the entries, "path(owner)*" for a marked one
  } cases[] = {
      {carol, mine + "(bob)" + carol + "(carol)*"},
      {mine, mine + "(bob)*"},
      {carol + "," + mine + ",", mine + "(bob)*" + carol + "(carol)*"},
      {std::string(kTerminal) + "/C/../C/mine.advanced", mine + "(bob)"},
      {"/tesvane/userbase/users/bob/..\\..\\..\\prodbase/secret.advanced", mine + "(bob)"},
      {"/tesvane/prodbase/secret.advanced", mine + "(bob)"},
      {"/tesvane/userbase/users/", mine + "(bob)"},
      {"/tesvane/userbase/users/bob", mine + "(bob)"},
      {"short,,0", mine + "(bob)"},
      {std::string(kTerminal) + "/C/gone.advanced", mine + "(bob)"},
  };
  for (const Case& c : cases) {
    TLPrefGetCGI page;
    page.kvtUser = "bob";
    page.clientType = "TL5250";
    KVTElementList list;
    KVTString prefix;
    page.setDirPathPrefix(prefix);
    page.queryFiles(prefix + "/TL5250/C", "*.advanced", &list);
    page.addCurrentValue(KVTString(c.value.c_str()), &list);
    std::string rows;
    KVTElementCursor cursor(list);
    for (cursor.setToFirst(); cursor.isValid(); cursor.setToNext()) {
      const FileEntry* e = static_cast<const FileEntry*>(cursor.element());
      rows += str(e->path) + "(" + str(e->owner) + ")" + (e->isCurrentValue ? "*" : "");
    }
    EXPECT_EQ(rows, c.rows) << c.value;
  }
  EXPECT_STREQ(TLPrefGetCGI::selectionWord(""), "DEFAULT");
  EXPECT_STREQ(TLPrefGetCGI::selectionWord("0"), "NONE");
  EXPECT_STREQ(TLPrefGetCGI::selectionWord(KVTString(carol.c_str())), "NOSELECTION");
}

TEST_F(PrefPagesTest, KeyMapTypesComeFromTheExtensionOnly) {
  TLPrefSetCGI page;
  struct Case {
    const char* list;
    const char* type;
    const char* item;
    const char* rest;
  } cases[] = {
      {"/u/A/x.B,/u/y.A,", "A", "/u/y.A", "/u/A/x.B,"},
      {"/u/x.101,/u/y.101,", "101", "/u/x.101", "/u/y.101,"},
      {"/u/A.dir/file,", "A", "", "/u/A.dir/file,"},
      {"/u/x.AB,", "A", "", "/u/x.AB,"},
      {"", "A", "", ""},
  };
  for (const Case& c : cases) {
    KVTString list(c.list), type(c.type), item("stale");
    page.parseKeyMapType(list, type, item);
    EXPECT_EQ(str(item), c.item) << c.list;
    EXPECT_EQ(str(list), c.rest) << c.list;
  }
}

// The value rules of a save: DEFAULT clears, NONE and "" keep, an equal value keeps,
// the key-map choice is stored by extension; a save that changes nothing writes
// nothing.
TEST_F(PrefPagesTest, SaveAppliesTheValueRules) {
  request.templateFile("setmain.htm", "<P>saved<!--\"KVT_SUB_HIDDEN\"--></P>");
  userPref("TL5250*Font: old\nTL5250*Port: 99\nTL5250*Keymap122Path: /k/old.122\n");
  request.form["KVT_TL5250*Font"] = "DEFAULT";
  request.form["KVT_TL5250*Port"] = "NONE";
  request.form["KVT_TL5250*ColorMapPath"] = "";
  request.form["ZZZ_KEYMAPPATH"] = std::string(kTerminal) + "/K/us.101," + kTerminal + "/K/ja.106";
  // The key maps the list offers: the files of the user's own folder.
  for (const char* keymap : {"/K/us.101", "/K/ja.106"}) request.tree.file(std::string(kBobFolder) + keymap);
  PageRun r = set();
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("<P>saved"), std::string::npos) << r.output;
  const std::string t = kTerminal;
  EXPECT_EQ(userPrefBytes(), ucs2Template("TL5250*Port: 99\nTL5250*KeymapPath: 1\n"
                                          "TL5250*Keymap101Path: " + t + "/K/us.101\n"
                                          "TL5250*Keymap106Path: " + t + "/K/ja.106\n"));

  // The same form again changes nothing, and a form without preference fields neither.
  std::filesystem::path pref = request.tree.root + "/" + kBobFolder + "/pref";
  const auto written = std::filesystem::last_write_time(pref);
  for (int round = 0; round < 2; ++round) {
    if (round == 1) {
      for (const char* f : {"KVT_TL5250*Font", "KVT_TL5250*Port", "KVT_TL5250*ColorMapPath", "ZZZ_KEYMAPPATH"})
        request.form.erase(f);
    }
    ASSERT_EQ(set().status, 0);
    EXPECT_EQ(std::filesystem::last_write_time(pref), written);
    EXPECT_EQ(filetest::listNames(request.tree.root + "/" + kBobFolder), (std::vector<std::string>{"K", "pref"}));
  }
}

// Text outside the page's code page (WINDOWS-1252 here): the browser posts a character
// the page lacks as its numeric reference, the UCS-2 file holds the character, and the
// next view sends the reference back, which the browser shows as the character. A
// reference to a character the code page has, to a control character or an unfinished
// one is typed text and stays as typed, escaped on the page.
TEST_F(PrefPagesTest, ReferencesAreStoredAsCharactersAndShownAgain) {
  request.templateFile("setmain.htm", "<P>saved</P>");
  request.templateFile("tl5250i.htm", "<INPUT VALUE=\"KVT_SUB_TL5250*Font\">");
  userPref("TL5250*Font: old\n");
  const std::filesystem::path pref = request.tree.root + "/" + kBobFolder + "/pref";
  struct Case {
    const char* what;
    std::string posted;  // in WINDOWS-1252, as the browser sends it
    std::string stored;  // the file's value, in UTF-8
    std::string shown;   // the page's value attribute, in WINDOWS-1252
  } cases[] = {
      {"a name in other languages", "J\xFCrgen M\xFCller &#321;\xF3" "d&#378; &#26085;&#26412;",
       "J\u00FCrgen M\u00FCller \u0141\u00F3d\u017A \u65E5\u672C",
       "J\xFCrgen M\xFCller &#321;\xF3" "d&#378; &#26085;&#26412;"},
      {"a hexadecimal reference", "&#x141;&#X17a;", "\u0141\u017A", "&#321;&#378;"},
      {"a character the code page has", "&#252;&#65;", "&#252;&#65;", "&amp;#252;&amp;#65;"},
      {"a control character", "a&#10;b&#0;c&#13;", "a&#10;b&#0;c&#13;", "a&amp;#10;b&amp;#0;c&amp;#13;"},
      {"an escaped reference", "&amp;#321;", "&amp;#321;", "&amp;amp;#321;"},
      {"no reference", "&#321 &#; &#x; &#xZ1;", "&#321 &#; &#x; &#xZ1;",
       "&amp;#321 &amp;#; &amp;#x; &amp;#xZ1;"},
      {"a reference in markup", "<&#321;>\"", "<\u0141>\"", "&lt;&#321;&gt;&quot;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    request.form["KVT_TL5250*Font"] = c.posted;
    PageRun saved = set();
    ASSERT_EQ(saved.status, 0) << saved.output;
    EXPECT_EQ(userPrefBytes(), ucs2Template("TL5250*Font: " + c.stored + "\n"));
    request.form.erase("KVT_TL5250*Font");
    PageRun shown = get();
    ASSERT_EQ(shown.status, 0) << shown.output;
    EXPECT_EQ(shown.output, std::string(PageRequest::kHeader) + "<INPUT VALUE=\"" + c.shown + "\">");
    // What the browser posts back from that page unchanged leaves the file untouched.
    const auto written = std::filesystem::last_write_time(pref);
    request.form["KVT_TL5250*Font"] = postedBack(c.shown);
    ASSERT_EQ(set().status, 0);
    EXPECT_EQ(std::filesystem::last_write_time(pref), written);
  }
}

// A file written by hand with characters the code page lacks is shown, saved
// unchanged byte for byte, and keeps them when another value of it changes.
TEST_F(PrefPagesTest, HandWrittenCharactersOutsideTheCodePageSurviveSaves) {
  request.templateFile("setmain.htm", "<P>saved</P>");
  request.templateFile("tl5250i.htm", "<INPUT VALUE=\"KVT_SUB_TL5250*Font\">");
  userPref("TL5250*Font: \u0141\u00F3d\u017A \u65E5\u672C\nTL5250*Port: 99\nTL5250*Keymap101Path: /k/\u0416.101\n");
  const std::string before = userPrefBytes();
  PageRun shown = get();
  ASSERT_EQ(shown.status, 0) << shown.output;
  EXPECT_EQ(shown.output, std::string(PageRequest::kHeader) + "<INPUT VALUE=\"&#321;\xF3" "d&#378; &#26085;&#26412;\">");

  request.form["KVT_TL5250*Font"] = "&#321;\xF3" "d&#378; &#26085;&#26412;";
  request.form["KVT_TL5250*Port"] = "99";
  ASSERT_EQ(set().status, 0);
  EXPECT_EQ(userPrefBytes(), before);

  request.form["KVT_TL5250*Port"] = "100";
  ASSERT_EQ(set().status, 0);
  EXPECT_EQ(userPrefBytes(), ucs2Template("TL5250*Font: \u0141\u00F3d\u017A \u65E5\u672C\nTL5250*Port: 100\n"
                                          "TL5250*Keymap101Path: /k/\u0416.101\n"));
}

TEST_F(PrefPagesTest, RefusedSavesWriteNothing) {
  userPref("TL5250*Font: old\n");
  request.templateFile("tl5250i.htm", "<INPUT VALUE=\"KVT_SUB_TL5250*Font\">");
  const std::string before = userPrefBytes();
  struct Case {
    const char* field;
    std::string value;
    const char* message;
  } cases[] = {
      // A value the file cannot hold brings the form back as typed (message null).
      {"KVT_TL5250*Font", "a\nb", nullptr},
      {"KVT_TL5250*Font", std::string("a\0b", 3), nullptr},
      {"KVT_TL5250*Font", "a\x01" "b", nullptr},
      {"KVT_TL5250*Font", "a\tb", nullptr},
      // Beyond UCS-2: the file cannot hold it, and it is not stored as text either.
      {"KVT_TL5250*Font", "&#128512;", nullptr},
      {"KVT_TL5250*Nothing", "x", "KVT7002"},
      {"ZZZ_PLAYBACKPATH", "/tesvane/userbase/users/bob/../../x", "KVT7002"},
      {"ZZZ_KEYMAPPATH", "/tesvane/userbase/users/bob/TL5250/K/a.b c", "KVT7002"},
  };
  for (const Case& c : cases) {
    std::map<std::string, std::string> form = request.form;
    request.form[c.field] = c.value;
    PageRun r = set();
    if (c.message != nullptr) {
      EXPECT_TRUE(PageRequest::refused(r, c.message)) << c.field;
    } else {
      EXPECT_EQ(r.status, 0) << r.output;
      if (c.value == "&#128512;") {
        EXPECT_NE(r.output.find("VALUE=\"&#128512;\""), std::string::npos) << r.output;
      }
    }
    EXPECT_EQ(userPrefBytes(), before) << c.field;
    EXPECT_EQ(filetest::listNames(request.tree.root + "/" + kBobFolder), std::vector<std::string>{"pref"});
    request.form = form;
  }
  // A user's save at system scope, or of another user's settings, is refused.
  request.form["KVT_TL5250*Font"] = "x";
  request.form["KVT_TAG_USER"] = "alice";
  EXPECT_TRUE(PageRequest::refused(set(), "KVT7020"));
  request.form.erase("KVT_TAG_USER");
  request.form["KVT_TAG_SCOPE"] = "SYSTEM";
  EXPECT_TRUE(PageRequest::refused(set(), "KVT7020"));
  EXPECT_EQ(userPrefBytes(), before);
  EXPECT_FALSE(request.tree.exists("tessel/userbase/SysDef"));
}

// A refused save at a scope that has no file of the client yet makes nothing: not the
// file, not the client's folder, on every client's page; a save that writes a value
// makes both.
TEST_F(PrefPagesTest, ARefusedSaveMakesNoFolder) {
  request.templateFile("setmain.htm", "<P>saved</P>");
  for (const char* page : {"tl5250i.htm", "tl3270i.htm", "wmprefi.htm", "navbrwi.htm"})
    request.templateFile(page, "<P>form</P>");
  const char* const clients[] = {"TL5250", "TL3270", "DSKWM", "NAV"};
  for (const char* client : clients) {
    const std::string folder = std::string("tessel/userbase/users/bob/") + TLPrefCGI::clientDirectory(KVTString(client));
    request.tree.file(std::string("tessel/prodbase/SysDef//") + TLPrefCGI::clientDirectory(KVTString(client)) + "/pref",
                      ucs2Template(std::string(client) + "*Font: courier\n"));
    for (const std::string& forged : {std::string("KVT_*"), std::string("KVT_"), std::string("KVT_*KVT"), std::string("KVT_") + client + "*Nothing"}) {
      SCOPED_TRACE(std::string(client) + " " + forged);
      const std::map<std::string, std::string> form = request.form;
      request.form["KVT_TAG_CLIENT"] = client;
      request.form[forged] = "x";
      EXPECT_TRUE(PageRequest::refused(set(), "KVT7002"));
      EXPECT_FALSE(request.tree.exists(folder));
      request.form = form;
    }
    request.form["KVT_TAG_CLIENT"] = client;
    request.form[std::string("KVT_") + client + "*Font"] = "mono";
    const PageRun saved = set();
    EXPECT_EQ(saved.status, 0) << saved.output;
    EXPECT_EQ(request.tree.read(folder + "/pref"), ucs2Template(std::string(client) + "*Font: mono\n")) << client;
    request.form.erase(std::string("KVT_") + client + "*Font");
  }
}

// A save while another writer of the settings (the migration, another page) holds the
// settings lock is answered to be tried again (503), with the page's form as typed and
// the notice that another writer was at work, and writes nothing; once the lock is free
// the same save goes through.
TEST_F(PrefPagesTest, ASaveWaitsForTheSettingsLock) {
  request.templateFile("setmain.htm", "<P>saved</P>");
  request.templateFile("tl5250i.htm", "<!--\"KVT_SUB_WHEN_SETTINGS_BUSY\"-->[busy]<!--\"KVT_SUB_END_SETTINGS_BUSY\"-->"
                                      "<INPUT VALUE=\"KVT_SUB_TL5250*Font\">");
  userPref("TL5250*Font: old\n");
  request.form["KVT_TL5250*Font"] = "new";
  const std::string before = userPrefBytes();
  const KvtSettingsLock::WaitPolicy waits = KvtSettingsLock::waitPolicy();
  KvtSettingsLock::waitPolicy() = {1, 0};
  const std::string folder = request.tree.root + "/" + KvtSettingsLock::folder();
  const int other = ::open(KvtSettingsLock::lockFile(folder).c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_EQ(::flock(other, LOCK_EX), 0);
  const PageRun held = set();
  ::close(other);
  KvtSettingsLock::waitPolicy() = waits;
  // Said as what it is: another writer at work, to be tried again, the form as typed.
  EXPECT_NE(held.output.find("[busy]"), std::string::npos) << held.output;
  EXPECT_NE(held.output.find("VALUE=\"new\""), std::string::npos) << held.output;
  EXPECT_EQ(held.output.rfind("Status: 503 Service Unavailable\n", 0), 0u) << held.output;
  EXPECT_EQ(userPrefBytes(), before);
  const PageRun free = set();
  ASSERT_EQ(free.status, 0) << free.output;
  EXPECT_EQ(userPrefBytes(), ucs2Template("TL5250*Font: new\n"));
}

// A first save on a full or a read-only file system is refused with the page's message
// for the user's file, which says why in the system's words, and leaves no folder.
TEST_F(PrefPagesTest, WriteFailuresSayWhy) {
  request.templateFile("setmain.htm", "<P>saved</P>");
  request.templateFile("error2.htm", "<HTML>[\"KVT_SUB_ESCAPE_ID\"][\"KVT_SUB_ESCAPE_L2\"]"
                                     "[\"KVT_SUB_DIAG_ID\"][\"KVT_SUB_DIAG_L2\"]</HTML>");
  request.form["KVT_TL5250*Font"] = "new";
  const std::string users = request.tree.root + "/tessel/userbase/users";
  const struct {
    const char* what;
    bool readOnly;
    const char* reason;
  } cases[] = {{"full", false, "No space left on device"}, {"read-only", true, "Read-only file system"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    kvt::test::SmallFileSystem fs(users);
    if (!fs.mounted()) GTEST_SKIP() << "cannot mount a file system here";
    ASSERT_TRUE(c.readOnly ? fs.readOnly() : fs.fill());
    PageRun r = set();
    EXPECT_EQ(r.status, 255) << r.output;
    EXPECT_NE(r.output.find("[KVT70"), std::string::npos) << r.output;
    // Beside the file in the message, and beside the number in its diagnostic.
    EXPECT_NE(r.output.find(std::string("/pref (") + c.reason + ")"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find(std::string(" (") + c.reason + ")."), std::string::npos) << r.output;
    std::vector<std::string> left = filetest::listNames(users);
    left.erase(std::remove(left.begin(), left.end(), ".filler"), left.end());
    EXPECT_EQ(left, std::vector<std::string>{});
  }
}

}  // namespace
