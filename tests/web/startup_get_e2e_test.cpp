// End-to-end: the startup-settings pages as kvtcgsgt.exe shows them behind
// lighttpd, signed on with the fake accounts (alice administrator; bob user, in
// staff and kvtuser; mallory in neither). The pages are read as a browser reads
// them: their form, as it would be posted to the set page, carries the stored
// values of every program kind and variable. Viewing writes, creates and locks
// nothing; what is refused shows its message and leaves the tree as it was. The
// tests share the installed tree's userbase with the other tests of the installed
// tree (ctest runs them one at a time) and remove what they wrote at their end.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "tests/web/web_forms.h"
#include "tests/web/web_page_test.h"

namespace kvt_web_test {
namespace {

namespace fs = std::filesystem;

const char kStartupGet[] = "/tesquill/cgi-bin/kvtcgsgt.exe";
const Account kMallory{"mallory", "mallory-secret-4"};

// One program of every kind the pages edit, a plain 5250 emulator, menu entries,
// plain variables and an Internet variable, with values that need escaping.
const char kSystemStartup[] =
    "VERSION R3M0\r\n"
    "SET MYVAR a<b>&\"c\"\r\n"
    "SET FULL_NAME Ann <a&b> O'Neil\r\n"
    "SET KVT_LOCK NO\r\n"
    "RUN tl5250 as400a -title \"<script>x</script>\" -wide enable\r\n"
    "RUN tl5250\r\n"
    "RUN tl3270 mvs1 -cols 80 -rows 43 -port 2023\r\n"
    "RUN tlterm -host vax1\r\n"
    "RUN java -classpath /x -mx32m \\\r\nC\r\n"
    "RUN rsh host1 xterm -ls\r\n"
    "RUN rsh localhost xclock\r\n"
    "RUN appletviewer http://h/a.html?x=1&y=2\r\n"
    "RUN webnav home.html\r\n"
    "MENUITEM \"Mail & news\" tl5250 mail\r\n"
    "MENUITEM \"Web\" loadb webnav\r\n";

class StartupGetWebTest : public WebPageTest {
 protected:
  void removeScopeFiles() override {
    for (const char* name : {"envvars.kvt", "startup.kvt"}) fs::remove(userbase() + "/SysDef/" + std::string(name));
    for (const char* group : {"staff", "x"}) fs::remove_all(userbase() + "/groups/" + group);
    for (const char* user : {"alice", "bob", "carol", "mallory", "nosuch"}) fs::remove_all(userbase() + "/users/" + user);
  }
  // Every path under the userbase with its bytes and inode.
  std::map<std::string, FileState> userbaseState() const {
    std::map<std::string, FileState> state;
    for (const auto& entry : fs::recursive_directory_iterator(userbase())) {
      state[entry.path().string()] = entry.is_directory() ? FileState{true, "<dir>", 0} : stateOf(entry.path());
    }
    return state;
  }

  Response view(const Account& a, const std::string& client, const std::string& scope,
                const std::string& object = "") {
    return server_.post(kStartupGet, pageRequest(server_, a, client, scope, object), a.name, a.password);
  }
};

// Each page at each scope it serves, by the administrator and by a user: its title,
// and a form for the set page. Viewing changes nothing in the userbase.
TEST_F(StartupGetWebTest, PagesAtEveryScopeCreateNothing) {
  // The system's environment-variable file exists, as after the first language page.
  writeBytes(userbase() + "/SysDef/envvars.kvt", ucs2("VERSION R3M0\r\n"));
  const auto before = userbaseState();
  struct Case {
    Account account;
    const char* client;
    const char* scope;
    const char* object;
    const char* title;
  } cases[] = {
      {kAlice, "RUN", "SYSTEM", "", "System-wide startup programs"},
      {kAlice, "RUN", "GROUP", "staff", "Group startup programs"},
      {kAlice, "RUN", "USER", "bob", "User startup programs"},
      {kAlice, "MENUITEM", "SYSTEM", "", "System-wide menu entries"},
      {kAlice, "MENUITEM", "GROUP", "staff", "Group menu entries"},
      {kAlice, "MENUITEM", "USER", "bob", "User menu entries"},
      {kAlice, "SET", "SYSTEM", "", "System-wide environment variables"},
      {kAlice, "SET", "GROUP", "staff", "Group environment variables"},
      {kAlice, "SET", "USER", "bob", "User environment variables"},
      {kAlice, "INET", "SYSTEM", "", "System-wide Internet connection"},
      {kAlice, "INET", "GROUP", "staff", "Group Internet connection"},
      {kAlice, "INET", "USER", "bob", "User Internet connection"},
      {kBob, "RUN", "USER", "bob", "Your startup programs"},
      {kBob, "MENUITEM", "USER", "bob", "Your menu entries"},
      {kBob, "SET", "USER", "bob", "Your environment variables"},
      {kBob, "INET", "USER", "bob", "Your Internet connection"},
      // A user reads the system-wide settings (the set page refuses a change).
      {kBob, "MENUITEM", "SYSTEM", "", "System-wide menu entries"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.account.name) + " " + c.client + " " + c.scope);
    Response page = view(c.account, c.client, c.scope, c.object);
    ASSERT_EQ(page.status, 200);
    EXPECT_NE(page.body.find(std::string("<title>Tessel Manager - ") + c.title + "</title>"), std::string::npos)
        << page.body;
    Form form = formOf(page.body, "kvtcgsst.exe");
    EXPECT_EQ(valueIn(form, "KVT_TAG_SCOPE"), c.scope);
    EXPECT_EQ(valueIn(form, "KVT_TAG_KVTUSER"), c.account.name);
    // Every row tag became a field name or a value.
    for (const char* left : {"_UNQ\"", "_VALUE\"", "KVT_SUB_RBEGIN", "KVT_SUB_HIDDEN"})
      EXPECT_EQ(page.body.find(left), std::string::npos) << left << "\n" << page.body;
  }
  EXPECT_TRUE(userbaseState() == before);
}

// The stored programs of every kind, one row each and a blank row per kind, as the
// set page reads them back; every value escaped on the page and intact in the form.
TEST_F(StartupGetWebTest, RowsOfEveryProgramKind) {
  writeBytes(userbase() + "/SysDef/startup.kvt", ucs2(kSystemStartup));
  Response page = view(kAlice, "RUN", "SYSTEM");
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(page.body.find("<script>"), std::string::npos) << page.body;
  EXPECT_NE(page.body.find("&lt;script&gt;x&lt;/script&gt;"), std::string::npos);
  const Form form = formOf(page.body, "kvtcgsst.exe");
  struct Field {
    const char* name;
    const char* value;
  } fields[] = {
      {"KVT_SUB_5250*HOSTNAME_1", "as400a"},
      {"KVT_SUB_5250*TITLE_1", "<script>x</script>"},
      {"KVT_SUB_5250*WIDE_1", "ENABLE"},
      {"KVT_SUB_5250*IMAGE_1", "DEFAULT"},
      {"KVT_SUB_5250*HOSTNAME_2", ""},  // the blank row
      {"KVT_SUB_3270*HOSTNAME_1", "mvs1"},
      {"KVT_SUB_3270*PORT_1", "2023"},
      {"KVT_SUB_3270*SIZE_1", "X43X80"},
      {"KVT_SUB_VT320*HOSTNAME_1", "vax1"},
      {"KVT_SUB_JVM*PROGRAM_1", "C"},
      {"KVT_SUB_JVM*PATH_1", "/x"},
      {"KVT_SUB_JVM*MX_1", "32"},
      {"KVT_SUB_JVM*VERIFY_1", "REMOTE"},
      {"KVT_SUB_RSH*HOSTNAME_1", "host1"},
      {"KVT_SUB_RSH*PROGRAM_1", "xterm"},
      {"KVT_SUB_RSH*PARMS_1", "-ls"},
      {"KVT_SUB_LPGM*PROGRAM_1", "xclock"},
      {"KVT_SUB_AV*URL_1", "http://h/a.html?x=1&y=2"},
      {"KVT_SUB_AV*URL_2", ""},
      {"KVT_SUB_TL*URL_1", "home.html"},
      {"KVT_TAG_COUNT_1", "2"},
      {"KVT_TAG_COUNT_8", "1"},
  };
  for (const Field& f : fields) EXPECT_EQ(valueIn(form, f.name), f.value) << f.name;
  // The plain 5250 emulator is its check box, not a row; one browser at most.
  EXPECT_NE(page.body.find("name=\"KVT_SUB_5250*PLAIN\" VALUE=\"YES\" CHECKED >"), std::string::npos);
  EXPECT_NE(page.body.find("name=\"KVT_SUB_JVM*UMX_1\" VALUE=\"M\" CHECKED >"), std::string::npos);
  EXPECT_EQ(valueIn(form, "KVT_SUB_5250*HOSTNAME_3"), "<none>");
  EXPECT_EQ(valueIn(form, "KVT_SUB_TL*URL_2"), "<none>");

  // The other pages of the same file.
  const struct {
    const char* client;
    const char* name;
    const char* value;
  } others[] = {
      {"MENUITEM", "KVT_SUB_5250*MENULABEL_1", "Mail & news"},
      {"MENUITEM", "KVT_SUB_5250*HOSTNAME_1", "mail"},
      {"MENUITEM", "KVT_SUB_TL*MENULABEL_1", "Web"},
      {"MENUITEM", "KVT_SUB_TL*URL_2", ""},
      {"MENUITEM", "KVT_SUB_GEN*KVT_LOCK", "DISABLE"},
      {"MENUITEM", "KVT_SUB_GEN*KVT_HIDE", "DEFAULT"},
      {"SET", "KVT_SUB_ENV*NAME_1", "MYVAR"},
      {"SET", "KVT_SUB_ENV*SETTING_1", "a<b>&\"c"},
      {"SET", "KVT_SUB_ENV*NAME_2", ""},
      {"INET", "KVT_INET_FULL_NAME", "Ann <a&b> O'Neil"},
      {"INET", "KVT_INET_SMTP_SERVER", ""},
  };
  std::map<std::string, std::string> shown;
  for (const auto& o : others) {
    if (!shown.count(o.client)) shown[o.client] = view(kAlice, o.client, "SYSTEM").body;
    EXPECT_EQ(valueIn(formOf(shown[o.client], "kvtcgsst.exe"), o.name), o.value) << o.client << " " << o.name;
  }
  EXPECT_EQ(shown["MENUITEM"].find("name=\"KVT_SUB_INSTALLED_SOURCE\" VALUE=\"YES\" CHECKED"), std::string::npos);
  EXPECT_EQ(shown["SET"].find("a<b>"), std::string::npos);
  EXPECT_EQ(shown["INET"].find("<a&b>"), std::string::npos);
}

// A scope without a file of its own shows the level above as its source: the system
// page's menu offers the shipped entries.
TEST_F(StartupGetWebTest, AScopeWithoutItsFileShowsTheDefault) {
  Response page = view(kAlice, "MENUITEM", "SYSTEM");
  EXPECT_NE(page.body.find("name=\"KVT_SUB_INSTALLED_SOURCE\" VALUE=\"YES\" CHECKED >"), std::string::npos)
      << page.body;
  EXPECT_FALSE(fs::exists(userbase() + "/SysDef/startup.kvt"));
  page = view(kAlice, "RUN", "USER", "bob");
  const Form form = formOf(page.body, "kvtcgsst.exe");
  EXPECT_EQ(valueIn(form, "KVT_SUB_5250*HOSTNAME_1"), "");
  EXPECT_EQ(valueIn(form, "KVT_TAG_COUNT_1"), "1");
  EXPECT_FALSE(fs::exists(userbase() + "/users/bob"));
}

// What is refused: the message on the page, and nothing created anywhere.
TEST_F(StartupGetWebTest, RefusalsCreateNothing) {
  writeBytes(userbase() + "/SysDef/envvars.kvt", ucs2("VERSION R3M0\r\n"));
  const auto before = userbaseState();
  Form forged = pageRequest(server_, kBob, "RUN", "USER", "bob");
  const RefusedRequest cases[] = {
      {"another user's settings", kBob, pageRequest(server_, kBob, "RUN", "USER", "alice"), "KVT7020"},
      {"a group's settings", kBob, pageRequest(server_, kBob, "SET", "GROUP", "kvtuser"), "KVT7020"},
      {"a group path", kAlice, pageRequest(server_, kAlice, "RUN", "GROUP", "../x"), "Nothing was opened."},
      {"a user path", kAlice, pageRequest(server_, kAlice, "MENUITEM", "USER", "a/b"), "Nothing was opened."},
      {"an unknown user", kAlice, pageRequest(server_, kAlice, "RUN", "USER", "nosuch"), "Nothing was opened."},
      {"a client of another page", kAlice, pageRequest(server_, kAlice, "LANG", "SYSTEM"), "KVT7002"},
      {"a terminal's scope", kAlice, pageRequest(server_, kAlice, "RUN", "TERM", ""), "KVT7057"},
      {"someone in neither group", kMallory, with(forged, "KVT_TAG_KVTUSER", "mallory"), "KVT7002"},
  };
  for (const RefusedRequest& k : cases) {
    Response r = server_.post(kStartupGet, k.form, k.account.name, k.account.password);
    EXPECT_EQ(r.status, refusalStatus(k.message)) << k.what;
    EXPECT_NE(r.body.find(k.message), std::string::npos) << k.what << "\n" << r.body;
    EXPECT_EQ(r.body.find("kvtcgsst.exe"), std::string::npos) << k.what;
  }
  // A plain GET carries no form.
  Response r = server_.get(kStartupGet, kAlice.name, kAlice.password);
  EXPECT_NE(r.body.find("KVT7004"), std::string::npos) << r.body;
  EXPECT_TRUE(userbaseState() == before);
}

}  // namespace
}  // namespace kvt_web_test
