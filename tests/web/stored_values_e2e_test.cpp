// End-to-end: what a page saves of the files it did not change. Hand-edited files hold
// values that a page's lists do not offer ("SET LANG DE_DE.UTF-8", a resolution the
// catalogue lacks, a group the user has left); every page with a list shows each such
// value as it stands and keeps it through a save that leaves it alone, changed or not.
// A save that changes nothing makes and writes no file, a printer or table row that
// cannot be stored is refused by its field with the form as typed, and a changed
// value set twice in a file is rewritten where it counts. The files are compared
// before and after each save.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/web/web_forms.h"
#include "tests/web/web_page_test.h"

namespace kvt_web_test {
namespace {

namespace fs = std::filesystem;

const char kLangGet[] = "/tesquill/cgi-bin/kvtcglgt.exe";
const char kLangSet[] = "/tesquill/cgi-bin/kvtcglst.exe";
const char kStartupGet[] = "/tesquill/cgi-bin/kvtcgsgt.exe";
const char kStartupSet[] = "/tesquill/cgi-bin/kvtcgsst.exe";
const char kTermGet[] = "/tesquill/cgi-bin/kvtcgtgt.exe";
const char kTermSet[] = "/tesquill/cgi-bin/kvtcgtst.exe";
const char kJavaGet[] = "/tesquill/cgi-bin/kvtcgjgt.exe";
const char kJavaSet[] = "/tesquill/cgi-bin/kvtcgjst.exe";
const char kTerminal[] = "term01";

// A file's text as the UCS-2 bytes a line of ASCII becomes (without the mark).
std::string line(const std::string& ascii) { return ucs2(ascii).substr(2); }

class StoredValuesWebTest : public WebPageTest {
 protected:
  void SetUp() override {
    WebPageTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    for (const std::string& f : systemFiles()) systemBefore_.push_back(stateOf(f));
  }
  void TearDown() override {
    if (server_.started() && systemBefore_.size() == systemFiles().size()) {
      for (size_t i = 0; i < systemBefore_.size(); ++i) {
        if (systemBefore_[i].exists) writeBytes(systemFiles()[i], systemBefore_[i].bytes);
        else fs::remove(systemFiles()[i]);
      }
    }
    WebPageTest::TearDown();
  }
  void removeScopeFiles() override {
    for (const char* suffix : {"", ".tlt", ".trm"}) fs::remove(configs() + "/" + kTerminal + suffix);
    fs::remove_all(userbase() + "/groups/staff");
    for (const char* user : {"bob", "carol"}) fs::remove_all(userbase() + "/users/" + user);
  }

  std::string configs() const { return server_.tessel() + "/prodbase/configs"; }
  std::vector<std::string> systemFiles() const {
    return {configs() + "/defaults.kvt", configs() + "/defaults.dft", userbase() + "/SysDef/envvars.kvt",
            userbase() + "/SysDef/startup.kvt"};
  }
  std::string scopeFolder(const std::string& scope, const std::string& object) const {
    if (scope == "SYSTEM") return userbase() + "/SysDef";
    return userbase() + (scope == "GROUP" ? "/groups/" : "/users/") + object;
  }
  // The page's form as the account's browser shows it, for client at scope.
  Form shown(const char* program, const char* action, const Account& a, const std::string& client,
             const std::string& scope, const std::string& object, std::string* body = nullptr,
             bool asBrowser = false) {
    Form request = pageRequest(server_, a, client, scope, object);
    if (scope == "TERM") request = with(request, "KVT_TAG_VERIFY", "NO");
    Response r = server_.post(program, request, a.name, a.password);
    EXPECT_EQ(r.status, 200);
    if (body != nullptr) *body = r.body;
    return formOf(r.body, action, asBrowser);
  }
  Response save(const char* program, const Form& form) {
    return server_.post(program, form, kAlice.name, kAlice.password);
  }

  std::vector<FileState> systemBefore_;
};

// One page with lists, a hand-edited file of its scope holding values they do not
// offer, what the page shows of them, and a change of another field with the line it
// writes: the stored values stay byte for byte through an untouched save and through
// that change.
struct StoredCase {
  const char* what;
  const char* get;
  const char* set;
  const char* action;
  const char* client;
  const char* scope;
  const char* object;
  const char* file;  // below the scope's folder, or a hardware file below configs
  bool ucs2;
  std::string stored;
  std::vector<std::pair<const char*, const char*>> shownValues;  // field, value shown
  std::pair<const char*, const char*> change;                     // empty: none to make
  std::string changedLine;                                        // the line the change writes
  std::string replacedLine;                                       // the line it replaces
};

TEST_F(StoredValuesWebTest, ValuesTheListsDoNotOfferAreShownAndKept) {
  const StoredCase cases[] = {
      {"locales the list lacks, at system scope", kLangGet, kLangSet, "kvtcglst.exe", "LANG", "SYSTEM", "",
       "envvars.kvt", true,
       "VERSION R3M0\r\nSET LANG DE_DE.UTF-8\r\nSET LC_MONETARY C\r\nSET LC_NUMERIC POSIX\r\nSET LC_TIME FR_FR\r\n"
       "SET WNN_USING_IM maybe\r\n",
       {{"KVT_TAG_LANG", "DE_DE.UTF-8"}, {"KVT_TAG_LC_MONETARY", "C"}, {"KVT_TAG_LC_NUMERIC", "POSIX"},
        {"KVT_TAG_LC_TIME", "FR_FR"}, {"KVT_SUB_OMRON*WNN_USING_IM", "maybe"}, {"KVT_TAG_LC_CTYPE", "DEFAULT"}},
       {"KVT_TAG_LC_TIME", "DE_DE"}, "SET LC_TIME DE_DE\r\n", "SET LC_TIME FR_FR\r\n"},
      {"locales in lower case, at a user's scope", kLangGet, kLangSet, "kvtcglst.exe", "LANG", "USER", "bob",
       "envvars.kvt", true, "VERSION R3M0\r\nSOURCE ${KVT_GROUP_PREFS}/envvars.kvt\r\nSET LANG de_DE\r\nSET LC_TIME fr_FR\r\n",
       {{"KVT_TAG_LANG", "de_DE"}, {"KVT_TAG_LC_TIME", "fr_FR"}},
       {"KVT_TAG_LC_MESSAGES", "JA_JP"}, "SET LC_MESSAGES JA_JP\r\n", ""},
      {"a group the user is not in", kLangGet, kLangSet, "kvtcglst.exe", "USRGRP", "USER", "bob", "envvars.kvt", true,
       "VERSION R3M0\r\nSET GROUP oldgrp\r\nSET KVT_GROUP_PREFS /tesvane/userbase/groups/oldgrp\r\n",
       {{"KVT_TAG_GROUP", "oldgrp"}}, {nullptr, nullptr}, "", ""},
      {"a port beyond its range, at a user's scope", kLangGet, kLangSet, "kvtcglst.exe", "LANG", "USER", "bob",
       "envvars.kvt", true, "VERSION R3M0\r\nSOURCE ${KVT_GROUP_PREFS}/envvars.kvt\r\nSET WNN_JS_PORT_NO 99999999\r\n",
       {{"KVT_SUB_OMRON*WNN_JS_PORT_NO", "99999999"}},
       {"KVT_TAG_LC_NUMERIC", "DE_DE"}, "SET LC_NUMERIC DE_DE\r\n", ""},
      {"desktop words the lists lack", kStartupGet, kStartupSet, "kvtcgsst.exe", "MENUITEM", "GROUP", "staff",
       "startup.kvt", true,
       "VERSION R3M0\r\nSOURCE ${KVT_ADMIN_SYSDEFAULTS}/startup.kvt\r\nSET KVT_LOGOUT maybe\r\nSET KVT_HIDE QUORRAYES\r\n",
       {{"KVT_SUB_GEN*KVT_LOGOUT", "maybe"}, {"KVT_SUB_GEN*KVT_HIDE", "QUORRAYES"}},
       {"KVT_SUB_GEN*KVT_LOCK", "DISABLE"}, "SET KVT_LOCK NO\r\n", ""},
      {"an image choice the row's list lacks", kStartupGet, kStartupSet, "kvtcgsst.exe", "RUN", "GROUP", "staff",
       "startup.kvt", true, "VERSION R3M0\r\nSOURCE ${KVT_ADMIN_SYSDEFAULTS}/startup.kvt\r\nRUN tl5250 as400 -image yes\r\n",
       {{"KVT_SUB_5250*IMAGE_1", "yes"}, {"KVT_SUB_5250*PARMS_1", ""}},
       {"KVT_SUB_5250*TITLE_1", "Sales"}, "RUN tl5250 as400 -title \"Sales\" -image yes\r\n",
       "RUN tl5250 as400 -image yes\r\n"},
      {"a resolution and a switch the catalogue lacks", kTermGet, kTermSet, "kvtcgtst.exe", "TERMINAL", "TERM",
       kTerminal, "term01.tlt", false,
       "#version R3M0\nset pref-screen-resolution=1600x1200\nset unit-monitor-power-saving=yes\n",
       {{"KVT_pref_screen_resolution", "1600x1200"}, {"KVT_unit_monitor_power_saving", "yes"}},
       {"KVT_unit_keyboard_language", "FR"}, "set unit-keyboard-language=FR\n", ""},
  };
  for (const StoredCase& c : cases) {
    SCOPED_TRACE(c.what);
    removeScopeFiles();
    const std::string file = std::string(c.scope) == "TERM" ? configs() + "/" + c.file
                                                            : scopeFolder(c.scope, c.object) + "/" + c.file;
    const std::string stored = c.ucs2 ? ucs2(c.stored) : c.stored;
    writeBytes(file, stored);
    std::string body;
    Form form = shown(c.get, c.action, kAlice, c.client, c.scope, c.object, &body);
    for (const auto& [field, value] : c.shownValues) EXPECT_EQ(valueIn(form, field), value) << field << "\n" << body;
    if (std::string(c.client) == "RUN" || std::string(c.client) == "MENUITEM") form = with(form, "KVT_TAG_SUBMIT", "1");

    // Untouched: nothing written.
    const FileState before = stateOf(file);
    Response r = save(c.set, form);
    EXPECT_EQ(r.body.find("Nothing was saved"), std::string::npos) << r.body;
    EXPECT_TRUE(stateOf(file) == before) << readBytes(file);

    if (c.change.first == nullptr) continue;
    r = save(c.set, with(form, c.change.first, c.change.second));
    EXPECT_EQ(r.body.find("Nothing was saved"), std::string::npos) << r.body;
    // The other statements stay byte for byte: the changed one in the place of the one
    // it replaces, a new one where the page puts it.
    const std::string after = readBytes(file);
    const std::string changed = c.ucs2 ? line(c.changedLine) : c.changedLine;
    const size_t at = after.find(changed);
    ASSERT_NE(at, std::string::npos) << after;
    std::string rest = after;
    rest.erase(at, changed.size());
    std::string expectedRest = stored;
    if (!c.replacedLine.empty()) {
      const std::string old = c.ucs2 ? line(c.replacedLine) : c.replacedLine;
      EXPECT_EQ(at, expectedRest.find(old)) << after;
      expectedRest.erase(expectedRest.find(old), old.size());
    }
    EXPECT_EQ(rest, expectedRest) << after;
  }
}

// A value of the wrong kind that a file holds (who may print "maybe", a heap the pages
// would not take typed) stays byte for byte through an untouched save and through a
// change of another field of the same page, at a user's and at a group's scope.
TEST_F(StoredValuesWebTest, StoredValuesOfTheWrongKindStayWhileAnotherFieldChanges) {
  const struct {
    const char* what;
    const char* get;
    const char* set;
    const char* action;
    const char* client;
    const char* scope;
    const char* object;
    const char* file;
    bool ucs2;
    std::string stored;
    std::pair<const char*, const char*> change;
    std::string changed;  // what the file holds after the change
    std::string kept;     // and still, of the value of the wrong kind
  } cases[] = {
      {"who may print, in a user's file", kTermGet, kTermSet, "kvtcgtst.exe", "PRINTER", "USER", "carol", "carol.tlu",
       false, "#version R3M0\nset print-access-control-enabled=maybe\n",
       {"KVT_print_lpr_servers__server_1", "ph"}, "ph", "set print-access-control-enabled=maybe\n"},
      {"who may print, in a group's file", kTermGet, kTermSet, "kvtcgtst.exe", "PRINTER", "GROUP", "staff", "staff.tlg",
       false, "#version R3M0\nset print-access-control-enabled=maybe\n",
       {"KVT_print_lpr_servers__server_1", "ph"}, "ph", "set print-access-control-enabled=maybe\n"},
      {"a Java heap beyond the page's bound", kJavaGet, kJavaSet, "kvtcgjst.exe", "JVMAV", "USER", "carol", "carol.tlu",
       false, "#version R3M0\nset java-appletviewer-command=java -mx99999999999999m dud.applet.DUDAppletViewer\n",
       {"KVT_JVM_VERBOSE", "YES"}, "-verbose", " -mx99999999999999m "},
      {"a Java row's heap beyond the page's bound", kStartupGet, kStartupSet, "kvtcgsst.exe", "RUN", "GROUP", "staff",
       "startup.kvt", true,
       "VERSION R3M0\r\nSOURCE ${KVT_ADMIN_SYSDEFAULTS}/startup.kvt\r\nRUN tl5250 as400\r\nRUN java -mx99999999999999m com.x.Main\r\n",
       {"KVT_SUB_5250*TITLE_1", "Sales"}, line("-title \"Sales\""), line("RUN java -mx99999999999999m com.x.Main\r\n")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    removeScopeFiles();
    const std::string file = scopeFolder(c.scope, c.object) + "/" + c.file;
    const std::string stored = c.ucs2 ? ucs2(c.stored) : c.stored;
    writeBytes(file, stored);
    Form form = shown(c.get, c.action, kAlice, c.client, c.scope, c.object);
    if (std::string(c.client) == "RUN" || std::string(c.client) == "PRINTER") form = with(form, "KVT_TAG_SUBMIT", "1");
    Response r = save(c.set, form);
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body.find("Nothing was saved"), std::string::npos) << r.body;
    EXPECT_EQ(readBytes(file), stored);
    r = save(c.set, with(form, c.change.first, c.change.second));
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_NE(r.body.find("Saved: "), std::string::npos) << r.body;
    const std::string after = readBytes(file);
    EXPECT_NE(after.find(c.changed), std::string::npos) << after;
    EXPECT_NE(after.find(c.kept), std::string::npos) << after;
  }
}

// A printer typed without its server on the system page with no printers, and table
// rows typed without their key cell, also in a row beyond those the files hold (the
// printer page shown again with a printer added offers one): refused by that field,
// the form back as typed with every row posted, no file changed.
TEST_F(StoredValuesWebTest, RowThatCannotBeStoredIsRefusedByItsField) {
  struct RowCase {
    const char* what;
    const char* client;
    const char* scope;
    const char* object;
    std::vector<std::pair<const char*, const char*>> typed;
    const char* refusedField;  // the key field's label, named in the notice
  } cases[] = {
      {"a printer queue without its server", "PRINTER", "SYSTEM", "",
       {{"KVT_print_lpr_servers__queue_name_1", "q2"}, {"KVT_TAG_SUBMIT", "1"}}, "server"},
      {"an environment name without its value", "TERMINAL", "TERM", kTerminal,
       {{"KVT_pref_environment__name_1", "LANG"}}, "value"},
      {"a module's policy without the module", "TERMINAL", "TERM", kTerminal,
       {{"KVT_modules_load_policy__module_1", "snd"}}, "when to load it"},
      {"a printer queue without its server in a row the files do not hold", "PRINTER", "SYSTEM", "",
       {{"KVT_print_lpr_servers__server_1", "lp1.example"},
        {"KVT_print_lpr_servers__queue_name_2", "q2"},
        {"KVT_TAG_SUBMIT", "1"}},
       "server"},
      {"a module in a row the files do not hold", "TERMINAL", "TERM", kTerminal,
       {{"KVT_modules_load_policy__module_3", "snd"}}, "when to load it"},
  };
  fs::remove(configs() + "/defaults.kvt");
  for (const RowCase& c : cases) {
    SCOPED_TRACE(c.what);
    const auto before = std::vector<FileState>{stateOf(configs() + "/defaults.kvt"),
                                                stateOf(configs() + "/" + kTerminal + ".tlt")};
    Form form = shown(kTermGet, "kvtcgtst.exe", kAlice, c.client, c.scope, c.object);
    for (const auto& [field, value] : c.typed) form = with(form, field, value);
    Response r = save(kTermSet, form);
    EXPECT_NE(r.body.find("Nothing was saved"), std::string::npos) << r.body;
    EXPECT_EQ(r.body.find("Saved"), std::string::npos) << r.body;
    // The notice names the key field.
    const size_t start = r.body.find("Nothing was saved"), end = r.body.find("cannot stay empty");
    ASSERT_NE(end, std::string::npos) << r.body;
    std::string notice = r.body.substr(start, end - start);
    for (char& ch : notice) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_NE(notice.find(c.refusedField), std::string::npos) << notice;
    const Form again = formOf(r.body, "kvtcgtst.exe");
    for (const auto& [field, value] : c.typed) {
      if (std::string(field) == "KVT_TAG_SUBMIT") continue;
      EXPECT_EQ(valueIn(again, field), value) << field;
    }
    EXPECT_TRUE((std::vector<FileState>{stateOf(configs() + "/defaults.kvt"),
                                        stateOf(configs() + "/" + kTerminal + ".tlt")}) == before);
  }
}

// Values a browser cannot send back as they stand (a CR inside a text field's value, a
// NUL the page never shows) or that a field would refuse typed (a tab): the page shows
// them, a browser sends back what it makes of them, and the untouched save keeps every
// byte; a change of another field of the page keeps them too, in the same statement
// or in another. Sent back raw, a CR counts as typed: refused by the field's label,
// naming the character, nothing written.
TEST_F(StoredValuesWebTest, ValuesABrowserCannotSendBackStayThroughUntouchedSaves) {
  const struct {
    const char* what;
    const char* client;
    const char* file;   // below bob's folder
    std::string stored;
    std::pair<const char*, const char*> change;  // another field's change
    std::vector<std::string> kept;               // lines the change keeps byte for byte
    const char* rawField;                        // posted raw with the stored CR: refused
    const char* label;                           // by this label
  } cases[] = {
      {"a CR in an rsh row's parameters, a tab in a 3270 title", "RUN", "startup.kvt",
       "VERSION R3M0\r\nRUN rsh r xterm -a\rb\r\nRUN tl3270 m -title \"x\ty\"\r\n",
       {"KVT_SUB_3270*HOSTNAME_1", "m2"},
       {"RUN rsh r xterm -a\rb\r\n", "RUN tl3270 m2 -title \"x\ty\"\r\n"},
       "KVT_SUB_RSH*PARMS_1", "Its parameters"},
      {"a tab in a menu label", "MENUITEM", "startup.kvt",
       "VERSION R3M0\r\nMENUITEM \"My\tApp\" tl5250 h\r\n", {"KVT_SUB_5250*HOSTNAME_1", "h2"},
       {"MENUITEM \"My\tApp\" tl5250 h2\r\n"}, nullptr, nullptr},
      {"a CR and a tab in variables", "SET", "startup.kvt",
       "VERSION R3M0\r\nSET BAR c\rd\r\nSET TABBED x\ty\r\n", {"KVT_SUB_ENV*SETTING_2", "z"},
       {"SET BAR c\rd\r\n"}, "KVT_SUB_ENV*SETTING_1", nullptr},
      {"a CR and a tab in Internet variables", "INET", "startup.kvt",
       "VERSION R3M0\r\nSET FULL_NAME a\rb\r\nSET HTTP_PROXY p\tq\r\n", {"KVT_INET_HTTP_PROXY", "proxy"},
       {"SET FULL_NAME a\rb\r\n"}, "KVT_INET_FULL_NAME", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    removeScopeFiles();
    const std::string file = scopeFolder("USER", "bob") + "/" + c.file;
    writeBytes(file, ucs2(c.stored));
    const FileState before = stateOf(file);
    std::string page;
    Form form = shown(kStartupGet, "kvtcgsst.exe", kAlice, c.client, "USER", "bob", &page, true);
    ASSERT_FALSE(form.empty()) << page;
    const bool submits = std::string(c.client) != "INET";
    if (submits) form = with(form, "KVT_TAG_SUBMIT", "1");
    Response r = save(kStartupSet, form);
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body.find("Nothing was saved"), std::string::npos) << r.body;
    EXPECT_TRUE(stateOf(file) == before) << readBytes(file);

    if (c.rawField != nullptr) {
      Form raw = formOf(page, "kvtcgsst.exe");
      if (submits) raw = with(raw, "KVT_TAG_SUBMIT", "1");
      const std::string rawValue = valueIn(raw, c.rawField);
      ASSERT_NE(rawValue.find('\r'), std::string::npos) << page;
      r = save(kStartupSet, raw);
      EXPECT_EQ(r.status, 400) << r.body;
      EXPECT_NE(r.body.find("Nothing was saved"), std::string::npos) << r.body;
      EXPECT_NE(r.body.find("a carriage return (CR)"), std::string::npos) << r.body;
      EXPECT_EQ(r.body.find("KVT7002"), std::string::npos) << r.body;
      if (c.label != nullptr) {
        EXPECT_NE(r.body.find(c.label), std::string::npos) << r.body;
      }
      EXPECT_TRUE(stateOf(file) == before) << readBytes(file);
    }

    // A tab typed anew into the field of the stored one is refused by its label, named.
    if (std::string(c.client) == "RUN") {
      r = save(kStartupSet, with(form, "KVT_SUB_3270*TITLE_1", "x\tz"));
      EXPECT_EQ(r.status, 400) << r.body;
      EXPECT_NE(r.body.find("Window title"), std::string::npos) << r.body;
      EXPECT_NE(r.body.find("it holds a tab"), std::string::npos) << r.body;
      EXPECT_TRUE(stateOf(file) == before) << readBytes(file);
    }

    r = save(kStartupSet, with(form, c.change.first, c.change.second));
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_NE(r.body.find("Saved"), std::string::npos) << r.body;
    const std::string after = readBytes(file);
    for (const std::string& line : c.kept) EXPECT_NE(after.find(ucs2(line).substr(2)), std::string::npos) << line;
  }
}

// A byte the page's code page (windows-1252) does not define, posted in a field of any
// page: refused by the field's label, naming the byte, never a failure of the server;
// nothing written.
TEST_F(StoredValuesWebTest, ByteTheCodePageLacksIsRefusedByLabel) {
  const struct {
    const char* what;
    const char* get;
    const char* set;
    const char* action;
    const char* client;
    const char* field;
    const char* label;
    const char* submit;
  } cases[] = {
      {"a 5250 title", kStartupGet, kStartupSet, "kvtcgsst.exe", "RUN", "KVT_SUB_5250*TITLE_1", "Window title", "1"},
      {"a variable's value", kStartupGet, kStartupSet, "kvtcgsst.exe", "SET", "KVT_SUB_ENV*SETTING_1", "Value", "1"},
      {"an Internet variable", kStartupGet, kStartupSet, "kvtcgsst.exe", "INET", "KVT_INET_FULL_NAME", "Full name",
       nullptr},
      {"a 5250 preference", "/tesquill/cgi-bin/kvtcgpgt.exe", "/tesquill/cgi-bin/kvtcgpst.exe", "kvtcgpst.exe",
       "TL5250", "KVT_TL5250*Font", "Font", nullptr},
      {"a terminal's setting", kTermGet, kTermSet, "kvtcgtst.exe", "TERMINAL", "KVT_unit_initial_locale", nullptr,
       nullptr},
  };
  for (const auto& c : cases) {
    for (const char* byte : {"\x81", "\x8D", "\x8F", "\x90", "\x9D"}) {
      SCOPED_TRACE(std::string(c.what) + " " + std::to_string(static_cast<unsigned char>(byte[0])));
      removeScopeFiles();
      std::string page;
      Form form = shown(c.get, c.action, kAlice, c.client, "USER", "bob", &page, true);
      ASSERT_FALSE(form.empty()) << page;
      ASSERT_NE(valueIn(form, c.field), "<none>") << page;
      if (c.submit != nullptr) form = with(form, "KVT_TAG_SUBMIT", c.submit);
      const std::string userFolderBefore = fs::exists(scopeFolder("USER", "bob")) ? "there" : "absent";
      Response r = save(c.set, with(form, c.field, std::string("a") + byte + "b"));
      EXPECT_EQ(r.status, 400) << r.body;
      EXPECT_NE(r.body.find("Nothing was saved"), std::string::npos) << r.body;
      char hex[8];
      std::snprintf(hex, sizeof hex, "0x%02X", static_cast<unsigned char>(byte[0]));
      EXPECT_NE(r.body.find(hex), std::string::npos) << r.body;
      if (c.label != nullptr) {
        EXPECT_NE(r.body.find(std::string(c.label)), std::string::npos) << r.body;
      }
      EXPECT_EQ(r.body.find("KVT7026"), std::string::npos) << r.body;
      EXPECT_EQ(r.body.find("KVT7002"), std::string::npos) << r.body;
      EXPECT_EQ(fs::exists(scopeFolder("USER", "bob")) ? "there" : "absent", userFolderBefore);
    }
  }
}

// A save that changes nothing makes no file: a group's, a user's or a terminal's
// hardware, printer and Java pages saved as shown leave the tree as it was.
TEST_F(StoredValuesWebTest, UntouchedSaveMakesNoFile) {
  struct Page {
    const char* get;
    const char* set;
    const char* action;
    const char* client;
  } pages[] = {{kTermGet, kTermSet, "kvtcgtst.exe", "TERMINAL"},
               {kTermGet, kTermSet, "kvtcgtst.exe", "PRINTER"},
               {kJavaGet, kJavaSet, "kvtcgjst.exe", "JVMAV"}};
  const std::pair<const char*, const char*> scopes[] = {{"GROUP", "staff"}, {"USER", "carol"}, {"TERM", kTerminal}};
  for (const Page& p : pages) {
    for (const auto& [scope, object] : scopes) {
      if (std::string(p.client) == "JVMAV" && std::string(scope) == "TERM") continue;  // no such page
      SCOPED_TRACE(std::string(p.client) + " " + scope);
      removeScopeFiles();
      const FileState dft = stateOf(configs() + "/defaults.dft");
      Form form = shown(p.get, p.action, kAlice, p.client, scope, object);
      ASSERT_FALSE(form.empty());
      if (std::string(p.client) == "PRINTER") form = with(form, "KVT_TAG_SUBMIT", "1");
      Response r = save(p.set, form);
      EXPECT_EQ(r.body.find("Nothing was saved"), std::string::npos) << r.body;
      EXPECT_FALSE(fs::exists(userbase() + "/groups/staff"));
      EXPECT_FALSE(fs::exists(userbase() + "/users/carol"));
      for (const char* suffix : {"", ".tlt", ".trm"})
        EXPECT_FALSE(fs::exists(configs() + "/" + kTerminal + suffix)) << suffix;
      EXPECT_TRUE(stateOf(configs() + "/defaults.dft") == dft);
    }
  }
  // A first change still makes the group's file with its companion.
  removeScopeFiles();
  Form form = shown(kTermGet, "kvtcgtst.exe", kAlice, "TERMINAL", "GROUP", "staff");
  save(kTermSet, with(form, "KVT_unit_keyboard_language", "FR"));
  EXPECT_EQ(readBytes(userbase() + "/groups/staff/staff.tlg"),
            "#version R3M0\nset unit-keyboard-language=FR\nread /tesvane/userbase/groups/staff/staff.grp\n");
  EXPECT_TRUE(fs::exists(userbase() + "/groups/staff/staff.grp"));
}

// A value set twice (the later one counts): a change rewrites the later statement in
// its place and keeps the earlier one as it stood.
TEST_F(StoredValuesWebTest, ChangeRewritesTheStatementThatCounts) {
  const std::string file = configs() + "/" + kTerminal + ".tlt";
  writeBytes(file, "#version R3M0\nset unit-initial-locale=EN_US\n# again\nset unit-initial-locale=FR_FR\n");
  Form form = shown(kTermGet, "kvtcgtst.exe", kAlice, "TERMINAL", "TERM", kTerminal);
  EXPECT_EQ(valueIn(form, "KVT_unit_initial_locale"), "FR_FR");
  save(kTermSet, with(form, "KVT_unit_initial_locale", "DE_DE"));
  EXPECT_EQ(readBytes(file), "#version R3M0\nset unit-initial-locale=EN_US\n# again\nset unit-initial-locale=DE_DE\n");
}

}  // namespace
}  // namespace kvt_web_test
