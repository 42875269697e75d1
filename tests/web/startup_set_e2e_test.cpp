// End-to-end: the startup settings pages behind lighttpd (kvtcgsgt.exe shows a
// scope's programs, menu entries, environment and Internet variables; kvtcgsst.exe
// applies or saves them), signed on with the fake accounts (alice administrator;
// bob user, in staff and kvtuser). Each test reads a page, fills its form as a
// browser would (ticked boxes only) and checks the next page and the scope's
// "startup.kvt" and "envvars.kvt" on disk. The tests share the installed tree's
// userbase, so ctest runs them one at a time with the other tests of that tree; each
// starts without the files it writes and removes them at its end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/kvt_immutable_file.h"
#include "tests/support/kvt_ucs2_units.h"
#include "tests/web/web_forms.h"
#include "tests/web/web_page_test.h"
#include "tests/web/web_server.h"

namespace kvt_web_test {
namespace {

namespace fs = std::filesystem;

const char kStartupGet[] = "/tesquill/cgi-bin/kvtcgsgt.exe";
const char kStartupSet[] = "/tesquill/cgi-bin/kvtcgsst.exe";

// The form of a startup page as a browser posts it: formOf, less the check boxes
// and radio buttons that are not ticked.
Form browserForm(const std::string& page) {
  Form form = formOf(page, "kvtcgsst.exe");
  static const std::regex box(R"re(<input [^>]*type="(checkbox|radio)"[^>]*>)re", std::regex::icase);
  static const std::regex name(R"re(name="([^"]*)")re", std::regex::icase);
  static const std::regex value(R"re(value="([^"]*)")re", std::regex::icase);
  static const std::regex checked(R"re(\schecked)re", std::regex::icase);
  for (auto it = std::sregex_iterator(page.begin(), page.end(), box); it != std::sregex_iterator(); ++it) {
    const std::string tag = (*it)[0];
    std::smatch n, v;
    if (std::regex_search(tag, checked) || !std::regex_search(tag, n, name)) continue;
    const bool hasValue = std::regex_search(tag, v, value);
    for (auto f = form.begin(); f != form.end(); ++f) {
      if (f->first == n[1] && (!hasValue || f->second == v[1])) {
        form.erase(f);
        break;
      }
    }
  }
  return form;
}

// A file's text as the UCS-2 bytes a line of ASCII becomes (without the mark).
std::string line(const std::string& ascii) { return ucs2(ascii).substr(2); }

// How often needle stands in bytes.
size_t count(const std::string& bytes, const std::string& needle) {
  size_t n = 0;
  for (size_t at = bytes.find(needle); at != std::string::npos; at = bytes.find(needle, at + 1)) ++n;
  return n;
}

class StartupSetWebTest : public WebPageTest {
 protected:
  void removeScopeFiles() override {
    for (const char* name : {"envvars.kvt", "startup.kvt"}) fs::remove(userbase() + "/SysDef/" + std::string(name));
    for (const char* group : {"staff", "x"}) fs::remove_all(userbase() + "/groups/" + group);
    for (const char* user : {"alice", "bob", "nosuch"}) fs::remove_all(userbase() + "/users/" + user);
  }
  std::string folder(const std::string& scope, const std::string& object) const {
    if (scope == "SYSTEM") return userbase() + "/SysDef";
    return userbase() + (scope == "GROUP" ? "/groups/" : "/users/") + object;
  }
  std::string startup(const std::string& scope, const std::string& object) const {
    return folder(scope, object) + "/startup.kvt";
  }
  std::string envvars(const std::string& scope, const std::string& object) const {
    return folder(scope, object) + "/envvars.kvt";
  }
  // The startup page of a command type at a scope, as the account's browser shows it.
  std::string page(const Account& a, const std::string& client, const std::string& scope,
                   const std::string& object) {
    Response r = server_.post(kStartupGet, pageRequest(server_, a, client, scope, object), a.name, a.password);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body.find("KVT70"), std::string::npos) << r.body;
    return r.body;
  }
  Response submit(const Account& a, const Form& form) { return server_.post(kStartupSet, form, a.name, a.password); }
  // Bob's startup file holding text alone, and his RUN page as alice's browser shows it,
  // ready to save.
  Form userRunPageOf(const std::string& text) {
    removeScopeFiles();
    writeBytes(startup("USER", "bob"), ucs2(text));
    return with(browserForm(page(kAlice, "RUN", "USER", "bob")), "KVT_TAG_SUBMIT", "1");
  }
};

// A save of a page with one field changed, and the file it leaves.
struct OneFieldSave {
  const char* field;  // null: saved unchanged
  const char* value;
  std::string after;
};

struct ScopeCase {
  Account account;
  const char* scope;
  const char* object;
  const char* source;    // the SOURCE line the scope's file gets
  const char* aclEntry;  // an entry of the new file's access list
  const char* after;     // the title of the page after a save
};
const ScopeCase kScopes[] = {
    {kAlice, "SYSTEM", "SYSTEM", nullptr, "group:kvtadmin:", "Choose the scope"},
    {kAlice, "GROUP", "staff", "SOURCE ${KVT_ADMIN_SYSDEFAULTS}/startup.kvt", "group:staff:", "Choose the scope"},
    {kAlice, "USER", "bob", "SOURCE ${KVT_GROUP_PREFS}/startup.kvt", "user:bob:", "Choose the scope"},
    {kBob, "USER", "bob", "SOURCE ${KVT_GROUP_PREFS}/startup.kvt", "user:bob:", "Your settings"},
};

// Rows of every program kind added on the RUN page, saved, then changed and
// removed, at SYSTEM, a group and a user, and by a user at their own scope.
TEST_F(StartupSetWebTest, ProgramsAddedChangedAndRemovedAtEveryScope) {
  for (const ScopeCase& s : kScopes) {
    SCOPED_TRACE(std::string(s.account.name) + " " + s.scope);
    removeScopeFiles();
    const std::string file = startup(s.scope, s.object);
    Form form = browserForm(page(s.account, "RUN", s.scope, s.object));
    ASSERT_NE(valueIn(form, "KVT_SUB_5250*HOSTNAME_1"), "<none>");
    const std::pair<const char*, const char*> rows[] = {
        {"KVT_SUB_5250*HOSTNAME_1", "as400a"},    {"KVT_SUB_3270*HOSTNAME_1", "mainframe"},
        {"KVT_SUB_VT320*HOSTNAME_1", "unixbox"}, {"KVT_SUB_JVM*PROGRAM_1", "com.example.App"},
        {"KVT_SUB_JVM*PATH_1", "/opt/app.jar"},  {"KVT_SUB_RSH*HOSTNAME_1", "remote"},
        {"KVT_SUB_RSH*PROGRAM_1", "xclock"},     {"KVT_SUB_LPGM*PROGRAM_1", "xterm"},
        {"KVT_SUB_AV*URL_1", "http://applets/a.html"}, {"KVT_SUB_TL*URL_1", "http://intranet/"},
    };
    for (const auto& [name, value] : rows) form = with(form, name, value);
    Response saved = submit(s.account, with(form, "KVT_TAG_SUBMIT", "1"));
    EXPECT_NE(saved.body.find(std::string(s.after) + "</title>"), std::string::npos) << saved.body;
    std::string bytes = readBytes(file);
    for (const char* statement : {"RUN tl5250 as400a\r\n", "RUN tl3270 mainframe\r\n", "RUN tlterm -host unixbox\r\n",
                                  "RUN rsh remote xclock\r\n", "RUN rsh localhost xterm\r\n",
                                  "RUN appletviewer http://applets/a.html\r\n", "RUN loadb webnav http://intranet/\r\n",
                                  "RUN java -classpath /opt/app.jar"}) {
      EXPECT_NE(bytes.find(line(statement)), std::string::npos) << statement;
    }
    // The blank rows a browser posts with their lists' defaults add nothing.
    EXPECT_EQ(count(bytes, line("\nRUN ")), 8u);
    if (s.source != nullptr) {
      EXPECT_NE(bytes.find(line(std::string(s.source) + "\r\n")), std::string::npos);
      // The system file the scope's file sources, made from the shipped one.
      const std::string system = readBytes(startup("SYSTEM", ""));
      EXPECT_NE(system.find(line("SOURCE ${KVT_PROD_SYSDEFAULTS}/startup.kvt\r\n")), std::string::npos);
      EXPECT_NE(aclOf(startup("SYSTEM", "")).find("group:kvtadmin:"), std::string::npos);
    }
    EXPECT_NE(aclOf(file).find(s.aclEntry), std::string::npos) << aclOf(file);
    // envvars.kvt of the scope is written with it, with the same owner.
    EXPECT_EQ(readBytes(envvars(s.scope, s.object)).substr(0, 2), "\xFE\xFF");
    EXPECT_NE(aclOf(envvars(s.scope, s.object)).find(s.aclEntry), std::string::npos);

    // The page shows what was saved; each kind's row is changed or removed.
    form = browserForm(page(s.account, "RUN", s.scope, s.object));
    EXPECT_EQ(valueIn(form, "KVT_SUB_5250*HOSTNAME_1"), "as400a");
    EXPECT_EQ(valueIn(form, "KVT_SUB_5250*HOSTNAME_2"), "") << "the blank row after it";
    const struct {
      const char* field;  // changed to value, or its row removed when value is null
      const char* value;
      const char* before;
      const char* after;
    } edits[] = {
        {"KVT_SUB_5250*HOSTNAME_1", "as400b", "tl5250 as400a", "RUN tl5250 as400b\r\n"},
        {"KVT_SUB_3270*REMOVE_1", nullptr, "tl3270", nullptr},
        {"KVT_SUB_VT320*HOSTNAME_1", "vmsbox", "unixbox", "RUN tlterm -host vmsbox\r\n"},
        {"KVT_SUB_JVM*REMOVE_1", nullptr, "java", nullptr},
        {"KVT_SUB_RSH*PROGRAM_1", "xeyes", "xclock", "RUN rsh remote xeyes\r\n"},
        {"KVT_SUB_LPGM*REMOVE_1", nullptr, "xterm", nullptr},
        {"KVT_SUB_AV*URL_1", "http://applets/b.html", "a.html", "RUN appletviewer http://applets/b.html\r\n"},
        {"KVT_SUB_TL*REMOVE_1", nullptr, "webnav", nullptr},
    };
    for (const auto& e : edits) form = with(form, e.field, e.value ? e.value : "YES");
    saved = submit(s.account, with(form, "KVT_TAG_SUBMIT", "1"));
    EXPECT_NE(saved.body.find(std::string(s.after) + "</title>"), std::string::npos) << saved.body;
    bytes = readBytes(file);
    for (const auto& e : edits) {
      EXPECT_EQ(bytes.find(line(e.before)), std::string::npos) << e.field;
      if (e.after) {
        EXPECT_NE(bytes.find(line(e.after)), std::string::npos) << e.field;
      }
    }
    EXPECT_EQ(count(bytes, line("\nRUN ")), 4u);
  }
}

// Menu entries, environment variables and Internet variables, each saved at one
// scope and read back from the files they belong to.
TEST_F(StartupSetWebTest, MenuEnvironmentAndInternetPagesSave) {
  Form form = browserForm(page(kAlice, "MENUITEM", "GROUP", "staff"));
  form = with(form, "KVT_SUB_LPGM*PROGRAM_1", "xcalc");
  form = with(form, "KVT_SUB_LPGM*MENULABEL_1", "Calculator");
  form = with(form, "KVT_SUB_GEN*KVT_LOCK", "DISABLE");
  submit(kAlice, with(form, "KVT_TAG_SUBMIT", "1"));
  std::string bytes = readBytes(startup("GROUP", "staff"));
  EXPECT_NE(bytes.find(line("MENUITEM \"Calculator\" rsh localhost xcalc")), std::string::npos);
  EXPECT_NE(bytes.find(line("SET KVT_LOCK NO\r\n")), std::string::npos);

  form = browserForm(page(kBob, "SET", "USER", "bob"));
  form = with(form, "KVT_SUB_ENV*NAME_1", "EDITOR");
  form = with(form, "KVT_SUB_ENV*SETTING_1", "vi");
  form = with(form, "KVT_SUB_ENV*NAME_2", "LC_TIME");  // a variable of envvars.kvt
  form = with(form, "KVT_SUB_ENV*SETTING_2", "FR_FR");
  form = with(form, "KVT_SUB_ENV*NAME_3", "GROUP");    // one of bob's groups
  form = with(form, "KVT_SUB_ENV*SETTING_3", "staff");
  Response saved = submit(kBob, with(form, "KVT_TAG_SUBMIT", "1"));
  EXPECT_NE(saved.body.find("Your settings</title>"), std::string::npos) << saved.body;
  EXPECT_NE(readBytes(startup("USER", "bob")).find(line("SET EDITOR vi\r\n")), std::string::npos);
  const std::string env = readBytes(envvars("USER", "bob"));
  EXPECT_NE(env.find(line("SET LC_TIME FR_FR\r\n")), std::string::npos);
  EXPECT_NE(env.find(line("SET GROUP staff\r\n")), std::string::npos);

  // Internet variables save at once (the page has no Apply); a second save of the
  // same scope keeps the first one's variables.
  form = browserForm(page(kAlice, "INET", "USER", "bob"));
  form = with(form, "KVT_INET_FULL_NAME", "Bob <User>");
  form = with(form, "KVT_INET_HTTP_PROXY", "proxy:8080");
  saved = submit(kAlice, form);
  EXPECT_NE(saved.body.find("Choose the scope</title>"), std::string::npos) << saved.body;
  bytes = readBytes(startup("USER", "bob"));
  EXPECT_NE(bytes.find(line("SET HTTP_PROXY proxy:8080\r\n")), std::string::npos);
  EXPECT_NE(bytes.find(line("Bob <User>")), std::string::npos);
  EXPECT_NE(bytes.find(line("SET EDITOR vi\r\n")), std::string::npos);
  const std::string shown = page(kAlice, "INET", "USER", "bob");
  EXPECT_NE(shown.find("value=\"Bob &lt;User&gt;\""), std::string::npos) << shown;
}

// Apply shows the page again with the changes and writes nothing.
TEST_F(StartupSetWebTest, ApplyWritesNothing) {
  writeBytes(startup("USER", "bob"), ucs2("RUN tl5250 stored\r\n"));
  const FileState startupBefore = stateOf(startup("USER", "bob"));
  const FileState envBefore = stateOf(envvars("USER", "bob"));
  const FileState systemBefore = stateOf(startup("SYSTEM", ""));
  Form form = browserForm(page(kAlice, "RUN", "USER", "bob"));
  form = with(form, "KVT_SUB_5250*HOSTNAME_1", "changed");
  form = with(form, "KVT_SUB_3270*HOSTNAME_1", "added");
  Response applied = submit(kAlice, with(form, "KVT_TAG_SUBMIT", "2"));
  EXPECT_EQ(applied.status, 200);
  Form again = browserForm(applied.body);
  EXPECT_EQ(valueIn(again, "KVT_SUB_5250*HOSTNAME_1"), "changed") << applied.body;
  EXPECT_EQ(valueIn(again, "KVT_SUB_3270*HOSTNAME_1"), "added");
  EXPECT_TRUE(stateOf(startup("USER", "bob")) == startupBefore);
  EXPECT_TRUE(stateOf(envvars("USER", "bob")) == envBefore);
  EXPECT_TRUE(stateOf(startup("SYSTEM", "")) == systemBefore) << "not even the system file is made";
  // The applied page saves as it stands.
  submit(kAlice, with(again, "KVT_TAG_SUBMIT", "1"));
  EXPECT_NE(readBytes(startup("USER", "bob")).find(line("RUN tl3270 added\r\n")), std::string::npos);
}

// What is refused, on the page and on the files.
TEST_F(StartupSetWebTest, RefusalsChangeNoFile) {
  writeBytes(startup("USER", "bob"), ucs2("RUN tl5250 stored\r\n"));
  writeBytes(envvars("USER", "bob"), ucs2("SET LANG EN_US\r\n"));
  const Form run = browserForm(page(kAlice, "RUN", "USER", "bob"));
  const Form set = browserForm(page(kAlice, "SET", "USER", "bob"));
  const Form bobsOwn = browserForm(page(kBob, "RUN", "USER", "bob"));
  auto saving = [](Form f) { return with(f, "KVT_TAG_SUBMIT", "1"); };
  const RefusedRequest cases[] = {
      {"a line feed in a field", kAlice, saving(with(run, "KVT_SUB_5250*HOSTNAME_1", "h\nRUN evil")),
       "KVT_SUB_5250*HOSTNAME_1"},
      {"a NUL in a field", kAlice, saving(with(run, "KVT_SUB_3270*HOSTNAME_1", std::string("h\0x", 3))),
       "KVT_SUB_3270*HOSTNAME_1"},
      {"a carriage return in a variable", kAlice,
       saving(with(with(set, "KVT_SUB_ENV*NAME_1", "A"), "KVT_SUB_ENV*SETTING_1", "1\r2")),
       "The field <strong>Value (row 1)</strong> cannot take"},
      {"a name that is not a name", kAlice,
       saving(with(with(set, "KVT_SUB_ENV*NAME_1", "A B"), "KVT_SUB_ENV*SETTING_1", "1")),
       "\"A B\" is not a variable name"},
      {"a group bob is not in", kAlice,
       saving(with(with(set, "KVT_SUB_ENV*NAME_1", "GROUP"), "KVT_SUB_ENV*SETTING_1", "kvtadmin")),
       "KVT_SUB_ENV*SETTING_1", 400},
      {"a group path", kAlice, saving(with(with(set, "KVT_SUB_ENV*NAME_1", "GROUP"), "KVT_SUB_ENV*SETTING_1", "../x")),
       "KVT_SUB_ENV*SETTING_1", 400},
      {"a row field without its number", kAlice, saving(with(run, "KVT_SUB_5250*HOSTNAME", "h")),
       "KVT_SUB_5250*HOSTNAME", 400},
      {"a user saving the system", kBob,
       saving(with(with(bobsOwn, "KVT_TAG_SCOPE", "SYSTEM"), "KVT_SUB_5250*HOSTNAME_1", "h")), "KVT7020"},
      {"a user saving another user", kBob,
       saving(with(with(bobsOwn, "KVT_TAG_USER", "alice"), "KVT_SUB_5250*HOSTNAME_1", "h")),
       "KVT7020"},
      {"an unknown user", kAlice, saving(with(run, "KVT_TAG_USER", "nosuch")), "KVT7034"},
  };
  const FileState startupBefore = stateOf(startup("USER", "bob"));
  const FileState envBefore = stateOf(envvars("USER", "bob"));
  for (const RefusedRequest& c : cases) {
    Response r = submit(c.account, c.form);
    EXPECT_EQ(r.status, c.status != 0 ? c.status : refusalStatus(c.message)) << c.what;
    EXPECT_NE(r.body.find(c.message), std::string::npos) << c.what << "\n" << r.body;
    EXPECT_TRUE(stateOf(startup("USER", "bob")) == startupBefore) << c.what;
    EXPECT_TRUE(stateOf(envvars("USER", "bob")) == envBefore) << c.what;
  }
  EXPECT_FALSE(fs::exists(startup("SYSTEM", "")));
  EXPECT_FALSE(fs::exists(userbase() + "/users/nosuch"));
  EXPECT_FALSE(fs::exists(userbase() + "/users/alice"));
}

// The body a client posts that escapes every "*" of the field names ("%2A"), as
// application/x-www-form-urlencoded allows.
std::string escapedNames(const Form& form) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string body;
  for (const auto& [name, value] : form) {
    if (!body.empty()) body += '&';
    for (char c : name) body += c == '*' ? std::string("%2A") : std::string(1, c);
    body += '=';
    for (unsigned char c : value) {
      if (std::isalnum(c)) {
        body += static_cast<char>(c);
      } else {
        body += '%';
        body += kHex[c >> 4];
        body += kHex[c & 15];
      }
    }
  }
  return body;
}

// What an administrator edited by hand and what the pages wrote read back as they
// were saved: a variable under a name the rule would refuse, an Internet variable
// left empty, a Java size typed without choosing its unit; a client that escapes
// the field names saves like a browser; a new name that is no name brings the page
// back as typed and writes nothing.
TEST_F(StartupSetWebTest, HandEditedAndSavedValuesReadBackAsTheyWere) {
  writeBytes(startup("USER", "bob"),
             ucs2("VERSION R3M0\r\nSOURCE ${KVT_GROUP_PREFS}/startup.kvt\r\nSET MY-VAR 1\r\n"));
  Form set = browserForm(page(kAlice, "SET", "USER", "bob"));
  EXPECT_EQ(valueIn(set, "KVT_SUB_ENV*NAME_1"), "MY-VAR");
  Response saved = submit(kAlice, with(set, "KVT_TAG_SUBMIT", "1"));
  EXPECT_EQ(saved.body.find("KVT70"), std::string::npos) << saved.body;
  EXPECT_NE(readBytes(startup("USER", "bob")).find(line("SET MY-VAR 1\r\n")), std::string::npos);

  set = with(with(browserForm(page(kAlice, "SET", "USER", "bob")), "KVT_SUB_ENV*NAME_2", "EDITOR"),
             "KVT_SUB_ENV*SETTING_2", "vi");
  saved = server_.postBody(kStartupSet, escapedNames(with(set, "KVT_TAG_SUBMIT", "1")), kAlice.name, kAlice.password);
  EXPECT_EQ(saved.body.find("KVT70"), std::string::npos) << saved.body;
  std::string bytes = readBytes(startup("USER", "bob"));
  EXPECT_NE(bytes.find(line("SET MY-VAR 1\r\nSET EDITOR vi\r\n")), std::string::npos);

  const FileState before = stateOf(startup("USER", "bob"));
  set = with(with(browserForm(page(kAlice, "SET", "USER", "bob")), "KVT_SUB_ENV*NAME_3", "1BAD-NAME"),
             "KVT_SUB_ENV*SETTING_3", "x");
  Response again = submit(kAlice, with(set, "KVT_TAG_SUBMIT", "1"));
  EXPECT_NE(again.body.find("\"1BAD-NAME\" is not a variable name"), std::string::npos) << again.body;
  const Form shown = browserForm(again.body);
  EXPECT_EQ(valueIn(shown, "KVT_SUB_ENV*NAME_3"), "1BAD-NAME");
  EXPECT_EQ(valueIn(shown, "KVT_SUB_ENV*NAME_2"), "EDITOR");
  EXPECT_TRUE(stateOf(startup("USER", "bob")) == before);

  Form run = with(browserForm(page(kAlice, "RUN", "USER", "bob")), "KVT_SUB_JVM*PROGRAM_1", "App");
  run = with(with(run, "KVT_SUB_JVM*PATH_1", "/a.jar"), "KVT_SUB_JVM*MX_1", "64");
  saved = submit(kAlice, with(run, "KVT_TAG_SUBMIT", "1"));
  EXPECT_EQ(saved.body.find("KVT70"), std::string::npos) << saved.body;
  EXPECT_NE(readBytes(startup("USER", "bob")).find(line("-mx64m")), std::string::npos);

  // A name in other languages: the page goes out in WINDOWS-1252, so the browser
  // sends the characters it lacks as references; the UCS-2 file holds them all,
  // and the page shows them again. One beyond UCS-2 is refused.
  const std::string typed = "J\xFCrgen M\xFCller &#321;\xF3" "d&#378; &#26085;&#26412;";
  saved = submit(kAlice, with(browserForm(page(kAlice, "INET", "USER", "bob")), "KVT_INET_FULL_NAME", typed));
  EXPECT_EQ(saved.body.find("KVT70"), std::string::npos) << saved.body;
  const std::string name = ucs2(u"J\u00FCrgen M\u00FCller \u0141\u00F3d\u017A \u65E5\u672C").substr(2);
  EXPECT_NE(readBytes(startup("USER", "bob")).find(name), std::string::npos);
  EXPECT_EQ(valueIn(browserForm(page(kAlice, "INET", "USER", "bob")), "KVT_INET_FULL_NAME"), typed);
  const FileState named = stateOf(startup("USER", "bob"));
  Response refused =
      submit(kAlice, with(browserForm(page(kAlice, "INET", "USER", "bob")), "KVT_INET_FULL_NAME", "&#128512;"));
  EXPECT_NE(refused.body.find("Nothing was saved.</strong> The character &#128512; (U+1F600)"), std::string::npos)
      << refused.body;
  EXPECT_EQ(valueIn(browserForm(refused.body), "KVT_INET_FULL_NAME"), "&#128512;");
  EXPECT_TRUE(stateOf(startup("USER", "bob")) == named);

  // A system file that sources nothing holds NO for an Internet variable left
  // empty; the page shows it empty, and saving the page keeps the NO.
  writeBytes(startup("SYSTEM", ""), ucs2("VERSION R3M0\r\nSET HTTP_PROXY NO\r\nSET FTP_PROXY ftp:21\r\n"));
  const Form inet = browserForm(page(kAlice, "INET", "SYSTEM", "SYSTEM"));
  EXPECT_EQ(valueIn(inet, "KVT_INET_HTTP_PROXY"), "");
  EXPECT_EQ(valueIn(inet, "KVT_INET_FTP_PROXY"), "ftp:21");
  saved = submit(kAlice, inet);
  EXPECT_EQ(saved.body.find("KVT70"), std::string::npos) << saved.body;
  bytes = readBytes(startup("SYSTEM", ""));
  EXPECT_NE(bytes.find(line("SET HTTP_PROXY NO\r\n")), std::string::npos);
  EXPECT_NE(bytes.find(line("SET FTP_PROXY ftp:21\r\n")), std::string::npos);
  EXPECT_EQ(valueIn(browserForm(page(kAlice, "INET", "SYSTEM", "SYSTEM")), "KVT_INET_HTTP_PROXY"), "");
}

// A save whose startup.kvt cannot be opened for writing (the file system refuses it)
// leaves envvars.kvt as it was too; once it is free, two saves in a row keep both
// changes.
TEST_F(StartupSetWebTest, HalfFailedSaveLeavesBothFilesAndSavesInARowKeepBoth) {
  writeBytes(startup("GROUP", "staff"), ucs2("RUN tl5250 stored\r\n"));
  writeBytes(envvars("GROUP", "staff"), ucs2("SET LC_TIME EN_US\r\n"));
  Form form = browserForm(page(kAlice, "SET", "GROUP", "staff"));
  form = with(form, "KVT_SUB_ENV*NAME_1", "LC_TIME");
  form = with(form, "KVT_SUB_ENV*SETTING_1", "DE_DE");
  form = with(with(form, "KVT_SUB_ENV*NAME_2", "EDITOR"), "KVT_SUB_ENV*SETTING_2", "vi");
  form = with(form, "KVT_TAG_SUBMIT", "1");
  const FileState startupBefore = stateOf(startup("GROUP", "staff"));
  const FileState envBefore = stateOf(envvars("GROUP", "staff"));
  {
    kvt::test::ImmutableFile unwritable(startup("GROUP", "staff"));
    ASSERT_TRUE(unwritable.set());
    Response refused = submit(kAlice, form);
    unwritable.release();
    EXPECT_NE(refused.body.find("KVT7026"), std::string::npos) << refused.body;
  }
  EXPECT_TRUE(stateOf(startup("GROUP", "staff")) == startupBefore);
  EXPECT_TRUE(stateOf(envvars("GROUP", "staff")) == envBefore);

  submit(kAlice, form);
  Form run = browserForm(page(kAlice, "RUN", "GROUP", "staff"));
  submit(kAlice, with(with(run, "KVT_SUB_3270*HOSTNAME_1", "mainframe"), "KVT_TAG_SUBMIT", "1"));
  const std::string bytes = readBytes(startup("GROUP", "staff"));
  EXPECT_NE(bytes.find(line("SET EDITOR vi\r\n")), std::string::npos);
  EXPECT_NE(bytes.find(line("RUN tl5250 stored\r\n")), std::string::npos);
  EXPECT_NE(bytes.find(line("RUN tl3270 mainframe\r\n")), std::string::npos);
  EXPECT_NE(readBytes(envvars("GROUP", "staff")).find(line("SET LC_TIME DE_DE\r\n")), std::string::npos);
}

// A stored file with statements the pages show in a form of their own (the older
// browser form, which reads into a browser row and is written back in the current
// form; one with only its window size; one with nothing a row shows; a menu entry
// with an empty label and nothing else, which shows its written label; the same
// plain emulator twice, one box on the page) and with lines no page has a row for: a
// save from any page, unchanged or with another row changed, keeps every one of them.
TEST_F(StartupSetWebTest, StatementsSurviveSavesOfEveryPage) {
  const std::string stored =
      "VERSION R3M0\r\n"
      "RUN loadb tlb -private -url http://old/ -geometry 640x480\r\n"
      "MENUITEM \"Old web\" loadb tlb -url http://menu/\r\n"
      "RUN loadb tlb somehost\r\n"
      "RUN loadb tlb -geometry 800x600 home.html\r\n"
      "RUN tl5250 as400a\r\n"
      "RUN tl5250\r\n"
      "RUN tl5250\r\n"
      "MENUITEM \"Clock\" rsh localhost xclock\r\n"
      "MENUITEM \"\" tl5250\r\n"
      "# kept by hand\r\n"
      "FROB one two\r\n"
      "RUN mwm -multiscreen\r\n"
      "MENUITEM no label xterm\r\n"
      "RUN xhost +remote\r\n";
  // What the file must hold after any save: the browser statements in the form the
  // model writes, the others as they were.
  const char* const kept[] = {
      "RUN loadb webnav -geometry 640x480 -install http://old/\r\n",
      "MENUITEM \"Old web\" loadb webnav http://menu/\r\n",
      "RUN loadb webnav\r\n",
      "RUN loadb webnav -geometry 800x600\r\n",
      "MENUITEM \"5250\" tl5250\r\n",
      "# kept by hand\r\n",
      "FROB one two\r\n",
      "RUN mwm -multiscreen\r\n",
      "MENUITEM no label xterm\r\n",
      "RUN xhost +remote\r\n",
  };
  const struct {
    const char* client;
    const char* field;  // changed to value before the save; null: saved unchanged
    const char* value;
    const char* written;  // what the change writes
  } saves[] = {
      {"RUN", nullptr, nullptr, "RUN tl5250 as400a\r\n"},
      {"RUN", "KVT_SUB_5250*HOSTNAME_1", "as400b", "RUN tl5250 as400b\r\n"},
      {"MENUITEM", nullptr, nullptr, "MENUITEM \"Clock\" rsh localhost xclock\r\n"},
      {"MENUITEM", "KVT_SUB_LPGM*PROGRAM_1", "xeyes", "MENUITEM \"Clock\" rsh localhost xeyes\r\n"},
      {"SET", "KVT_SUB_ENV*NAME_1", "EDITOR", "SET EDITOR vi\r\n"},
      {"INET", "KVT_INET_HTTP_PROXY", "proxy:8080", "SET HTTP_PROXY proxy:8080\r\n"},
  };
  for (const auto& s : saves) {
    SCOPED_TRACE(std::string(s.client) + " " + (s.field ? s.field : "unchanged"));
    removeScopeFiles();
    writeBytes(startup("USER", "bob"), ucs2(stored));
    Form form = browserForm(page(kAlice, s.client, "USER", "bob"));
    if (std::string(s.client) == "RUN") {
      // The older browser statement is the page's browser row.
      EXPECT_EQ(valueIn(form, "KVT_SUB_TL*URL_1"), "http://old/");
      EXPECT_EQ(valueIn(form, "KVT_SUB_TL*INSTALL_1"), "YES");
      EXPECT_EQ(valueIn(form, "KVT_SUB_TL*WW_1"), "640");
      // One that shows nothing a row would is the plain browser's box.
      EXPECT_EQ(valueIn(form, "KVT_SUB_TL*PLAIN"), "YES");
      // The plain emulator is its box; no empty row stands for the second one.
      EXPECT_EQ(valueIn(form, "KVT_SUB_5250*PLAIN"), "YES");
      EXPECT_EQ(valueIn(form, "KVT_SUB_5250*HOSTNAME_2"), "");
      EXPECT_EQ(valueIn(form, "KVT_SUB_5250*HOSTNAME_3"), "<none>");
    } else if (std::string(s.client) == "MENUITEM") {
      EXPECT_EQ(valueIn(form, "KVT_SUB_TL*MENULABEL_1"), "Old web");
      EXPECT_EQ(valueIn(form, "KVT_SUB_TL*URL_1"), "http://menu/");
      // An entry with an empty label and nothing else shows the label it is written with.
      EXPECT_EQ(valueIn(form, "KVT_SUB_5250*MENULABEL_1"), "5250");
    }
    if (s.field != nullptr) form = with(form, s.field, s.value);
    if (std::string(s.client) == "SET") form = with(form, "KVT_SUB_ENV*SETTING_1", "vi");
    if (std::string(s.client) != "INET") form = with(form, "KVT_TAG_SUBMIT", "1");
    Response saved = submit(kAlice, form);
    EXPECT_NE(saved.body.find("Choose the scope</title>"), std::string::npos) << saved.body;
    const std::string bytes = readBytes(startup("USER", "bob"));
    for (const char* statement : kept) {
      EXPECT_EQ(count(bytes, line(statement)), 1u) << statement;
    }
    EXPECT_NE(bytes.find(line(s.written)), std::string::npos) << s.written;
    EXPECT_EQ(count(bytes, line("RUN tl5250\r\n")), 2u);
    EXPECT_EQ(bytes.find(line("tlb")), std::string::npos);
  }
}

// Hand-edited files of a user: comments above statements, blank lines, statements
// the pages do not know, values written otherwise than the pages would write them.
const char kHandStartup[] =
    "VERSION R3M0\r\n"
    "SOURCE ${KVT_GROUP_PREFS}/startup.kvt\r\n"
    "\r\n"
    "# the proxy of the branch office\r\n"
    "SET HTTP_PROXY proxy.branch:8080\r\n"
    "! greets the user\r\n"
    "SET GREETING hello world\r\n"
    "SET EDITOR vi\r\n"
    "FROB one two\r\n"
    "\r\n"
    "# the branch's host\r\n"
    "RUN tl5250   as400a\r\n"
    "# the clock\r\n"
    "MENUITEM \"Clock\" rsh localhost xclock\r\n";
const char kHandEnvVars[] =
    "# the branch speaks German\r\n"
    "VERSION R3M0\r\n"
    "SET LANG DE_DE\r\n"
    "\r\n"
    "! dates as in France\r\n"
    "SET LC_TIME FR_FR\r\n"
    "FROB three\r\n"
    "SOURCE ${KVT_GROUP_PREFS}/envvars.kvt\r\n";

const char kLangGet[] = "/tesquill/cgi-bin/kvtcglgt.exe";
const char kLangSet[] = "/tesquill/cgi-bin/kvtcglst.exe";

// A page of the user's settings saved unchanged, or with one field changed: only a
// file whose statements change is written, and only the changed line in it, in the
// file's own line ends (CR LF or LF) and UCS-2 form (big-endian with the mark, or
// little-endian with or without it).
TEST_F(StartupSetWebTest, SavesKeepHandEditedFilesAndRewriteOnlyChangedLines) {
  auto replaced = [](std::string text, const std::string& from, const std::string& to) {
    return text.replace(text.find(from), from.size(), to);
  };
  const std::string startupText = kHandStartup, envText = kHandEnvVars;
  const struct {
    const char* client;  // "LANG": the language page
    const char* field;   // changed to value before the save; null: saved unchanged
    const char* value;
    std::string startupAfter;
    std::string envAfter;
  } saves[] = {
      {"RUN", nullptr, nullptr, startupText, envText},
      {"MENUITEM", nullptr, nullptr, startupText, envText},
      {"SET", nullptr, nullptr, startupText, envText},
      {"INET", nullptr, nullptr, startupText, envText},
      {"LANG", nullptr, nullptr, startupText, envText},
      {"RUN", "KVT_SUB_5250*HOSTNAME_1", "as400b",
       replaced(startupText, "RUN tl5250   as400a", "RUN tl5250 as400b"), envText},
      {"MENUITEM", "KVT_SUB_LPGM*PROGRAM_1", "xeyes",
       replaced(startupText, "rsh localhost xclock", "rsh localhost xeyes"), envText},
      {"SET", "KVT_SUB_ENV*SETTING_2", "emacs", replaced(startupText, "SET EDITOR vi", "SET EDITOR emacs"), envText},
      // A new variable goes after the one before it.
      {"SET", "KVT_SUB_ENV*NAME_3", "PAGER",
       replaced(startupText, "SET EDITOR vi\r\n", "SET EDITOR vi\r\nSET PAGER more\r\n"), envText},
      {"INET", "KVT_INET_HTTP_PROXY", "proxy.main:80",
       replaced(startupText, "proxy.branch:8080", "proxy.main:80"), envText},
      {"LANG", "KVT_TAG_LANG", "JA_JP", startupText, replaced(envText, "LANG DE_DE", "LANG JA_JP")},
  };
  const struct {
    const char* what;
    bool lf;
    const char* mark;
    bool bigEndian;
  } forms[] = {{"CR LF, big-endian with the mark", false, "\xFE\xFF", true},
               {"LF, little-endian with the mark", true, "\xFF\xFE", false},
               {"LF, little-endian without the mark", true, "", false}};
  for (const auto& f : forms)
  for (const auto& s : saves) {
    const std::string client = s.client;
    SCOPED_TRACE(std::string(f.what) + ": " + client + " " + (s.field ? s.field : "unchanged"));
    // The text as the file holds it.
    auto ucs2 = [&f](std::string text) {
      if (f.lf) {
        for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at)) text.erase(at, 1);
      }
      return f.mark + kvt::test::ucs2Units(std::u16string(text.begin(), text.end()), f.bigEndian);
    };
    removeScopeFiles();
    writeBytes(startup("USER", "bob"), ucs2(startupText));
    writeBytes(envvars("USER", "bob"), ucs2(envText));
    const FileState startupBefore = stateOf(startup("USER", "bob"));
    const FileState envBefore = stateOf(envvars("USER", "bob"));
    Form form;
    if (client == "LANG") {
      Response shown = server_.post(kLangGet, pageRequest(server_, kAlice, "LANG", "USER", "bob"), kAlice.name,
                                    kAlice.password);
      form = formOf(shown.body, "kvtcglst.exe");
    } else {
      form = browserForm(page(kAlice, s.client, "USER", "bob"));
      if (client != "INET") form = with(form, "KVT_TAG_SUBMIT", "1");
    }
    ASSERT_FALSE(form.empty());
    if (s.field != nullptr) form = with(form, s.field, s.value);
    if (s.field != nullptr && std::string(s.field) == "KVT_SUB_ENV*NAME_3") {
      form = with(form, "KVT_SUB_ENV*SETTING_3", "more");
    }
    Response saved = client == "LANG" ? server_.post(kLangSet, form, kAlice.name, kAlice.password) : submit(kAlice, form);
    EXPECT_EQ(titleOf(saved.body), "Choose the scope") << saved.body;
    EXPECT_EQ(readBytes(startup("USER", "bob")), ucs2(s.startupAfter));
    EXPECT_EQ(readBytes(envvars("USER", "bob")), ucs2(s.envAfter));
    // A file whose statements do not change is not even rewritten.
    if (s.startupAfter == startupText) {
      EXPECT_EQ(stateOf(startup("USER", "bob")), startupBefore);
    }
    if (s.envAfter == envText) {
      EXPECT_EQ(stateOf(envvars("USER", "bob")), envBefore);
    }
  }
}

// The system's programs with switch values that the rows' lists do not offer: each
// list shows the stored value selected (the Parameters field holds none of them), an
// untouched save leaves the file byte for byte, and a choice in a list replaces the
// switch of that name, however often and wherever it stood, so no switch is written
// twice.
TEST_F(StartupSetWebTest, ListChoiceReplacesTheStoredSwitch) {
  const struct {
    const char* stored;  // a RUN line of the system's file
    const char* list;    // the row's list
    const char* shown;   // what the list shows selected
    const char* chosen;  // the choice then made in it
    const char* written;
  } rows[] = {
      {"RUN tl5250 hosta -title \"My title\" -image weird", "KVT_SUB_5250*IMAGE_1", "weird", "ENABLE",
       "RUN tl5250 hosta -title \"My title\" -image enable"},
      {"RUN tl5250 hostb -image enable -image weird", "KVT_SUB_5250*IMAGE_2", "-image enable -image weird", "DISABLE",
       "RUN tl5250 hostb -image disable"},
      {"RUN tl5250 hostc -wide maybe", "KVT_SUB_5250*WIDE_3", "maybe", "ENABLE", "RUN tl5250 hostc -wide enable"},
      {"RUN tl3270 hostd -cols 100 -rows 50", "KVT_SUB_3270*SIZE_1", "-cols 100 -rows 50", "X24X80",
       "RUN tl3270 hostd -cols 80 -rows 24"},
      {"RUN tl3270 hoste -cols 132", "KVT_SUB_3270*SIZE_2", "-cols 132", "X27X132",
       "RUN tl3270 hoste -cols 132 -rows 27"},
      {"RUN tl3270 hostf -cols 80 -rows 24 -cols 100 -rows 50", "KVT_SUB_3270*SIZE_3",
       "-cols 80 -rows 24 -cols 100 -rows 50", "X32X80", "RUN tl3270 hostf -cols 80 -rows 32"},
      {"RUN tl3270 hostg -graphics -nographics", "KVT_SUB_3270*GRAPHICS_4", "-graphics -nographics", "DISABLE",
       "RUN tl3270 hostg -nographics"},
  };
  const std::string head = "VERSION R3M0\r\nSOURCE ${KVT_PROD_SYSDEFAULTS}/startup.kvt\r\n";
  std::string text = head, changed = head;
  for (const auto& r : rows) {
    text += std::string(r.stored) + "\r\n";
    changed += std::string(r.written) + "\r\n";
  }
  const std::string file = startup("SYSTEM", "");
  writeBytes(file, ucs2(text));
  const std::string shown = page(kAlice, "RUN", "SYSTEM", "");
  Form form = browserForm(shown);
  for (const auto& r : rows) {
    EXPECT_EQ(valueIn(form, r.list), r.shown) << r.stored;
    const std::string row = std::string(r.list).substr(std::string(r.list).rfind('_'));
    const std::string kind = std::string(r.list).substr(0, std::string(r.list).find('*'));
    EXPECT_EQ(valueIn(form, kind + "*PARMS" + row), "") << r.stored;
  }
  EXPECT_NE(shown.find("<OPTION SELECTED VALUE=\"-cols 100 -rows 50\">-cols 100 -rows 50"), std::string::npos)
      << shown;

  const FileState before = stateOf(file);
  Response saved = submit(kAlice, with(form, "KVT_TAG_SUBMIT", "1"));
  EXPECT_EQ(titleOf(saved.body), "Choose the scope") << saved.body;
  EXPECT_TRUE(stateOf(file) == before) << readBytes(file);

  for (const auto& r : rows) form = with(form, r.list, r.chosen);
  saved = submit(kAlice, with(form, "KVT_TAG_SUBMIT", "1"));
  EXPECT_EQ(titleOf(saved.body), "Choose the scope") << saved.body;
  EXPECT_EQ(readBytes(file), ucs2(changed));
  // Read again, the lists show the choices made.
  form = browserForm(page(kAlice, "RUN", "SYSTEM", ""));
  for (const auto& r : rows) EXPECT_EQ(valueIn(form, r.list), r.chosen) << r.written;
}

// A save that changes nothing writes nothing, not even a file the scope lacks: the
// language, programs, menu, environment and Internet pages of the system, a group and a
// user (and a user's own pages), saved as shown over a tree without their files, leave
// it without them. The system's missing "startup.kvt" shows the shipped variables, and
// such a save would pin them at the system scope. (The system's "envvars.kvt", which
// every one of these pages makes when it is missing, holding the version alone, is
// there before and stays as it is.)
TEST_F(StartupSetWebTest, UntouchedSaveMakesNoFile) {
  const struct {
    Account account;
    const char* scope;
    const char* object;
  } scopes[] = {{kAlice, "SYSTEM", ""}, {kAlice, "GROUP", "staff"}, {kAlice, "USER", "bob"}, {kBob, "USER", "bob"}};
  for (const auto& s : scopes) {
    for (const char* client : {"LANG", "RUN", "MENUITEM", "SET", "INET"}) {
      const std::string c = client;
      if (std::string(s.account.name) == "bob" && (c == "RUN" || c == "MENUITEM")) continue;  // no such page
      SCOPED_TRACE(std::string(s.account.name) + " " + s.scope + " " + c);
      removeScopeFiles();
      const std::string systemEnv = envvars("SYSTEM", "");
      writeBytes(systemEnv, ucs2("VERSION R3M0\r\n"));
      const FileState systemEnvBefore = stateOf(systemEnv);
      Form form;
      if (c == "LANG") {
        Response r = server_.post(kLangGet, pageRequest(server_, s.account, "LANG", s.scope, s.object), s.account.name,
                                  s.account.password);
        form = formOf(r.body, "kvtcglst.exe");
      } else {
        form = browserForm(page(s.account, client, s.scope, s.object));
        if (c != "INET") form = with(form, "KVT_TAG_SUBMIT", "1");
      }
      ASSERT_FALSE(form.empty());
      Response saved = server_.post(c == "LANG" ? kLangSet : kStartupSet, form, s.account.name, s.account.password);
      EXPECT_EQ(saved.status, 200);
      EXPECT_EQ(saved.body.find("KVT70"), std::string::npos) << saved.body;
      EXPECT_FALSE(fs::exists(startup("SYSTEM", "")));
      EXPECT_TRUE(stateOf(systemEnv) == systemEnvBefore) << readBytes(systemEnv);
      EXPECT_FALSE(fs::exists(userbase() + "/groups/staff"));
      EXPECT_FALSE(fs::exists(userbase() + "/users/bob"));
    }
  }
  // The first change still makes the system's file, from the shipped one.
  removeScopeFiles();
  Form form = browserForm(page(kAlice, "SET", "SYSTEM", ""));
  const std::string row = std::to_string(std::count_if(form.begin(), form.end(), [](const auto& f) {
    return f.first.rfind("KVT_SUB_ENV*NAME_", 0) == 0;
  }));
  form = with(form, "KVT_SUB_ENV*NAME_" + row, "EDITOR");
  form = with(form, "KVT_SUB_ENV*SETTING_" + row, "vi");
  submit(kAlice, with(form, "KVT_TAG_SUBMIT", "1"));
  EXPECT_NE(readBytes(startup("SYSTEM", "")).find(line("SET EDITOR vi\r\n")), std::string::npos);
}

// A file that sources nothing, saved untouched from every page that saves a startup
// file, at the system's scope and a user's (by an administrator and by the user), is
// left byte for byte: it gains no SOURCE and none of the shipped statements. A changed
// field then changes its statement alone.
TEST_F(StartupSetWebTest, FilesWithoutSourceKeepTheirBytes) {
  const struct {
    Account account;
    const char* scope;
    const char* object;
    const char* host;
  } scopes[] = {{kAlice, "SYSTEM", "", "h2"}, {kAlice, "USER", "bob", "uh"}, {kBob, "USER", "bob", "uh"}};
  for (const auto& s : scopes) {
    const std::string text = std::string("VERSION R3M0\r\nRUN tl5250 ") + s.host + "\r\n";
    const std::string file = startup(s.scope, s.object);
    for (const char* client : {"RUN", "MENUITEM", "SET", "INET"}) {
      const std::string c = client;
      if (std::string(s.account.name) == "bob" && (c == "RUN" || c == "MENUITEM")) continue;  // no such page
      SCOPED_TRACE(std::string(s.account.name) + " " + s.scope + " " + c);
      removeScopeFiles();
      writeBytes(file, ucs2(text));
      const FileState before = stateOf(file);
      Form form = browserForm(page(s.account, client, s.scope, s.object));
      if (c != "INET") form = with(form, "KVT_TAG_SUBMIT", "1");
      Response saved = submit(s.account, form);
      EXPECT_EQ(saved.body.find("KVT70"), std::string::npos) << saved.body;
      EXPECT_EQ(readBytes(file), ucs2(text));
      EXPECT_TRUE(stateOf(file) == before);
    }
  }
  // One field changed: its statement alone.
  const std::string text = "VERSION R3M0\r\nRUN tl5250 h2\r\n";
  const struct {
    const char* client;
    const char* field;
    const char* value;
    const char* after;
  } changes[] = {
      {"RUN", "KVT_SUB_5250*HOSTNAME_1", "h3", "VERSION R3M0\r\nRUN tl5250 h3\r\n"},
      {"INET", "KVT_INET_HTTP_PROXY", "proxy:80", "VERSION R3M0\r\nSET HTTP_PROXY proxy:80\r\nRUN tl5250 h2\r\n"},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.field);
    removeScopeFiles();
    writeBytes(startup("SYSTEM", ""), ucs2(text));
    Form form = with(browserForm(page(kAlice, c.client, "SYSTEM", "")), c.field, c.value);
    if (std::string(c.client) != "INET") form = with(form, "KVT_TAG_SUBMIT", "1");
    Response saved = submit(kAlice, form);
    EXPECT_EQ(titleOf(saved.body), "Choose the scope") << saved.body;
    EXPECT_EQ(readBytes(startup("SYSTEM", "")), ucs2(c.after));
  }
}

// A hand-edited statement that runs on through a continuation line is one entry: its
// title shows as the title, an untouched save keeps both lines, a changed title
// rewrites the statement whole in its place, and Remove takes both lines.
TEST_F(StartupSetWebTest, ContinuationLinesAreOneEntry) {
  const std::string head = "VERSION R3M0\r\nSOURCE ${KVT_GROUP_PREFS}/startup.kvt\r\n";
  const std::string text = head + "RUN tl5250 hostU \\\r\n  -title \"Cont\"\r\nRUN tl5250 other\r\n";
  const OneFieldSave saves[] = {
      {nullptr, nullptr, text},
      {"KVT_SUB_5250*TITLE_1", "NewT", head + "RUN tl5250 hostU -title \"NewT\"\r\nRUN tl5250 other\r\n"},
      {"KVT_SUB_5250*REMOVE_1", "YES", head + "RUN tl5250 other\r\n"},
  };
  for (const auto& s : saves) {
    SCOPED_TRACE(s.field ? s.field : "unchanged");
    Form form = userRunPageOf(text);
    EXPECT_EQ(valueIn(form, "KVT_SUB_5250*TITLE_1"), "Cont");
    EXPECT_EQ(valueIn(form, "KVT_SUB_5250*PARMS_1"), "");
    if (s.field != nullptr) form = with(form, s.field, s.value);
    Response saved = submit(kAlice, form);
    EXPECT_EQ(titleOf(saved.body), "Choose the scope") << saved.body;
    EXPECT_EQ(readBytes(startup("USER", "bob")), ucs2(s.after));
  }
}

// A continuation mark takes in only a line of its statement: the page shows each
// statement as its own entry, and a save never writes a statement ending in a mark
// before a line it did not have after it, so every session reads back as saved.
TEST_F(StartupSetWebTest, AContinuationMarkNeverTakesInTheNextStatement) {
  const struct {
    const char* what;
    std::string text;
    std::vector<std::pair<const char*, const char*>> shown;  // field and value, as read
    std::pair<const char*, const char*> typed;
    std::string after;
  } cases[] = {
      {"a session added after a last line's mark", "VERSION R3M0\r\nRUN tl5250 h6 \\\r\n",
       {{"KVT_SUB_5250*HOSTNAME_1", "h6"}, {"KVT_SUB_5250*PARMS_1", ""}, {"KVT_SUB_5250*HOSTNAME_2", ""}},
       {"KVT_SUB_5250*HOSTNAME_2", "added"}, "VERSION R3M0\r\nRUN tl5250 h6\r\nRUN tl5250 added\r\n"},
      {"a remote program changed before a blank line",
       "VERSION R3M0\r\nRUN rsh rhost /bin/prog \\\r\n\r\nRUN tl5250 h7\r\n",
       {{"KVT_SUB_RSH*PROGRAM_1", "/bin/prog"}, {"KVT_SUB_RSH*PARMS_1", ""}, {"KVT_SUB_5250*HOSTNAME_1", "h7"}},
       {"KVT_SUB_RSH*PROGRAM_1", "/bin/prog2"}, "VERSION R3M0\r\nRUN rsh rhost /bin/prog2\r\n\r\nRUN tl5250 h7\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Form form = userRunPageOf(c.text);
    for (const auto& [field, value] : c.shown) EXPECT_EQ(valueIn(form, field), value) << field;
    Response saved = submit(kAlice, with(form, c.typed.first, c.typed.second));
    EXPECT_EQ(titleOf(saved.body), "Choose the scope") << saved.body;
    EXPECT_EQ(readBytes(startup("USER", "bob")), ucs2(c.after));
    // Read back, the page shows what was saved: each session its own entry.
    const Form again = browserForm(page(kAlice, "RUN", "USER", "bob"));
    EXPECT_EQ(valueIn(again, c.typed.first), c.typed.second);
    EXPECT_EQ(valueIn(again, "KVT_SUB_5250*PARMS_1"), "");
    EXPECT_EQ(valueIn(again, "KVT_SUB_RSH*PARMS_1"), "");
  }
}

// A Java class path is the one word after "-classpath": one with a blank is refused by
// its field and nothing is written, never cut at the blank and saved.
TEST_F(StartupSetWebTest, AJavaClassPathWithABlankIsRefused) {
  for (const char* path : {"/opt/My Apps/a.jar", "/a.jar:/b c.jar"}) {
    SCOPED_TRACE(path);
    removeScopeFiles();
    Form form = with(browserForm(page(kAlice, "RUN", "SYSTEM", "SYSTEM")), "KVT_TAG_SUBMIT", "1");
    form = with(with(with(form, "KVT_SUB_JVM*PROGRAM_1", "com.x.Main"), "KVT_SUB_JVM*PATH_1", path),
                "KVT_SUB_JVM*ARGS_1", "arg1");
    Response r = submit(kAlice, form);
    EXPECT_EQ(r.status, 400);
    EXPECT_NE(r.body.find("Nothing was saved."), std::string::npos) << r.body;
    // Named by the field's check or by the Java row's: either way by its label.
    static const std::regex refusal(R"(Class path( \(row 1\)</strong>|") cannot (take|hold))");
    EXPECT_TRUE(std::regex_search(r.body, refusal)) << r.body;
    EXPECT_FALSE(fs::exists(startup("SYSTEM", "")));
    EXPECT_EQ(valueIn(browserForm(r.body), "KVT_SUB_JVM*PATH_1"), path);
  }
}

// A hand-edited Java row whose options the page cannot all show (a heap size in a
// unit it does not offer, a switch it does not know, its own spacing): an unchanged
// save writes nothing, and a change of another field of the row, or of one option,
// keeps every other option byte for byte.
TEST_F(StartupSetWebTest, JavaRowsKeepTheOptionsThePageCannotShow) {
  const std::string options = "-classpath /opt/order.zip:${BOOTPATH}/java/classes.zip  -mx96M   -Xfuture -verbose";
  const std::string text = "VERSION R3M0\r\nSOURCE ${KVT_GROUP_PREFS}/startup.kvt\r\n# the order client\r\n"
                           "RUN java " + options + " \\\r\ncom.example.Order \\\r\n--fast\r\n";
  auto replaced = [&text](const std::string& from, const std::string& to) {
    std::string t = text;
    return t.replace(t.find(from), from.size(), to);
  };
  const OneFieldSave saves[] = {
      {nullptr, nullptr, text},
      {"KVT_SUB_JVM*PROGRAM_1", "com.example.Till", replaced("com.example.Order", "com.example.Till")},
      {"KVT_SUB_JVM*ARGS_1", "--slow", replaced("--fast", "--slow")},
      {"KVT_SUB_JVM*MX_1", "128", replaced("-mx96M", "-mx128m")},
  };
  for (const auto& s : saves) {
    SCOPED_TRACE(s.field ? s.field : "unchanged");
    Form form = userRunPageOf(text);
    const FileState before = stateOf(startup("USER", "bob"));
    if (s.field != nullptr) form = with(form, s.field, s.value);
    Response saved = submit(kAlice, form);
    EXPECT_EQ(titleOf(saved.body), "Choose the scope") << saved.body;
    EXPECT_EQ(readBytes(startup("USER", "bob")), ucs2(s.after));
    if (s.field == nullptr) {
      EXPECT_EQ(stateOf(startup("USER", "bob")), before);
    }
  }
}

// Entries the file cannot hold are refused naming the entry, never left out while the
// page says the settings were saved: nothing is written, and the page comes back
// with every row as typed and a notice naming the entry, its field and what is wrong.
TEST_F(StartupSetWebTest, EntriesTheFileCannotHoldAreRefusedByName) {
  writeBytes(startup("USER", "bob"), ucs2(kHandStartup));
  writeBytes(envvars("USER", "bob"), ucs2(kHandEnvVars));
  const Form run = browserForm(page(kAlice, "RUN", "USER", "bob"));
  const Form menu = browserForm(page(kAlice, "MENUITEM", "USER", "bob"));
  const Form set = browserForm(page(kAlice, "SET", "USER", "bob"));
  using Typed = std::vector<std::pair<const char*, const char*>>;
  const Typed runOther = {{"KVT_SUB_5250*HOSTNAME_1", "as400z"}};
  const Typed menuOther = {{"KVT_SUB_LPGM*PROGRAM_1", "xeyes"}};
  const Typed setOther = {{"KVT_SUB_ENV*SETTING_2", "emacs"}};
  const struct {
    const char* what;
    Form form;
    Typed typed;
    Typed other;  // typed in another row, shown again as typed
    const char* notice;
  } cases[] = {
      {"a Java program without its class path", run, {{"KVT_SUB_JVM*PROGRAM_1", "com.example.App"}}, runOther,
       "In Java program 1, \"Class path\" is needed for the entry"},
      {"a Java heap size that is none", run,
       {{"KVT_SUB_JVM*PROGRAM_1", "com.example.App"}, {"KVT_SUB_JVM*PATH_1", "/a"}, {"KVT_SUB_JVM*MX_1", "96G"}},
       runOther, "<strong>Largest heap, size (row 1)</strong> cannot take\n\"96G\""},
      {"a remote shell without its program", run, {{"KVT_SUB_RSH*HOSTNAME_1", "far"}}, runOther,
       "In Remote program 1, \"Program\" is needed for the entry"},
      {"a window width that is no number", run, {{"KVT_SUB_5250*HOSTNAME_2", "h"}, {"KVT_SUB_5250*WW_2", "wide"}},
       runOther, "<strong>Window width (row 2)</strong> cannot take\n\"wide\""},
      {"a port that is no number", run, {{"KVT_SUB_3270*HOSTNAME_1", "mvs"}, {"KVT_SUB_3270*PORT_1", "telnet"}},
       runOther, "<strong>Port (row 1)</strong> cannot take\n\"telnet\""},
      {"a quote in a menu label", menu,
       {{"KVT_SUB_LPGM*PROGRAM_2", "xterm"}, {"KVT_SUB_LPGM*MENULABEL_2", "My \"term\""}}, menuOther,
       "it holds a double quote"},
      {"a name the terminal sets itself", set, {{"KVT_SUB_ENV*NAME_3", "HOME"}, {"KVT_SUB_ENV*SETTING_3", "/x"}},
       setOther, "\"HOME\" is not a variable name that can be set here"},
  };
  const FileState startupBefore = stateOf(startup("USER", "bob"));
  const FileState envBefore = stateOf(envvars("USER", "bob"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Form form = with(c.form, "KVT_TAG_SUBMIT", "1");
    for (const Typed* typed : {&c.typed, &c.other}) {
      for (const auto& [field, value] : *typed) {
        ASSERT_NE(valueIn(form, field), "<none>") << field;
        form = with(form, field, value);
      }
    }
    Response r = submit(kAlice, form);
    EXPECT_EQ(r.status, 400);
    EXPECT_NE(r.body.find("Nothing was saved."), std::string::npos) << r.body;
    EXPECT_NE(r.body.find(c.notice), std::string::npos) << r.body;
    EXPECT_EQ(stateOf(startup("USER", "bob")), startupBefore);
    EXPECT_EQ(stateOf(envvars("USER", "bob")), envBefore);
    // Every row comes back as typed: the refused one and the others.
    const Form shown = browserForm(r.body);
    for (const Typed* typed : {&c.typed, &c.other}) {
      for (const auto& [field, value] : *typed) EXPECT_EQ(valueIn(shown, field), value) << field;
    }
  }
}

// A scope file the startup and language pages cannot read as UCS-2 text is named with
// what is wrong with it, on showing and on saving, and left as it is.
TEST_F(StartupSetWebTest, UnreadableFilesAreNamedWithTheirFault) {
  const std::string startupText = "VERSION R3M0\r\nRUN tl5250 as400a\r\n", envText = "SET LANG EN_US\r\n";
  writeBytes(startup("USER", "bob"), ucs2(startupText));
  writeBytes(envvars("USER", "bob"), ucs2(envText));
  const Form run = with(browserForm(page(kAlice, "RUN", "USER", "bob")), "KVT_TAG_SUBMIT", "1");
  const Form langShown = pageRequest(server_, kAlice, "LANG", "USER", "bob");
  const Form lang = formOf(server_.post(kLangGet, langShown, kAlice.name, kAlice.password).body, "kvtcglst.exe");
  ASSERT_FALSE(lang.empty());
  const struct {
    const char* what;
    bool startupFile;  // else the environment file
    std::string bytes;
    const char* fault;
  } cases[] = {
      {"text in a code page", true, "VERSION R3M0\r\nRUN tl5250 J\xFCrgen\r\n",
       "no mark FE FF and its bytes are no UCS-2 text"},
      {"a surrogate without its pair", true, ucs2("RUN tl5250 ") + "\xD8\x3D" + line("\r\n"),
       "a surrogate without its pair, D83D at byte 24"},
      {"an odd number of bytes", false, ucs2(envText) + "x", "an odd number of bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    writeBytes(startup("USER", "bob"), ucs2(startupText));
    writeBytes(envvars("USER", "bob"), ucs2(envText));
    const std::string file = c.startupFile ? startup("USER", "bob") : envvars("USER", "bob");
    writeBytes(file, c.bytes);
    const FileState startupBefore = stateOf(startup("USER", "bob")), envBefore = stateOf(envvars("USER", "bob"));
    std::vector<Response> answers = {
        server_.post(kStartupGet, pageRequest(server_, kAlice, "RUN", "USER", "bob"), kAlice.name, kAlice.password),
        submit(kAlice, run)};
    if (!c.startupFile) {
      answers.push_back(server_.post(kLangGet, langShown, kAlice.name, kAlice.password));
      answers.push_back(server_.post(kLangSet, with(lang, "KVT_TAG_LANG", "DE_DE"), kAlice.name, kAlice.password));
    }
    const std::string named = std::string(c.startupFile ? "users/bob/startup.kvt (" : "users/bob/envvars.kvt (");
    for (const Response& r : answers) {
      EXPECT_NE(r.body.find("KVT7052"), std::string::npos) << r.body;
      EXPECT_NE(r.body.find(named), std::string::npos) << r.body;
      EXPECT_NE(r.body.find(c.fault), std::string::npos) << r.body;
    }
    EXPECT_EQ(stateOf(startup("USER", "bob")), startupBefore);
    EXPECT_EQ(stateOf(envvars("USER", "bob")), envBefore);
  }
}

// A character beyond UCS-2 typed on a startup page brings the page back as typed,
// with the notice naming the field and the character, nothing written: on the
// environment variables, menu entries and Internet pages.
TEST_F(StartupSetWebTest, CharacterBeyondUcs2ComesBackAsTyped) {
  struct Case {
    const char* client;
    Form change;
    const char* field;  // where the character was typed
  } cases[] = {
      {"SET", {{"KVT_SUB_ENV*NAME_1", "MOOD"}, {"KVT_SUB_ENV*SETTING_1", "a&#128512;b"}, {"KVT_TAG_SUBMIT", "1"}},
       "KVT_SUB_ENV*SETTING_1"},
      {"MENUITEM",
       {{"KVT_SUB_5250*MENULABEL_1", "Mail &#128512;"}, {"KVT_SUB_5250*HOSTNAME_1", "mail"}, {"KVT_TAG_SUBMIT", "1"}},
       "KVT_SUB_5250*MENULABEL_1"},
      {"INET", {{"KVT_INET_FULL_NAME", "&#128512; Alice"}}, "KVT_INET_FULL_NAME"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.client);
    removeScopeFiles();
    Form form = browserForm(page(kAlice, c.client, "USER", "bob"));
    for (const auto& [field, value] : c.change) form = with(form, field, value);
    const Response r = submit(kAlice, form);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body.find("KVT7002"), std::string::npos) << r.body;
    EXPECT_NE(r.body.find("The character &#128512; (U+1F600) typed into the field"), std::string::npos) << r.body;
    EXPECT_NE(r.body.find("up to U+FFFF"), std::string::npos) << r.body;
    EXPECT_EQ(valueIn(browserForm(r.body), c.field), valueIn(form, c.field));
    EXPECT_FALSE(fs::exists(startup("USER", "bob")));
    EXPECT_FALSE(fs::exists(envvars("USER", "bob")));
  }
}

// A character beyond UCS-2 that an editor put into startup.kvt or envvars.kvt does not
// stop the environment variables page: the value shown comes back unchanged and is
// kept as stored while another variable changes.
TEST_F(StartupSetWebTest, StoredCharacterBeyondUcs2IsKept) {
  const std::string pair("\xD8\x3D\xDE\x00", 4);  // U+1F600, as an editor writes it
  const std::string moodLines = ucs2("VERSION R3M0\r\n") + line("SET MOOD a") + pair + line("b\r\n");
  for (const bool inStartup : {true, false}) {
    SCOPED_TRACE(inStartup ? "startup.kvt" : "envvars.kvt");
    removeScopeFiles();
    const std::string path = inStartup ? startup("USER", "bob") : envvars("USER", "bob");
    writeBytes(path, moodLines + (inStartup ? line("SET EDITOR vi\r\n") : ""));
    if (!inStartup) writeBytes(startup("USER", "bob"), ucs2("VERSION R3M0\r\nSET EDITOR vi\r\n"));
    Form form = browserForm(page(kAlice, "SET", "USER", "bob"));
    std::string editorRow;
    for (const auto& [name, value] : form)
      if (value == "EDITOR" && name.rfind("KVT_SUB_ENV*NAME_", 0) == 0) editorRow = name.substr(17);
    ASSERT_FALSE(editorRow.empty());
    form = with(with(form, "KVT_SUB_ENV*SETTING_" + editorRow, "emacs"), "KVT_TAG_SUBMIT", "1");
    const Response r = submit(kAlice, form);
    EXPECT_EQ(r.body.find("Nothing was saved"), std::string::npos) << r.body;
    EXPECT_EQ(r.body.find("KVT7002"), std::string::npos) << r.body;
    EXPECT_NE(readBytes(startup("USER", "bob")).find(line("SET EDITOR emacs")), std::string::npos);
    EXPECT_NE(readBytes(path).find(line("SET MOOD a") + pair + line("b")), std::string::npos) << "kept as stored";
  }
}

// Only the field's own stored value makes a character beyond UCS-2 acceptable: the
// same text stored in another variable of the file does not, and the page comes back
// as typed with nothing written.
TEST_F(StartupSetWebTest, CharacterBeyondUcs2StoredInAnotherFieldIsRefused) {
  const std::string pair("\xD8\x3D\xDE\x00", 4);  // U+1F600, as an editor writes it
  removeScopeFiles();
  writeBytes(startup("USER", "bob"),
             ucs2("VERSION R3M0\r\n") + line("SET MOOD a") + pair + line("b\r\nSET EDITOR vi\r\n"));
  Form form = browserForm(page(kAlice, "SET", "USER", "bob"));
  std::string editorRow, moodRow;
  for (const auto& [name, value] : form) {
    if (name.rfind("KVT_SUB_ENV*NAME_", 0) != 0) continue;
    if (value == "EDITOR") editorRow = name.substr(17);
    if (value == "MOOD") moodRow = name.substr(17);
  }
  ASSERT_FALSE(editorRow.empty());
  ASSERT_FALSE(moodRow.empty());
  const std::string stored = valueIn(form, "KVT_SUB_ENV*SETTING_" + moodRow);
  ASSERT_NE(stored.find("&#128512;"), std::string::npos) << stored;
  const FileState before = stateOf(startup("USER", "bob"));
  form = with(with(form, "KVT_SUB_ENV*SETTING_" + editorRow, stored), "KVT_TAG_SUBMIT", "1");
  const Response r = submit(kAlice, form);
  EXPECT_NE(r.body.find("The character &#128512; (U+1F600) typed into the field"), std::string::npos) << r.body;
  EXPECT_EQ(valueIn(browserForm(r.body), "KVT_SUB_ENV*SETTING_" + editorRow), stored);
  EXPECT_TRUE(stateOf(startup("USER", "bob")) == before);
}

}  // namespace
}  // namespace kvt_web_test
