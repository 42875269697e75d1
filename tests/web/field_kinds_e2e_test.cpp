// End-to-end: every field of the pages that write the terminals' files takes its values
// by the rule of its kind (a word, a name, a variable's name, a path, a number, a choice
// from its list), on every page that writes its statement; a value refused comes back
// on its page, as typed, with the notice naming the field by its label, and nothing is
// written; a value a file holds and the form posts back unchanged stays as it stands,
// whatever an editor put in it; a name typed to open settings that opens nothing comes
// back on the scope page. Each case checks the answer and the files' bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tests/web/web_forms.h"
#include "tests/web/web_page_test.h"

namespace kvt_web_test {
namespace {

namespace fs = std::filesystem;

const char kTermGet[] = "/tesquill/cgi-bin/kvtcgtgt.exe";
const char kTermSet[] = "/tesquill/cgi-bin/kvtcgtst.exe";
const char kStartupGet[] = "/tesquill/cgi-bin/kvtcgsgt.exe";
const char kStartupSet[] = "/tesquill/cgi-bin/kvtcgsst.exe";
const char kJavaGet[] = "/tesquill/cgi-bin/kvtcgjgt.exe";
const char kJavaSet[] = "/tesquill/cgi-bin/kvtcgjst.exe";
const char kPrefGet[] = "/tesquill/cgi-bin/kvtcgpgt.exe";
const char kPrefSet[] = "/tesquill/cgi-bin/kvtcgpst.exe";
const char kLangGet[] = "/tesquill/cgi-bin/kvtcglgt.exe";
const char kLangSet[] = "/tesquill/cgi-bin/kvtcglst.exe";

using Typed = std::vector<std::pair<std::string, std::string>>;

// One value typed into a page: the answer is the page again naming label (the notice
// says the field cannot take what was typed, and nothing is written), or, with label
// null, "Saved" and a file that holds stored (and not gone, when given).
struct KindCase {
  const char* what;
  Typed typed;
  const char* label;
  std::string stored = {};
  std::string gone = {};
  // A list: the page shown again offers what it offers, not what was typed.
  bool list = false;
};

// The notice of a refused value: its field's label and what was typed in it.
std::string noticeOf(const std::string& label, const std::string& typed) {
  return "The field <strong>" + label + "</strong> cannot take\n\"" + typed + "\"";
}

// What the notice shows of a typed value: escaped, a NUL left out.
std::string shownTyped(const std::string& typed) {
  std::string out;
  for (char c : typed) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else if (c == '"') out += "&quot;";
    else if (c != '\0') out += c;  // a NUL never reaches the page
  }
  return out;
}

class FieldKindsWebTest : public WebPageTest {
 protected:
  void SetUp() override {
    WebPageTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    defaultsBefore_ = stateOf(defaults());
  }
  void TearDown() override {
    if (server_.started() && defaultsBefore_.exists) writeBytes(defaults(), defaultsBefore_.bytes);
    WebPageTest::TearDown();
  }
  void removeScopeFiles() override {
    for (const char* name : {"envvars.kvt", "startup.kvt"}) fs::remove(userbase() + "/SysDef/" + std::string(name));
    fs::remove_all(userbase() + "/users/bob");
    fs::remove_all(userbase() + "/users/carol");
  }
  std::string defaults() const { return server_.tessel() + "/prodbase/configs/defaults.kvt"; }
  std::string carolFile() const { return userbase() + "/users/carol/carol.tlu"; }
  std::string bobStartup() const { return userbase() + "/users/bob/startup.kvt"; }
  std::string bobEnvVars() const { return userbase() + "/users/bob/envvars.kvt"; }

  Response post(const char* program, const Form& form) const {
    return server_.post(program, form, kAlice.name, kAlice.password);
  }
  // The form of a page as its view shows it now.
  Form formFrom(const char* view, const char* client, const char* scope, const char* object,
                const char* program) const {
    Response r = post(view, pageRequest(server_, kAlice, client, scope, object));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body.find("KVT70"), std::string::npos) << r.body;
    return formOf(r.body, program);
  }

  // Runs the cases of one page: each from the form as the view shows it now, the file
  // checked after each.
  void runCases(const std::vector<KindCase>& cases, const std::function<Form()>& form, const char* save,
                const std::string& file, const Typed& always = {}) {
    for (const KindCase& c : cases) {
      SCOPED_TRACE(c.what);
      Form posted = form();
      for (const auto& [field, value] : always) posted = with(posted, field, value);
      for (const auto& [field, value] : c.typed) {
        ASSERT_NE(valueIn(posted, field), "<none>") << field << " is no field of the page";
        posted = with(posted, field, value);
      }
      const FileState before = stateOf(file);
      Response r = post(save, posted);
      EXPECT_EQ(r.status, c.label != nullptr ? 400 : 200) << r.body;
      if (c.label != nullptr) {
        EXPECT_NE(r.body.find("Nothing was saved."), std::string::npos) << r.body;
        // A value too long is named by its start and the bound.
        const std::string& typed = c.typed.front().second;
        const bool tooLong = typed.size() > 1024;
        EXPECT_NE(r.body.find(noticeOf(c.label, tooLong ? typed.substr(0, 40) + "..." : shownTyped(typed))),
                  std::string::npos)
            << r.body;
        if (tooLong) {
          EXPECT_NE(r.body.find("longer than the 1024 characters"), std::string::npos) << r.body;
        }
        EXPECT_EQ(stateOf(file), before);
        // The form comes back as typed (a browser never sends a line break or NUL in a
        // text field, so such a value is only named).
        const Form shown = formOf(r.body, save == kStartupSet ? "kvtcgsst.exe"
                                          : save == kJavaSet  ? "kvtcgjst.exe"
                                          : save == kPrefSet  ? "kvtcgpst.exe"
                                          : save == kLangSet  ? "kvtcglst.exe"
                                                              : "kvtcgtst.exe");
        for (const auto& [field, value] : c.typed) {
          // A list shows only what it offers; a text field shows what was typed.
          if (value.find_first_of(std::string("\r\n\0", 3)) == std::string::npos &&
              field.find("__enabled_") == std::string::npos && field.rfind("ZZZ_", 0) != 0 &&
              !c.list) {
            EXPECT_EQ(valueIn(shown, field), value) << field;
          }
        }
      } else {
        EXPECT_NE(r.body.find("Saved: "), std::string::npos) << r.body;
        const std::string bytes = readBytes(file);
        EXPECT_NE(bytes.find(c.stored), std::string::npos) << bytes;
        if (!c.gone.empty()) {
          EXPECT_EQ(bytes.find(c.gone), std::string::npos) << bytes;
        }
      }
    }
  }

  FileState defaultsBefore_;
};

// The hardware page at a user's scope: every kind of field, a refusal naming its label
// and the form as typed, a value of its kind saved.
TEST_F(FieldKindsWebTest, HardwareFieldsTakeTheValuesOfTheirKind) {
  const std::vector<KindCase> cases = {
      {"a locale with a blank", {{"KVT_unit_initial_locale", "EN US"}}, "Language of the terminal"},
      {"a keyboard with a blank", {{"KVT_unit_keyboard_language", "fr ch"}}, "Keyboard language"},
      {"a locale with a line feed", {{"KVT_unit_initial_locale", "EN\nUS"}}, "Language of the terminal"},
      {"a keyboard with a carriage return", {{"KVT_unit_keyboard_language", "fr\rch"}}, "Keyboard language"},
      {"a keyboard with a NUL", {{"KVT_unit_keyboard_language", std::string("fr\0ch", 5)}}, "Keyboard language"},
      {"a keyboard that is one word", {{"KVT_unit_keyboard_language", "fr_CH"}}, nullptr,
       "set unit-keyboard-language=fr_CH\n"},
      {"a locale left empty", {{"KVT_unit_initial_locale", "   "}}, nullptr, "fr_CH", "unit-initial-locale"},
      {"a module that is a path", {{"KVT_modules_load_policy__module_1", "../../etc/x"}, {"KVT_modules_load_policy__policy_1", "boot"}},
       "Module (row 1)"},
      {"a module with a blank", {{"KVT_modules_load_policy__module_1", "usb hid"}}, "Module (row 1)"},
      {"a module's policy with a blank", {{"KVT_modules_load_policy__policy_1", "at boot"}, {"KVT_modules_load_policy__module_1", "usbhid"}},
       "when to load it (row 1)"},
      {"a module", {{"KVT_modules_load_policy__module_1", "usbhid"}, {"KVT_modules_load_policy__policy_1", "boot"}}, nullptr,
       "usbhid"},
      {"a variable name with a blank", {{"KVT_pref_environment__name_1", "MY VAR"}, {"KVT_pref_environment__value_1", "v"}},
       "Name (row 1)"},
      {"a variable name starting with a digit", {{"KVT_pref_environment__name_1", "1VAR"}, {"KVT_pref_environment__value_1", "v"}},
       "Name (row 1)"},
      {"a variable value with a line feed", {{"KVT_pref_environment__value_1", "a\nb"}, {"KVT_pref_environment__name_1", "MY_VAR"}},
       "value (row 1)"},
      {"an in-use choice not offered", {{"KVT_pref_environment__enabled_1", "maybe"}, {"KVT_pref_environment__name_1", "MY_VAR"},
       {"KVT_pref_environment__value_1", "v"}}, "In use (row 1)"},
      {"a variable", {{"KVT_pref_environment__name_1", "MY_VAR"}, {"KVT_pref_environment__value_1", "v w"}}, nullptr,
       "{\"MY_VAR\" \"v w\"}"},
      {"a mouse speed that is no number", {{"KVT_pref_mouse_speed", "7O"}}, "Mouse speed"},
      {"a mouse speed", {{"KVT_pref_mouse_speed", "3"}}, nullptr, "set pref-mouse-speed=3\n"},
      {"a background not offered", {{"KVT_pref_screen_background_type", "gradient"}}, "Background"},
      {"a picture above its folder", {{"KVT_pref_screen_background_bitmap_file", "../../etc/passwd"}},
       "Background picture file"},
      {"a picture with a blank", {{"KVT_pref_screen_background_bitmap_file", "my picture.xbm"}}, "Background picture file"},
      {"a picture button not offered", {{"KVT_pref_screen_background_bitmap_button", "3"}},
       "Kind of background picture"},
      {"a command with a NUL", {{"KVT_exec_startup_commands__command_1", std::string("run\0x", 5)}}, "Command (row 1)"},
      {"a command of many words", {{"KVT_exec_startup_commands__command_1", "xset s off"}}, nullptr, "xset s off"},
      {"a mouse speed put back to DEFAULT", {{"KVT_pref_mouse_speed", "DEFAULT"}}, nullptr, "fr_CH", "pref-mouse-speed"},
      // A number within its setting's range, and text within a field's bound.
      {"a screen-saver timeout below its range", {{"KVT_pref_screensaver_timeout", "-1"}},
       "Screen saver starts after this many minutes"},
      {"a screen-saver timeout above its range", {{"KVT_pref_screensaver_timeout", "121"}},
       "Screen saver starts after this many minutes"},
      {"a screen-saver timeout", {{"KVT_pref_screensaver_timeout", "120"}}, nullptr,
       "set pref-screensaver-timeout=120\n"},
      {"a locale of 3,000 characters", {{"KVT_unit_initial_locale", std::string(3000, 'x')}}, "Language of the terminal"},
      {"a command of 5,000 characters", {{"KVT_exec_startup_commands__command_1", std::string(5000, 'c')}},
       "Command (row 1)"},
      {"a locale with a double quote", {{"KVT_unit_initial_locale", "EN\"US"}}, "Language of the terminal"},
      {"a locale that is markup", {{"KVT_unit_initial_locale", "<b>x</b>"}}, "Language of the terminal"},
      {"a locale with a code set", {{"KVT_unit_initial_locale", "de_CH.UTF-8"}}, nullptr,
       "set unit-initial-locale=de_CH.UTF-8\n"},
  };
  const auto form = [&] { return formFrom(kTermGet, "TERMINAL", "USER", "carol", "kvtcgtst.exe"); };
  runCases(cases, form, kTermSet, carolFile());
}

// The printer page's fields by the same rules: a host and a queue are words, the
// in-use list and who may print are choices.
TEST_F(FieldKindsWebTest, PrinterFieldsTakeTheValuesOfTheirKind) {
  const std::vector<KindCase> cases = {
      {"a host with a blank", {{"KVT_print_lpr_servers__server_1", "print host"}}, "Server (row 1)"},
      {"a queue with a blank", {{"KVT_print_lpr_servers__queue_name_1", "raw queue"}, {"KVT_print_lpr_servers__server_1", "ph"}},
       "Queue (row 1)"},
      {"an in-use choice not offered", {{"KVT_print_lpr_servers__enabled_1", "maybe"}, {"KVT_print_lpr_servers__server_1", "ph"}},
       "In use (row 1)"},
      {"a printer", {{"KVT_print_lpr_servers__server_1", "ph"}, {"KVT_print_lpr_servers__queue_name_1", "raw"}}, nullptr, "ph"},
  };
  const auto form = [&] { return formFrom(kTermGet, "PRINTER", "USER", "carol", "kvtcgtst.exe"); };
  runCases(cases, form, kTermSet, carolFile(), {{"KVT_TAG_SUBMIT", "1"}});
}

// The Java page: every field but the properties becomes one word of the command line.
TEST_F(FieldKindsWebTest, JavaFieldsAreWords) {
  const std::vector<KindCase> cases = {
      {"a heap size with a blank", {{"KVT_JVM_MX", "12 8"}}, "Largest heap"},
      {"a stack size with a tab", {{"KVT_JVM_SS", "1\t2"}}, "Native stack of each thread"},
      {"a heap size", {{"KVT_JVM_MX", "128"}, {"KVT_JVM_UMX", "M"}}, nullptr, "-mx128"},
  };
  const auto form = [&] { return formFrom(kJavaGet, "JVMAV", "USER", "carol", "kvtcgjst.exe"); };
  runCases(cases, form, kJavaSet, carolFile());
}

// The startup programs and menu entries, the pages that write RUN lines: every field
// that becomes one word of a statement is one word to the terminal (no blank, no
// double quote), a title or menu label holds no double quote (it stands between them),
// and no field is longer than its bound. What each takes is written as typed.
TEST_F(FieldKindsWebTest, RunLineFieldsTakeWhatTheTerminalReadsAsTyped) {
  const std::vector<KindCase> run = {
      {"an applet address of two words", {{"KVT_SUB_AV*URL_1", "http://a b/c"}}, "Address of the applet's page (row 1)"},
      {"an applet address", {{"KVT_SUB_AV*URL_1", "http://a/b.html?x=1"}}, nullptr,
       ucs2("RUN appletviewer http://a/b.html?x=1\r\n").substr(2)},
      {"a home page with a double quote", {{"KVT_SUB_TL*URL_1", "http://x/\"><script>alert(1)</script>"}},
       "Home page (row 1)"},
      {"a home page", {{"KVT_SUB_TL*URL_1", "http://x/home"}}, nullptr, ucs2(" http://x/home\r\n").substr(2)},
      {"a host with a double quote", {{"KVT_SUB_5250*HOSTNAME_1", "as\"400"}}, "Host name (row 1)"},
      {"a host of two words", {{"KVT_SUB_5250*HOSTNAME_1", "as 400"}}, "Host name (row 1)"},
      {"a window title with a double quote", {{"KVT_SUB_5250*TITLE_1", "My \"5250\""}, {"KVT_SUB_5250*HOSTNAME_1", "h"}},
       "Window title (row 1)"},
      {"a title of many words", {{"KVT_SUB_5250*TITLE_1", "My 5250 <b>"}, {"KVT_SUB_5250*HOSTNAME_1", "h5"}}, nullptr,
       ucs2("-title \"My 5250 <b>\"").substr(2)},
      {"other parameters of 5,000 characters", {{"KVT_SUB_5250*PARMS_1", std::string(5000, 'p')},
       {"KVT_SUB_5250*HOSTNAME_1", "h"}}, "Other parameters (row 1)"},
  };
  const auto runForm = [&] { return formFrom(kStartupGet, "RUN", "USER", "bob", "kvtcgsst.exe"); };
  runCases(run, runForm, kStartupSet, bobStartup(), {{"KVT_TAG_SUBMIT", "1"}});

  const std::vector<KindCase> menu = {
      {"a menu label with a double quote", {{"KVT_SUB_LPGM*MENULABEL_1", "My \"term\""}, {"KVT_SUB_LPGM*PROGRAM_1", "xterm"}},
       "Menu label (row 1)"},
      {"a program of two words", {{"KVT_SUB_LPGM*PROGRAM_1", "x term"}}, "Program (row 1)"},
      {"a menu label", {{"KVT_SUB_LPGM*MENULABEL_1", "My term"}, {"KVT_SUB_LPGM*PROGRAM_1", "xterm"}}, nullptr,
       ucs2("MENUITEM \"My term\"").substr(2)},
  };
  const auto menuForm = [&] { return formFrom(kStartupGet, "MENUITEM", "USER", "bob", "kvtcgsst.exe"); };
  runCases(menu, menuForm, kStartupSet, bobStartup(), {{"KVT_TAG_SUBMIT", "1"}});
}

// Every list takes only what it offers or what its file holds, and every number only
// what its range holds, on every page: a value of the wrong kind is refused by the
// field's label (never by its choices' text), and nothing is written.
TEST_F(FieldKindsWebTest, ListsAndNumbersTakeOnlyTheirValues) {
  writeBytes(bobEnvVars(), ucs2("VERSION R3M0\r\nSOURCE ${KVT_GROUP_PREFS}/envvars.kvt\r\nSET LANG FR_FR\r\n"));
  const std::vector<KindCase> language = {
      {"a language the list does not offer", {{"KVT_TAG_LANG", "xx_XX"}}, "Language", {}, {}, true},
      {"1,024 characters as a locale", {{"KVT_TAG_LC_TIME", std::string(1024, 'A')}}, "Dates and times", {}, {}, true},
      {"an input-method choice not offered", {{"KVT_SUB_OMRON*WNN_USING_IM", "MAYBE"}}, "Use the input method", {}, {},
       true},
      {"a port above its range", {{"KVT_SUB_OMRON*WNN_JS_PORT_NO", "99999999"}}, "Conversion server port"},
      {"a host of 5,000 characters", {{"KVT_SUB_OMRON*WNN_JSERVER", std::string(5000, 'h')}}, "Conversion server host"},
      {"a language the list offers", {{"KVT_TAG_LANG", "DE_DE"}}, nullptr, ucs2("SET LANG DE_DE\r\n").substr(2)},
      {"a port", {{"KVT_SUB_OMRON*WNN_JS_PORT_NO", "22273"}}, nullptr, ucs2("SET WNN_JS_PORT_NO 22273\r\n").substr(2)},
  };
  const auto languageForm = [&] { return formFrom(kLangGet, "LANG", "USER", "bob", "kvtcglst.exe"); };
  runCases(language, languageForm, kLangSet, bobEnvVars());

  const std::vector<KindCase> run = {
      {"a verification the list does not offer", {{"KVT_SUB_JVM*VERIFY_1", "bogus"}, {"KVT_SUB_JVM*PROGRAM_1", "com.x.Main"}},
       "Verify classes (row 1)", {}, {}, true},
      {"a corner the list does not offer", {{"KVT_SUB_5250*CORNER_1", "bogus"}, {"KVT_SUB_5250*HOSTNAME_1", "h5"}},
       "from the corner (row 1)", {}, {}, true},
      {"a heap beyond its bound", {{"KVT_SUB_JVM*MX_1", "99999999999999"}, {"KVT_SUB_JVM*UMX_1", "M"},
       {"KVT_SUB_JVM*PROGRAM_1", "com.x.Main"}}, "Largest heap, size (row 1)"},
      {"a heap of more megabytes than 1 TiB", {{"KVT_SUB_JVM*MX_1", "1048577"}, {"KVT_SUB_JVM*UMX_1", "M"},
       {"KVT_SUB_JVM*PROGRAM_1", "com.x.Main"}}, "Largest heap, size (row 1)"},
      {"a heap", {{"KVT_SUB_JVM*MX_1", "512"}, {"KVT_SUB_JVM*UMX_1", "M"}, {"KVT_SUB_JVM*PROGRAM_1", "com.x.Main"},
       {"KVT_SUB_JVM*PATH_1", "/a.jar"}}, nullptr,
       ucs2("-mx512m").substr(2)},
  };
  const auto runForm = [&] { return formFrom(kStartupGet, "RUN", "USER", "bob", "kvtcgsst.exe"); };
  runCases(run, runForm, kStartupSet, bobStartup(), {{"KVT_TAG_SUBMIT", "1"}});

  const std::vector<KindCase> java = {
      {"a heap beyond its bound", {{"KVT_JVM_MX", "99999999999999"}, {"KVT_JVM_UMX", "M"}}, "Largest heap"},
      {"a heap below its range", {{"KVT_JVM_MX", "-1"}, {"KVT_JVM_UMX", "M"}}, "Largest heap"},
      {"a verification not offered", {{"KVT_JVM_VERIFY", "bogus"}}, "Verify classes"},
      {"a unit not offered", {{"KVT_JVM_UMX", "G"}, {"KVT_JVM_MX", "1"}}, "Largest heap, unit"},
      {"a stack's unit not offered", {{"KVT_JVM_UOSS", "G"}, {"KVT_JVM_OSS", "1"}}, "Java stack of each thread, unit"},
  };
  const auto javaForm = [&] { return formFrom(kJavaGet, "JVMAV", "USER", "carol", "kvtcgjst.exe"); };
  runCases(java, javaForm, kJavaSet, carolFile());

  const std::vector<KindCase> printer = {
      {"who may print, not offered", {{"KVT_print_access_control_enabled", "maybe"}}, "Who may print"},
  };
  const auto printerForm = [&] { return formFrom(kTermGet, "PRINTER", "USER", "carol", "kvtcgtst.exe"); };
  runCases(printer, printerForm, kTermSet, carolFile(), {{"KVT_TAG_SUBMIT", "1"}});
}

// Every page's form, as its view shows it, saves untouched: each field it posts is one
// the page declared with its kind. A field the page did not offer is refused (400,
// naming it) and nothing is written.
TEST_F(FieldKindsWebTest, EveryPageTakesOnlyTheFieldsItDeclared) {
  const struct {
    const char* view;
    const char* save;
    const char* action;
    const char* client;
    const char* scope;
    const char* object;
    std::string file;
    const char* submit;
  } pages[] = {
      {kLangGet, kLangSet, "kvtcglst.exe", "LANG", "USER", "bob", bobEnvVars(), nullptr},
      {kStartupGet, kStartupSet, "kvtcgsst.exe", "RUN", "USER", "bob", bobStartup(), "1"},
      {kStartupGet, kStartupSet, "kvtcgsst.exe", "MENUITEM", "USER", "bob", bobStartup(), "1"},
      {kStartupGet, kStartupSet, "kvtcgsst.exe", "SET", "USER", "bob", bobStartup(), "1"},
      {kStartupGet, kStartupSet, "kvtcgsst.exe", "INET", "USER", "bob", bobStartup(), nullptr},
      {kTermGet, kTermSet, "kvtcgtst.exe", "TERMINAL", "USER", "carol", carolFile(), nullptr},
      {kTermGet, kTermSet, "kvtcgtst.exe", "PRINTER", "USER", "carol", carolFile(), "1"},
      {kJavaGet, kJavaSet, "kvtcgjst.exe", "JVMAV", "USER", "carol", carolFile(), nullptr},
      {kPrefGet, kPrefSet, "kvtcgpst.exe", "TL5250", "USER", "carol", userbase() + "/users/carol/TL5250/pref", nullptr},
  };
  for (const auto& p : pages) {
    SCOPED_TRACE(std::string(p.client));
    Form form = formFrom(p.view, p.client, p.scope, p.object, p.action);
    if (p.submit != nullptr) form = with(form, "KVT_TAG_SUBMIT", p.submit);
    const FileState before = stateOf(p.file);
    // Names shaped like the fields of one page or another: a shape declares nothing.
    for (const char* name : {"KVT_SUB_UNOFFERED", "KVT_INET_BOGUS", "KVT_TL5250*Bogus", "KVT_unit_bogus_setting",
                             "KVT_SUB_EVIL*TITLE_1"}) {
      SCOPED_TRACE(name);
      Response unoffered = post(p.save, with(form, name, "1"));
      EXPECT_EQ(unoffered.status, 400) << unoffered.body;
      EXPECT_NE(unoffered.body.find("KVT7002"), std::string::npos) << unoffered.body;
      EXPECT_EQ(stateOf(p.file), before);
    }
    Response untouched = post(p.save, form);
    EXPECT_EQ(untouched.status, 200) << untouched.body;
    EXPECT_EQ(untouched.body.find("KVT70"), std::string::npos) << untouched.body;
    EXPECT_EQ(untouched.body.find("Nothing was saved"), std::string::npos) << untouched.body;
  }
}

// The preference pages: a list takes only the files it offered (or what is stored), a
// number only what its setting's range holds, and no field more than its bound.
TEST_F(FieldKindsWebTest, PreferenceListsAndBounds) {
  const std::string folder = userbase() + "/users/carol/TL5250";
  const std::vector<KindCase> cases = {
      {"a color map the list did not offer", {{"ZZZ_COLORMAPPATH", "/etc/passwd"}}, "Color map"},
      {"a default color map of another user's", {{"ZZZ_DFTCOLORMAPPATH", "/tesvane/userbase/users/bob/TL5250/C/b.advanced"}},
       "Default color map"},
      {"a font of 5,000 characters", {{"KVT_TL5250*Font", std::string(5000, 'f')}}, "Font"},
      {"no color map", {{"ZZZ_COLORMAPPATH", "0"}}, nullptr, ucs2("TL5250*ColorMapPath: 0").substr(2)},
  };
  const auto form = [&] { return formFrom(kPrefGet, "TL5250", "USER", "carol", "kvtcgpst.exe"); };
  const std::string prefs = folder + "/pref";
  runCases(cases, form, kPrefSet, prefs);
  // The key maps' list offers several: each one posted must be one it offered (a list
  // with nothing chosen posts nothing, so the field is added).
  runCases({{"key maps one of which the list did not offer", {{"ZZZ_KEYMAPPATH", "DEFAULT,/etc/shadow"}}, "Key maps"}},
           form, kPrefSet, prefs, {{"ZZZ_KEYMAPPATH", ""}});
}

// The environment variables page: a line break or NUL in a value, as a tab is, brings
// the page back naming the field by its label; a variable's name by the same rule as
// the hardware page's; a character beyond UCS-2 names the file the variable goes to.
TEST_F(FieldKindsWebTest, EnvironmentVariablesPageKeepsItsPage) {
  writeBytes(bobStartup(), ucs2("SET KEEP kept\r\n"));
  const std::vector<KindCase> cases = {
      {"a carriage return in a value", {{"KVT_SUB_ENV*SETTING_2", "1\r2"}, {"KVT_SUB_ENV*NAME_2", "A"}}, "Value (row 2)"},
      {"a line feed in a value", {{"KVT_SUB_ENV*SETTING_2", "1\n2"}, {"KVT_SUB_ENV*NAME_2", "A"}}, "Value (row 2)"},
      {"a NUL in a value", {{"KVT_SUB_ENV*SETTING_2", std::string("1\0" "2", 3)}, {"KVT_SUB_ENV*NAME_2", "A"}},
       "Value (row 2)"},
      {"a tab in a value", {{"KVT_SUB_ENV*SETTING_2", "1\t2"}, {"KVT_SUB_ENV*NAME_2", "A"}}, "Value (row 2)"},
      {"a line feed in a name", {{"KVT_SUB_ENV*NAME_2", "A\nB"}, {"KVT_SUB_ENV*SETTING_2", "1"}}, "Name (row 2)"},
      {"a variable", {{"KVT_SUB_ENV*NAME_2", "MY_VAR"}, {"KVT_SUB_ENV*SETTING_2", "v w"}}, nullptr, ucs2("SET MY_VAR").substr(2)},
  };
  const auto form = [&] { return formFrom(kStartupGet, "SET", "USER", "bob", "kvtcgsst.exe"); };
  runCases(cases, form, kStartupSet, bobStartup(), {{"KVT_TAG_SUBMIT", "1"}});

  // A character beyond UCS-2 in a variable of startup.kvt names that file.
  Form emoji = with(with(with(form(), "KVT_SUB_ENV*NAME_3", "SMILE"), "KVT_SUB_ENV*SETTING_3", "&#128512;"),
                    "KVT_TAG_SUBMIT", "1");
  const FileState before = stateOf(bobStartup());
  Response r = post(kStartupSet, emoji);
  EXPECT_NE(r.body.find("<strong>Value (row 3)</strong> cannot be stored in the file tessel/userbase/users/bob/startup.kvt"),
            std::string::npos)
      << r.body;
  EXPECT_EQ(stateOf(bobStartup()), before);
}

// A value an editor left in a file that the pages would not take from a form (a tab)
// stays as it stands when the form posts it back unchanged: the untouched save writes
// nothing, a change elsewhere saves and keeps that line; the same value typed anew is
// refused.
TEST_F(FieldKindsWebTest, HandEditedValuesStayAsTheyStand) {
  const std::string hardware =
      "#version R3M0\nset unit-initial-locale=EN_US\nset pref-screen-resolution=1024x768\tbig\n"
      "set pref-environment[-1]={\"TABBED\" \"a\tb\"}\n";
  writeBytes(carolFile(), hardware);
  writeBytes(bobStartup(),
             ucs2("VERSION R3M0\r\nSOURCE ${KVT_GROUP_PREFS}/startup.kvt\r\nSET TABVAR a\tb\r\nSET OTHER o\r\n"));
  writeBytes(defaults(), "#version R3M0\nset unit-initial-locale=EN_US\nset pref-screen-resolution=800x600\tx\n");
  const struct {
    const char* what;
    std::function<Form()> form;
    const char* save;
    std::string file;
    Typed change;
    std::string changed;  // what the file holds after the change
  } pages[] = {
      {"a user's hardware", [&] { return formFrom(kTermGet, "TERMINAL", "USER", "carol", "kvtcgtst.exe"); }, kTermSet,
       carolFile(), {{"KVT_unit_keyboard_language", "de_DE"}}, "set unit-keyboard-language=de_DE\n"},
      {"the system's hardware", [&] { return formFrom(kTermGet, "TERMINAL", "SYSTEM", "", "kvtcgtst.exe"); }, kTermSet,
       defaults(), {{"KVT_unit_keyboard_language", "de_DE"}}, "set unit-keyboard-language=de_DE\n"},
      {"a user's environment variables",
       [&] { return with(formFrom(kStartupGet, "SET", "USER", "bob", "kvtcgsst.exe"), "KVT_TAG_SUBMIT", "1"); },
       kStartupSet, bobStartup(), {{"KVT_SUB_ENV*SETTING_2", "p"}}, ucs2("SET OTHER p").substr(2)},
  };
  for (const auto& p : pages) {
    SCOPED_TRACE(p.what);
    const FileState before = stateOf(p.file);
    ASSERT_NE(before.bytes.find('\t'), std::string::npos);
    Response untouched = post(p.save, p.form());
    EXPECT_NE(untouched.body.find("Saved: "), std::string::npos) << untouched.body;
    EXPECT_EQ(stateOf(p.file), before);
    Form changed = p.form();
    for (const auto& [field, value] : p.change) changed = with(changed, field, value);
    Response saved = post(p.save, changed);
    EXPECT_NE(saved.body.find("Saved: "), std::string::npos) << saved.body;
    const std::string after = readBytes(p.file);
    EXPECT_NE(after.find(p.changed), std::string::npos) << after;
    // Every tab the editor left stays where it stood.
    for (std::size_t at = before.bytes.find('\t'); at != std::string::npos; at = before.bytes.find('\t', at + 1)) {
      const std::size_t lineStart = before.bytes.rfind('\n', at) + 1;
      const std::string tabbedLine = before.bytes.substr(lineStart, before.bytes.find('\n', at) - lineStart);
      EXPECT_NE(after.find(tabbedLine), std::string::npos) << tabbedLine;
    }
  }
  // A tab typed anew is still refused.
  Form typed = with(formFrom(kTermGet, "TERMINAL", "USER", "carol", "kvtcgtst.exe"), "KVT_unit_initial_locale", "EN\tUS");
  const FileState before = stateOf(carolFile());
  Response r = post(kTermSet, typed);
  EXPECT_NE(r.body.find(noticeOf("Language of the terminal", "EN\tUS")), std::string::npos) << r.body;
  EXPECT_EQ(stateOf(carolFile()), before);
}

// A UCS-2 startup file holding a C1 control an editor left (U+0085) opens, shows it as
// its reference and comes back byte for byte from an untouched save.
TEST_F(FieldKindsWebTest, UcsFileWithAC1ControlOpens) {
  const std::string bytes = ucs2(std::u16string(
      u"VERSION R3M0\r\nSOURCE ${KVT_GROUP_PREFS}/startup.kvt\r\nSET NEL a\u0085b\r\nSET OTHER o\r\n"));
  writeBytes(bobStartup(), bytes);
  Response view = post(kStartupGet, pageRequest(server_, kAlice, "SET", "USER", "bob"));
  EXPECT_EQ(view.status, 200);
  EXPECT_EQ(view.body.find("KVT7052"), std::string::npos) << view.body;
  const Form form = formOf(view.body, "kvtcgsst.exe");
  Response saved = post(kStartupSet, with(form, "KVT_TAG_SUBMIT", "1"));
  EXPECT_NE(saved.body.find("Saved: "), std::string::npos) << saved.body;
  EXPECT_EQ(readBytes(bobStartup()), bytes);
  // The same character typed anew, as its reference, is refused.
  Response typed = post(kStartupSet, with(with(form, "KVT_SUB_ENV*SETTING_2", "&#133;"), "KVT_TAG_SUBMIT", "1"));
  EXPECT_NE(typed.body.find("Nothing was saved."), std::string::npos) << typed.body;
  EXPECT_EQ(readBytes(bobStartup()), bytes);
}

// A user or group name typed on the scope page (or left empty) that opens nothing comes
// back on the scope page, the name in its field and its choice taken, with a notice
// naming the field: never the error page of a form that lost its data.
TEST_F(FieldKindsWebTest, TypedNamesThatOpenNothingKeepTheScopePage) {
  const struct {
    const char* client;
    const char* view;
    const char* scope;
    const char* typed;
    const char* label;
    const char* why;
  } cases[] = {
      {"SET", kStartupGet, "USER", "a/b", "User name", "it is no user or group name"},
      {"SET", kStartupGet, "USER", "..", "User name", "it is no user or group name"},
      {"SET", kStartupGet, "USER", "bob ", "User name", "it is no user or group name"},
      {"SET", kStartupGet, "USER", "nosuch", "User name", "this system has no user or group of that name"},
      {"SET", kStartupGet, "USER", "", "User name", "cannot stay empty"},
      {"SET", kStartupGet, "GROUP", "x/y", "Group name", "it is no user or group name"},
      {"SET", kStartupGet, "GROUP", "nogroup9", "Group name", "this system has no user or group of that name"},
      {"TERMINAL", kTermGet, "USER", "a/b", "User name", "it is no user or group name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.client) + " " + c.scope + " \"" + c.typed + "\"");
    Form request = pageRequest(server_, kAlice, c.client, c.scope, c.typed);
    if (std::string(c.scope) == "USER" && std::string(c.typed).empty()) request = with(request, "KVT_TAG_USER", "");
    Response r = post(c.view, request);
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_EQ(r.body.find("KVT70"), std::string::npos) << r.body;
    EXPECT_NE(r.body.find("Nothing was opened."), std::string::npos) << r.body;
    EXPECT_NE(r.body.find("The field <strong>" + std::string(c.label) + "</strong>"), std::string::npos) << r.body;
    EXPECT_NE(r.body.find(c.why), std::string::npos) << r.body;
    const std::string field = std::string(c.scope) == "USER" ? "KVT_TAG_USER" : "KVT_TAG_GROUP";
    EXPECT_NE(r.body.find("name=\"" + field + "\" id=\"" + (field == "KVT_TAG_USER" ? "user" : "group") +
                          "-name\" value=\"" + c.typed + "\""),
              std::string::npos)
        << r.body;
    EXPECT_NE(r.body.find("value=\"" + std::string(c.scope) + "\" id=\"scope-" +
                          (field == "KVT_TAG_USER" ? "user" : "group") + "\" checked>"),
              std::string::npos)
        << r.body;
  }
  EXPECT_FALSE(fs::exists(userbase() + "/users/nosuch"));
}

// A user or group name that is no account of this system, whatever bytes it holds
// (dots escaped once more, overlong UTF-8, bytes that are no UTF-8), opened or saved on
// a page: what the client sent is refused as such, never answered as a fault of the
// server. A name the name rule refuses is a bad request (400), one that is a name but
// no account is not found (404, KVT7034 or KVT7039); nothing is written.
TEST_F(FieldKindsWebTest, NamesThatAreNoAccountAreRefusedAsTheClients) {
  const struct {
    const char* what;
    std::string name;
    int status;
  } names[] = {
      {"dots escaped again", "%2e%2e", 404},
      {"a slash escaped again", "%2E%2E%2Fbob", 404},
      {"overlong UTF-8 dots", "\xC0\xAE\xC0\xAE", 404},
      {"an overlong UTF-8 slash", "\xC0\xAF" "bob", 404},
      {"bytes that are no UTF-8", "\xFF\xFE" "bob", 404},
      {"a lone continuation byte", "b\x80ob", 404},
      {"a name of no account", "nosuch9", 404},
      {"a path", "../bob", 400},
  };

  // Each page as it is asked: a view from a form that does not ask for the name to be
  // checked on the scope page, and a save of the form a view served.
  const struct {
    const char* program;
    const char* client;
    const char* view;     // the view whose form a save posts (null: a view itself)
    const char* action;
    const char* submit;
  } pages[] = {
      {kPrefGet, "TL5250", nullptr, nullptr, nullptr},
      {kPrefSet, "TL5250", kPrefGet, "kvtcgpst.exe", nullptr},
      {kStartupGet, "SET", nullptr, nullptr, nullptr},
      {kStartupSet, "SET", kStartupGet, "kvtcgsst.exe", "1"},
      {kTermGet, "TERMINAL", nullptr, nullptr, nullptr},
      {kJavaSet, "JVMAV", kJavaGet, "kvtcgjst.exe", nullptr},
  };
  const std::string users = userbase() + "/users", groups = userbase() + "/groups";
  const auto listing = [](const std::string& folder) {
    std::vector<std::string> names;
    if (fs::exists(folder))
      for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  };
  const std::vector<std::string> usersBefore = listing(users), groupsBefore = listing(groups);
  for (const char* scope : {"USER", "GROUP"}) {
    const bool user = std::string(scope) == "USER";
    const std::string field = user ? "KVT_TAG_USER" : "KVT_TAG_GROUP";
    for (const auto& page : pages) {
      Form form;
      if (page.view != nullptr) {
        form = formFrom(page.view, page.client, scope, user ? "carol" : "staff", page.action);
        if (page.submit != nullptr) form = with(form, "KVT_TAG_SUBMIT", page.submit);
      } else {
        form = with(pageRequest(server_, kAlice, page.client, scope, user ? "carol" : "staff"), "KVT_TAG_VERIFY", "NO");
      }
      ASSERT_NE(valueIn(form, field), "<none>") << page.program;
      for (const auto& n : names) {
        SCOPED_TRACE(std::string(page.program) + " " + scope + ": " + n.what);
        Response r = post(page.program, with(form, field, n.name));
        EXPECT_EQ(r.status, n.status) << r.body;
        EXPECT_NE(r.body.find(n.status == 404 ? (user ? "KVT7034" : "KVT7039") : "KVT7002"), std::string::npos)
            << r.body;
      }
    }
  }
  EXPECT_EQ(listing(users), usersBefore);
  EXPECT_EQ(listing(groups), groupsBefore);
}

}  // namespace
}  // namespace kvt_web_test
