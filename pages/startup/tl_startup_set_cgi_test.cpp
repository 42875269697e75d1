// The startup set page through the page protocol, as kvtcgsst.exe drives it, on a
// private install tree with the fake accounts (alice in kvtadmin; bob in staff and
// kvtuser): the submit kind and result page, the posted rows of every program kind
// applied and saved, the SOURCE of each scope, the refusals, and the save that
// replaces envvars.kvt and startup.kvt together or not at all.
#include "pages/startup/tl_locale_get_cgi.h"
#include "pages/startup/tl_startup_get_cgi.h"
#include "pages/startup/tl_startup_set_cgi.h"

#include <gtest/gtest.h>
#include <iconv.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "foundation/kvt_file_impl.h"
#include "ntshim/rewrite/pending_file.h"
#include "pages/framework/page_test_support.h"
#include "foundation/kvt_settings_lock.h"
#include "tests/support/kvt_immutable_file.h"

namespace {

using kvt_test::PageRequest;
using kvt_test::PageRun;
using kvt_test::ucs2Template;

const char kInet[] = "tessel/prodbase/SysDef/inetvars.kvt";
const char kShipped[] = "tessel/prodbase/SysDef/startup.kvt";
const char kSystemStartup[] = "tessel/userbase/SysDef/startup.kvt";
const char kSystemEnv[] = "tessel/userbase/SysDef/envvars.kvt";
const char kBobStartup[] = "tessel/userbase/users/bob/startup.kvt";
const char kBobEnv[] = "tessel/userbase/users/bob/envvars.kvt";
const char kStaffStartup[] = "tessel/userbase/groups/staff/startup.kvt";

// The UTF-8 text of a UCS-2 file with its mark, "<missing>" when there is none.
std::string textOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<missing>";
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.rfind("\xFE\xFF", 0) != 0) return "<no mark>" + bytes;
  bytes.erase(0, 2);
  iconv_t cd = iconv_open("UTF-8", "UCS-2BE");
  std::vector<char> out(bytes.size() * 2 + 4);
  char* src = bytes.data();
  size_t srcLeft = bytes.size();
  char* dst = out.data();
  size_t dstLeft = out.size();
  iconv(cd, &src, &srcLeft, &dst, &dstLeft);
  iconv_close(cd);
  return std::string(out.data(), out.size() - dstLeft);
}

class StartupSetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* dir : {"tessel/userbase/users", "tessel/userbase/groups", "tessel/userbase/SysDef"}) {
      request.tree.mkdirs(dir);
    }
    request.tree.file(kInet, ucs2Template("FULL_NAME\nHTTP_PROXY\n"));
    request.tree.file(kShipped, ucs2Template("VERSION R3M0\r\nSET KVT_LOCK YES\r\nSET SHIPPED yes\r\n"
                                             "RUN tlterm\r\n"));
    request.templateFile("scope.htm", "<P>scope page</P>");
    request.templateFile("locdesc.txt", "<EN_US,\"English\">");
    request.templateFile("setmain.htm", "<P>user page</P>");
    for (const char* page : {"strpgms.htm", "strpgmg.htm", "strpgmu.htm", "strpgmi.htm", "menus.htm", "menug.htm",
                             "menuu.htm", "menui.htm", "envvars.htm", "envvarg.htm", "envvaru.htm", "envvari.htm",
                             "intevs.htm", "intevg.htm", "intevu.htm", "intevi.htm", "langs.htm", "langg.htm",
                             "langu.htm", "langi.htm"}) {
      request.templateFile(page, std::string("<P>startup page ") + page + "</P>");
    }
    at("alice", "YES", "USER", "bob", "RUN", "1");
  }
  void at(const char* user, const char* admin, const char* scope, const char* object, const char* client,
          const char* submit) {
    request.signOnAt(user, admin, client, scope, object);
    if (submit != nullptr) request.form["KVT_TAG_SUBMIT"] = submit;
  }
  std::string file(const std::string& relative) const { return textOf(request.tree.root + "/" + relative); }
  // The bytes of a file, to see that a refused request left it alone.
  std::string bytes(const std::string& relative) const {
    std::ifstream in(request.tree.root + "/" + relative, std::ios::binary);
    if (!in) return "<missing>";
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  PageRun set(void (*before)() = nullptr) {
    request.shownByView<TLStartupGetCgi>();
    return request.run([before] {
      if (before != nullptr) before();
      TLStartupSetCgi page;
      page.serveRequest();
    });
  }
  // Every file under userbase, with its bytes.
  std::string userbaseState() const {
    std::string state;
    for (const auto& e : std::filesystem::recursive_directory_iterator(request.tree.root + "/tessel/userbase")) {
      // The settings lock file, which the install makes and a first save makes where it
      // is missing, holds nothing.
      if (e.path().filename() == ".kvt_settings.lock") continue;
      state += e.path().string() + "\n";
      if (e.is_regular_file()) state += bytes(std::filesystem::relative(e.path(), request.tree.root).string());
    }
    return state;
  }
  PageRequest request;
};

TEST_F(StartupSetTest, SubmitKindChoosesSaveOrApply) {
  struct Case {
    const char* client;
    const char* submit;  // null: not posted
    const char* admin;
    const char* shows;   // the result page, or the refusal
  } cases[] = {
      {"RUN", "1", "YES", "scope page"},
      {"RUN", "01", "YES", "scope page"},
      {"RUN", "2", "YES", "startup page strpgmu.htm"},
      {"RUN", "002", "YES", "startup page strpgmu.htm"},
      {"SET", "2", "NO", "startup page envvari.htm"},
      {"SET", "1", "NO", "user page"},
      {"SET", "2", "YES", "startup page envvaru.htm"},
      // An Internet-variable page always saves and posts no submit kind.
      {"INET", nullptr, "YES", "scope page"},
      {"INET", "2", "NO", "user page"},
      {"INET", "junk", "YES", "scope page"},
      {"RUN", nullptr, "YES", "KVT7002"},
      {"RUN", "", "YES", "KVT7002"},
      {"RUN", "3", "YES", "KVT7002"},
      {"RUN", "0", "YES", "KVT7002"},
      {"RUN", "12", "YES", "KVT7002"},
      {"RUN", "1a", "YES", "KVT7002"},
      {"RUN", " 1", "YES", "KVT7002"},
      {"RUN", "+1", "YES", "KVT7002"},
  };
  for (const Case& c : cases) {
    const std::string admin = c.admin;
    at(admin == "YES" ? "alice" : "bob", c.admin, "USER", "bob", c.client, c.submit);
    PageRun r = set();
    SCOPED_TRACE(std::string(c.client) + " [" + (c.submit ? c.submit : "none") + "]");
    if (std::string(c.shows) == "KVT7002") {
      EXPECT_TRUE(PageRequest::refused(r, "KVT7002"));
      EXPECT_NE(r.output.find("KVT_TAG_SUBMIT"), std::string::npos) << r.output;
    } else {
      EXPECT_EQ(r.status, 0) << r.output;
      EXPECT_NE(r.output.find(c.shows), std::string::npos) << r.output;
    }
  }
}

// Apply shows the startup page again, built from the posted rows (a ticked
// "Remove" box leaves its row out), and writes nothing.
TEST_F(StartupSetTest, ApplyShowsThePostedRowsAgain) {
  request.tree.file(kBobStartup, ucs2Template("RUN tl5250 stored\r\nSET EDITOR vi\r\n"));
  struct Case {
    const char* client;
    const char* page;
    std::vector<std::pair<std::string, std::string>> fields;
    std::vector<std::string> shown, gone;
    const char* submit = "2";
  } cases[] = {
      {"RUN", "strpgmu.htm",
       {{"KVT_SUB_5250*HOSTNAME_1", "stored"}, {"KVT_SUB_5250*REMOVE_1", "YES"},
        {"KVT_SUB_5250*HOSTNAME_2", "as400new"}, {"KVT_SUB_3270*HOSTNAME_1", "mainframe"},
        {"KVT_SUB_3270*HOSTNAME_2", "dropped"}, {"KVT_SUB_3270*REMOVE_2", "YES"}},
       {"value=\"as400new\"", "value=\"mainframe\""},
       {"value=\"stored\"", "value=\"dropped\""}},
      {"SET", "envvaru.htm",
       {{"KVT_SUB_ENV*NAME_1", "EDITOR"}, {"KVT_SUB_ENV*SETTING_1", "vi"}, {"KVT_SUB_ENV*REMOVE_1", "YES"},
        {"KVT_SUB_ENV*NAME_2", "PAGER"}, {"KVT_SUB_ENV*SETTING_2", "less <x>"}},
       {"value=\"PAGER\"", "value=\"less &lt;x&gt;\""},
       {"value=\"EDITOR\"", "Nothing was saved"}},
      // A name that is no variable name: a save shows the page again, every row as
      // typed, and says which name and why; nothing is written.
      {"SET", "envvaru.htm",
       {{"KVT_SUB_ENV*NAME_1", "EDITOR"}, {"KVT_SUB_ENV*SETTING_1", "emacs"}, {"KVT_SUB_ENV*NAME_3", "1BAD-NAME"},
        {"KVT_SUB_ENV*SETTING_3", "x"}, {"KVT_SUB_ENV*NAME_4", "<b>2nd"}, {"KVT_SUB_ENV*SETTING_4", "y"},
        {"KVT_SUB_ENV*NAME_5", "PAGER"}, {"KVT_SUB_ENV*SETTING_5", "less"}},
       {"Nothing was saved", "\"1BAD-NAME\" is not a variable name", "does not start with a digit",
        "value=\"EDITOR\"", "value=\"emacs\"", "value=\"1BAD-NAME\"", "value=\"&lt;b&gt;2nd\"",
        "value=\"PAGER\"", "KVT_SUB_ENV*NAME_5"},
       {"KVT_SUB_REFUSED", "<b>2nd", "KVT7002", "setmain"}, "1"},
  };
  const std::string before = userbaseState();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.client);
    const char* binary = std::getenv("KVT_BINARY_DIR");
    ASSERT_NE(binary, nullptr);
    std::filesystem::copy_file(std::string(binary) + "/data/templates/Tmpls/EN_US/" + c.page,
                               request.tree.root + "/" + PageRequest::kNlv + "/" + c.page,
                               std::filesystem::copy_options::overwrite_existing);
    at("alice", "YES", "USER", "bob", c.client, c.submit);
    for (const auto& [name, value] : c.fields) request.form[name] = value;
    PageRun r = set();
    ASSERT_EQ(r.status, 0) << r.output;
    for (const std::string& s : c.shown) EXPECT_NE(r.output.find(s), std::string::npos) << s << r.output;
    for (const std::string& s : c.gone) EXPECT_EQ(r.output.find(s), std::string::npos) << s;
    EXPECT_NE(r.output.find("kvtcgsst.exe"), std::string::npos);
    request.tree.remove(kSystemEnv);
    EXPECT_EQ(userbaseState(), before);
  }
}

// One row of each program kind on the RUN page, saved at user scope: each becomes
// its statement in the user's startup.kvt, in row order and then kind order; a
// gap in the row numbers loses no row.
TEST_F(StartupSetTest, RowsOfEveryKindBecomeStatements) {
  request.tree.file(kBobStartup, ucs2Template("RUN tl5250 old\r\nMENUITEM \"m\" tl3270 keep\r\n"));
  auto& f = request.form;
  f["KVT_SUB_5250*HOSTNAME_1"] = "as400a";
  f["KVT_SUB_3270*HOSTNAME_1"] = "mainframe";
  f["KVT_SUB_VT320*HOSTNAME_1"] = "unixbox";
  f["KVT_SUB_JVM*PROGRAM_1"] = "com.example.App";
  f["KVT_SUB_JVM*PATH_1"] = "/opt/app.jar";
  f["KVT_SUB_JVM*D_1"] = "a=1\r\nb=two words\r\n";
  f["KVT_SUB_RSH*HOSTNAME_1"] = "remote";
  f["KVT_SUB_RSH*PROGRAM_1"] = "xclock";
  f["KVT_SUB_LPGM*PROGRAM_1"] = "xterm";
  f["KVT_SUB_AV*URL_1"] = "http://applets/a.html";
  f["KVT_SUB_TL*URL_1"] = "http://intranet/";
  f["KVT_SUB_5250*HOSTNAME_2"] = "as400b";
  f["KVT_SUB_5250*HOSTNAME_4"] = "after-gap";  // rows 3 is missing
  f["KVT_SUB_5250*HOSTNAME_5"] = "";           // a row whose fields are empty adds nothing
  PageRun r = set();
  ASSERT_EQ(r.status, 0) << r.output;
  const std::string text = file(kBobStartup);
  std::vector<std::string> order = {"tl5250 as400a", "tl3270 mainframe", "java", "rsh remote", "xterm",
                                    "appletviewer", "webnav", "tlterm -host unixbox", "tl5250 as400b",
                                    "tl5250 after-gap"};
  std::size_t at = 0;
  for (const std::string& word : order) {
    std::size_t found = text.find(word, at);
    ASSERT_NE(found, std::string::npos) << word << " after " << at << " in\n" << text;
    at = found;
  }
  EXPECT_NE(text.find("\"-Da=1\" \"-Db=two words\""), std::string::npos) << text;
  EXPECT_EQ(text.find("old"), std::string::npos) << "the RUN list is replaced: " << text;
  EXPECT_NE(text.find("MENUITEM \"m\" tl3270 keep"), std::string::npos) << "the menu stays: " << text;
  // A file that sources nothing keeps sourcing nothing.
  EXPECT_EQ(text.find("SOURCE"), std::string::npos) << text;
}

TEST_F(StartupSetTest, PlainBoxesAddOnePlainProgramEach) {
  auto& f = request.form;
  f["KVT_SUB_TL*PLAIN"] = "YES";
  f["KVT_SUB_5250*PLAIN"] = "YES";
  ASSERT_EQ(set().status, 0);
  const std::string text = file(kBobStartup);
  EXPECT_NE(text.find("RUN loadb webnav\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("RUN tl5250\r\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("tlb"), std::string::npos) << text;
}

// The SET page replaces the plain variables; the environment model's variables go
// to envvars.kvt; the INET page sets what it posts and keeps what it does not; the
// menu page's general variables.
TEST_F(StartupSetTest, VariablesGoToTheirFiles) {
  request.tree.file(kBobStartup, ucs2Template("SET OLD gone\r\nSET FULL_NAME Bob\r\nSET HTTP_PROXY p:1\r\n"));
  at("alice", "YES", "USER", "bob", "SET", "1");
  auto& f = request.form;
  f["KVT_SUB_ENV*NAME_1"] = "EDITOR";
  f["KVT_SUB_ENV*SETTING_1"] = "vi";
  f["KVT_SUB_ENV*NAME_2"] = "LANG";
  f["KVT_SUB_ENV*SETTING_2"] = "DE_DE";
  f["KVT_SUB_ENV*NAME_3"] = "";  // the empty row at the end
  f["KVT_SUB_ENV*SETTING_3"] = "";
  f["KVT_SUB_ENV*NAME_5"] = "GROUP";  // one of bob's groups
  f["KVT_SUB_ENV*SETTING_5"] = "staff";
  ASSERT_EQ(set().status, 0);
  std::string startup = file(kBobStartup), env = file(kBobEnv);
  EXPECT_NE(startup.find("SET EDITOR vi\r\n"), std::string::npos) << startup;
  EXPECT_EQ(startup.find("OLD"), std::string::npos) << startup;
  EXPECT_NE(env.find("SET LANG DE_DE\r\n"), std::string::npos) << env;
  EXPECT_NE(env.find("SET GROUP staff\r\n"), std::string::npos) << env;

  at("alice", "YES", "USER", "bob", "INET", nullptr);
  request.form["KVT_INET_FULL_NAME"] = "Bob \"B\" User";
  ASSERT_EQ(set().status, 0);
  startup = file(kBobStartup);
  EXPECT_NE(startup.find("FULL_NAME"), std::string::npos) << startup;
  EXPECT_NE(startup.find("Bob"), std::string::npos) << startup;
  EXPECT_NE(startup.find("SET HTTP_PROXY p:1\r\n"), std::string::npos) << "not posted, kept: " << startup;
  EXPECT_NE(startup.find("SET EDITOR vi\r\n"), std::string::npos) << "the first save stays: " << startup;

  at("alice", "YES", "USER", "bob", "MENUITEM", "1");
  request.form["KVT_SUB_GEN*KVT_LOCK"] = "ENABLE";
  request.form["KVT_SUB_GEN*KVT_TASKBAR"] = "DISABLE";
  request.form["KVT_SUB_LPGM*PROGRAM_1"] = "xcalc";
  request.form["KVT_SUB_LPGM*MENULABEL_1"] = "Calculator";
  ASSERT_EQ(set().status, 0);
  startup = file(kBobStartup);
  env = file(kBobEnv);
  EXPECT_NE(startup.find("SET KVT_LOCK YES\r\n"), std::string::npos) << startup;
  EXPECT_NE(startup.find("MENUITEM \"Calculator\""), std::string::npos) << startup;
  EXPECT_NE(env.find("SET KVT_TASKBAR NO\r\n"), std::string::npos) << env;
  EXPECT_NE(env.find("SET LANG DE_DE\r\n"), std::string::npos) << env;
}

// SOURCE by scope and command type, and the system file that group and user files
// source, made from the shipped one by the first save that needs it (a save that
// changes something: an untouched one writes nothing).
TEST_F(StartupSetTest, SourceByScopeAndCommandType) {
  struct Case {
    const char* scope;
    const char* object;
    const char* client;
    const char* installedBox;  // "KVT_SUB_INSTALLED_SOURCE" posted
    const char* systemBefore;  // the system file before, null: missing
    const char* file;
    const char* source;  // the SOURCE line, "" for none
    bool shippedMerged;
    std::vector<std::pair<const char*, const char*>> typed;  // a change, when the files change nothing else
  } cases[] = {
      {"USER", "bob", "RUN", nullptr, nullptr, kBobStartup, "${KVT_GROUP_PREFS}/startup.kvt", false,
       {{"KVT_SUB_5250*HOSTNAME_1", "h"}}},
      {"GROUP", "staff", "SET", nullptr, nullptr, kStaffStartup, "${KVT_ADMIN_SYSDEFAULTS}/startup.kvt", false,
       {{"KVT_SUB_ENV*NAME_1", "EDITOR"}, {"KVT_SUB_ENV*SETTING_1", "vi"}}},
      {"GROUP", "staff", "MENUITEM", "YES", nullptr, kStaffStartup, "${KVT_ADMIN_SYSDEFAULTS}/startup.kvt", false,
       {{"KVT_SUB_LPGM*PROGRAM_1", "xcalc"}}},
      {"SYSTEM", "SYSTEM", "MENUITEM", "YES", "SET A 1\r\n", kSystemStartup, "${KVT_PROD_SYSDEFAULTS}/startup.kvt",
       false, {}},
      {"SYSTEM", "SYSTEM", "MENUITEM", nullptr, "SOURCE x\r\nSET A 1\r\n", kSystemStartup, "", true, {}},
      // The other pages keep the SOURCE the file holds, or lacks: only a file that stops
      // sourcing the shipped one takes the shipped variables in.
      {"SYSTEM", "SYSTEM", "RUN", nullptr, "SOURCE some/where\r\n", kSystemStartup, "some/where", false, {}},
      {"SYSTEM", "SYSTEM", "SET", nullptr, "SET A 1\r\n", kSystemStartup, "", false, {}},
      {"SYSTEM", "SYSTEM", "MENUITEM", nullptr, "SET A 1\r\n", kSystemStartup, "", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.scope) + " " + c.client + (c.installedBox ? " box" : ""));
    request.tree.remove(kSystemStartup);
    request.tree.remove(kStaffStartup);
    if (c.systemBefore) request.tree.file(kSystemStartup, ucs2Template(c.systemBefore));
    at("alice", "YES", c.scope, c.object, c.client, "1");
    if (c.installedBox) request.form["KVT_SUB_INSTALLED_SOURCE"] = c.installedBox;
    for (const auto& [field, value] : c.typed) request.form[field] = value;
    PageRun r = set();
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string text = file(c.file);
    if (std::string(c.source).empty()) {
      EXPECT_EQ(text.find("SOURCE"), std::string::npos) << text;
    } else {
      EXPECT_NE(text.find(std::string("SOURCE ") + c.source + "\r\n"), std::string::npos) << text;
    }
    EXPECT_EQ(text.find("SET SHIPPED yes\r\n") != std::string::npos, c.shippedMerged) << text;
    // Group and user saves leave a system file to source: the shipped one's default.
    const std::string system = file(kSystemStartup);
    EXPECT_NE(system, "<missing>");
    if (!c.systemBefore) {
      EXPECT_EQ(system.rfind("VERSION R3M0\r\nSOURCE ${KVT_PROD_SYSDEFAULTS}/startup.kvt\r\n", 0), 0u) << system;
      EXPECT_EQ(system.find("tlterm"), std::string::npos) << system;
      EXPECT_EQ(system.find("KVT_LOCK"), std::string::npos) << system;
    }
  }
}

// Apply shows the page again and writes nothing, not even the system file a save
// would make; a save without the shipped startup file writes nothing either.
TEST_F(StartupSetTest, ApplyAndFailedChecksWriteNothing) {
  request.tree.remove(kSystemEnv);
  at("alice", "YES", "USER", "bob", "RUN", "2");
  request.form["KVT_SUB_5250*HOSTNAME_1"] = "as400a";
  const std::string before = userbaseState();
  PageRun r = set();
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("startup page strpgmu.htm"), std::string::npos) << r.output;
  // Only the system envvars.kvt that every startup page makes when it is missing.
  request.tree.remove(kSystemEnv);
  EXPECT_EQ(userbaseState(), before);

  request.tree.remove(kShipped);
  at("alice", "YES", "USER", "bob", "RUN", "1");
  request.form["KVT_SUB_5250*HOSTNAME_1"] = "as400a";
  EXPECT_TRUE(PageRequest::refused(set(), "KVT7028"));
  request.tree.remove(kSystemEnv);
  EXPECT_EQ(userbaseState(), before);
}

TEST_F(StartupSetTest, RefusalsNameTheFieldAndWriteNothing) {
  request.tree.file(kBobStartup, ucs2Template("RUN tl5250 old\r\nSET EDITOR vi\r\n"));
  request.tree.file(kBobEnv, ucs2Template("SET LANG EN_US\r\n"));
  struct Case {
    const char* user;
    const char* scope;
    const char* object;
    const char* client;
    std::vector<std::pair<std::string, std::string>> fields;
    const char* message;
    const char* names;  // the field the page names, or null
  } cases[] = {
      // A field the page does not declare, whatever its name starts with.
      {"alice", "USER", "bob", "INET", {{"KVT_INET_BOGUS", "x"}}, "KVT7002", "KVT_INET_BOGUS"},
      {"alice", "USER", "bob", "INET", {{"KVT_INET_PATH", "/evil"}}, "KVT7002", "KVT_INET_PATH"},
      {"alice", "USER", "bob", "INET", {{"KVT_INET_FULL_NAME", "Bob"}, {"KVT_INET_LD_PRELOAD", "/tmp/x.so"}},
       "KVT7002", "KVT_INET_LD_PRELOAD"},
      {"alice", "USER", "bob", "RUN", {{"KVT_SUB_5250*HOSTNAME_1", "h"}, {"KVT_SUB_EVIL*TITLE_1", "t"}}, "KVT7002",
       "KVT_SUB_EVIL*TITLE_1"},
      {"alice", "USER", "bob", "RUN", {{"KVT_SUB_5250*HOSTNAME_1", "h"}, {"KVT_SUB_AV*WW_1", "5"}}, "KVT7002",
       "KVT_SUB_AV*WW_1"},
      {"alice", "USER", "bob", "RUN", {{"KVT_SUB_MOSAIC*PLAIN", "YES"}}, "KVT7002", "KVT_SUB_MOSAIC*PLAIN"},
      {"alice", "USER", "bob", "SET", {{"KVT_SUB_ENV*NAME_1", "KVT_GROUP_PREFS"}, {"KVT_SUB_ENV*SETTING_1", "/x"}},
       "KVT7002", "KVT_SUB_ENV*NAME_1"},
      // Row fields without a row number.
      {"alice", "USER", "bob", "RUN", {{"KVT_SUB_5250*HOSTNAME", "h"}}, "KVT7002", "KVT_SUB_5250*HOSTNAME"},
      {"alice", "USER", "bob", "RUN", {{"KVT_SUB_5250*HOSTNAME_", "h"}}, "KVT7002", "KVT_SUB_5250*HOSTNAME_"},
      {"alice", "USER", "bob", "RUN", {{"KVT_SUB_5250*HOSTNAME_UNQ", "h"}}, "KVT7002", "KVT_SUB_5250*HOSTNAME_UNQ"},
      {"alice", "USER", "bob", "RUN", {{"KVT_SUB_5250*HOSTNAME_01", "h"}}, "KVT7002", "KVT_SUB_5250*HOSTNAME_01"},
      {"alice", "USER", "bob", "SET", {{"KVT_SUB_ENV*SETTING_0", "h"}}, "KVT7002", "KVT_SUB_ENV*SETTING_0"},
      // Who may save what.
      {"bob", "SYSTEM", "SYSTEM", "RUN", {{"KVT_SUB_5250*HOSTNAME_1", "h"}}, "KVT7020", nullptr},
      {"bob", "USER", "alice", "RUN", {{"KVT_SUB_5250*HOSTNAME_1", "h"}}, "KVT7020", nullptr},
      {"alice", "USER", "nosuch", "RUN", {{"KVT_SUB_5250*HOSTNAME_1", "h"}}, "KVT7034", nullptr},
      {"alice", "GROUP", "../x", "RUN", {{"KVT_SUB_5250*HOSTNAME_1", "h"}}, "KVT7002", nullptr},
  };
  const std::string before = userbaseState();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.user) + " " + c.object + " " + c.fields.front().first);
    const std::string user = c.user;
    at(c.user, user == "alice" ? "YES" : "NO", c.scope, c.object, c.client, "1");
    for (const auto& [name, value] : c.fields) request.form[name] = value;
    PageRun r = set();
    EXPECT_TRUE(PageRequest::refused(r, c.message));
    if (std::string(c.message) == "KVT7002") {
      EXPECT_EQ(r.output.rfind("Status: 400 Bad Request\n", 0), 0u) << r.output;
    }
    if (c.names) {
      EXPECT_NE(r.output.find(c.names), std::string::npos) << r.output;
    }
    request.tree.remove(kSystemEnv);
    EXPECT_EQ(userbaseState(), before);
  }
}

// A value the terminals' files cannot hold (a control character anywhere, a blank
// inside one word of a statement) brings the page back as typed, naming the field by
// its label; nothing is written.
TEST_F(StartupSetTest, UnstorableValuesComeBackAsTyped) {
  request.tree.file(kBobStartup, ucs2Template("RUN tl5250 old\r\n"));
  request.tree.file(kBobEnv, ucs2Template("SET LANG EN_US\r\n"));
  const char* binary = std::getenv("KVT_BINARY_DIR");
  ASSERT_NE(binary, nullptr);
  for (const char* page : {"strpgmu.htm", "envvaru.htm", "intevu.htm", "menuu.htm"}) {
    std::filesystem::copy_file(std::string(binary) + "/data/templates/Tmpls/EN_US/" + page,
                               request.tree.root + "/" + PageRequest::kNlv + "/" + page,
                               std::filesystem::copy_options::overwrite_existing);
  }
  const struct {
    const char* client;
    std::vector<std::pair<std::string, std::string>> fields;
    const char* why;
    const char* shown = nullptr;  // what the page shows again, as typed
  } cases[] = {
      {"RUN", {{"KVT_SUB_5250*HOSTNAME_1", "a\nRUN evil"}}, "control character"},
      {"RUN", {{"KVT_SUB_5250*HOSTNAME_1", "host\r\n"}}, "control character"},
      {"RUN", {{"KVT_SUB_5250*HOSTNAME_1", "ho\x01st"}}, "control character"},
      {"RUN", {{"KVT_SUB_5250*HOSTNAME_1", "two words"}}, "holds no blank"},
      {"RUN", {{"KVT_SUB_JVM*PROGRAM_1", "App"}, {"KVT_SUB_JVM*D_1", std::string("a=1\0", 4)}}, "control character"},
      // Beside a name that is no variable name, the value is still what is refused.
      {"SET", {{"KVT_SUB_ENV*NAME_1", "A-B"}, {"KVT_SUB_ENV*SETTING_1", "1"}, {"KVT_SUB_ENV*SETTING_2", "a\nb"}},
       "control character"},
      {"SET", {{"KVT_SUB_ENV*NAME_1", "RUNWM"}, {"KVT_SUB_ENV*SETTING_1", "x\x1b[2Jy"}}, "Value (row 1)</strong> cannot take"},
      // Half a row: what was typed comes back, and the empty field is named.
      {"SET", {{"KVT_SUB_ENV*NAME_1", ""}, {"KVT_SUB_ENV*SETTING_1", "orphan"}}, "Name (row 1)</strong> cannot stay empty", "value=\"orphan\""},
      {"SET", {{"KVT_SUB_ENV*NAME_1", "EDITOR"}, {"KVT_SUB_ENV*SETTING_1", " "}}, "Value (row 1)</strong> cannot stay empty", "value=\"EDITOR\""},
      // A group that is none of the user's: a choice the page did not offer.
      {"SET", {{"KVT_SUB_ENV*NAME_2", "GROUP"}, {"KVT_SUB_ENV*SETTING_2", "kvtadmin"}}, "one of the values the page offers"},
      {"SET", {{"KVT_SUB_ENV*NAME_1", "GROUP"}, {"KVT_SUB_ENV*SETTING_1", "../x"}}, "one of the values the page offers"},
      // What a terminal reads as more than one word, or as a quoted text cut short.
      {"RUN", {{"KVT_SUB_AV*URL_1", "http://a b/c"}}, "holds no blank"},
      {"RUN", {{"KVT_SUB_TL*URL_1", "http://x/\"><script>"}}, "double quote"},
      {"RUN", {{"KVT_SUB_5250*HOSTNAME_1", "h\"x"}}, "double quote"},
      {"RUN", {{"KVT_SUB_5250*HOSTNAME_1", "h"}, {"KVT_SUB_5250*TITLE_1", "a \"b\""}}, "double quote"},
      // Whatever control byte a variables page's field holds, the field is named by its
      // label.
      {"INET", {{"KVT_INET_HTTP_PROXY", "p:80\nx"}}, "Web proxy</strong> cannot take"},
      {"INET", {{"KVT_INET_HTTP_PROXY", "p:80\rx"}}, "Web proxy</strong> cannot take"},
      {"INET", {{"KVT_INET_HTTP_PROXY", std::string("p:80\0x", 6)}}, "Web proxy</strong> cannot take"},
      {"INET", {{"KVT_INET_HTTP_PROXY", "p:80\tx"}}, "Web proxy</strong> cannot take"},
      {"INET", {{"KVT_INET_HTTP_PROXY", "p:80\x7fx"}}, "Web proxy</strong> cannot take"},
      {"INET", {{"KVT_INET_FULL_NAME", "x\ry"}, {"KVT_INET_HTTP_PROXY", "p:80\nx"}}, "Full name</strong> cannot take"},
      {"MENUITEM", {{"KVT_SUB_GEN*KVT_LOCK", "YES\n"}}, "entry</strong> cannot take"},
      // Longer than a field holds: the notice says the bound.
      {"RUN", {{"KVT_SUB_5250*HOSTNAME_1", "h"}, {"KVT_SUB_5250*PARMS_1", std::string(5000, 'p')}},
       "longer than the 1024 characters"},
  };
  const std::string before = userbaseState();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fields.back().first);
    at("alice", "YES", "USER", "bob", c.client, "1");
    for (const auto& [name, value] : c.fields) request.form[name] = value;
    PageRun r = set();
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output.rfind("Status: 400 Bad Request\n", 0), 0u) << r.output;
    EXPECT_NE(r.output.find("Nothing was saved."), std::string::npos) << r.output;
    EXPECT_NE(r.output.find(c.why), std::string::npos) << r.output;
    if (c.shown != nullptr) {
      EXPECT_NE(r.output.find(c.shown), std::string::npos) << r.output;
    }
    request.tree.remove(kSystemEnv);
    EXPECT_EQ(userbaseState(), before);
  }
}

// A stored port the row cannot show stays as it stood when another field of the row
// changes; an untouched save keeps the file byte for byte.
TEST_F(StartupSetTest, AStoredPortTheRowCannotShowStays) {
  const std::string stored = ucs2Template("VERSION R3M0\r\nSOURCE ${KVT_PROD_SYSDEFAULTS}/startup.kvt\r\n"
                                          "RUN tl3270 hostB -port 99999 -cols 100\r\n");
  request.tree.file(kBobStartup, stored);
  // The row as the page shows it: the port as given, the size as its words.
  auto row = [this](const char* host) {
    at("alice", "YES", "USER", "bob", "RUN", "1");
    request.form["KVT_SUB_3270*HOSTNAME_1"] = host;
    request.form["KVT_SUB_3270*PORT_1"] = "99999";
    request.form["KVT_SUB_3270*SIZE_1"] = "-cols 100";
    request.form["KVT_SUB_3270*GRAPHICS_1"] = "DEFAULT";
    request.form["KVT_SUB_3270*CORNER_1"] = "UL";
  };
  row("hostB");
  ASSERT_EQ(set().status, 0);
  EXPECT_EQ(bytes(kBobStartup), stored);
  row("hostBZ");
  PageRun r = set();
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(file(kBobStartup).find("\r\nRUN tl3270 hostBZ -cols 100 -port 99999\r\n"), std::string::npos)
      << file(kBobStartup);
  // A port typed in its place replaces the stored one; one out of range is refused.
  row("hostBZ");
  request.form["KVT_SUB_3270*PORT_1"] = "2023";
  ASSERT_EQ(set().status, 0);
  EXPECT_NE(file(kBobStartup).find("\r\nRUN tl3270 hostBZ -cols 100 -port 2023\r\n"), std::string::npos)
      << file(kBobStartup);
  row("hostBZ");
  request.form["KVT_SUB_3270*PORT_1"] = "70000";
  const std::string before = bytes(kBobStartup);
  r = set();
  EXPECT_EQ(r.output.rfind("Status: 400 Bad Request\n", 0), 0u) << r.output;
  EXPECT_EQ(bytes(kBobStartup), before);
}

// A program row whose kind refuses a field brings the page back with every row as
// typed and a notice naming the entry, the field and what was typed; nothing is
// written.
TEST_F(StartupSetTest, RefusedProgramRowsComeBackAsTyped) {
  request.tree.file(kBobStartup, ucs2Template("RUN tl5250 old\r\nSET EDITOR vi\r\n"));
  request.tree.file(kBobEnv, ucs2Template("SET LANG EN_US\r\n"));
  const struct {
    std::vector<std::pair<std::string, std::string>> fields;
    const char* notice;
  } cases[] = {
      {{{"KVT_SUB_3270*HOSTNAME_1", "-oProxy"}}, "In 3270 session 1, \"Host name\" cannot hold \"-oProxy\""},
      {{{"KVT_SUB_JVM*PROGRAM_1", "p"}, {"KVT_SUB_JVM*PATH_1", "a\"b"}},
       "<strong>Class path (row 1)</strong> cannot take"},
      {{{"KVT_SUB_JVM*PROGRAM_1", "p"}}, "In Java program 1, \"Class path\" is needed"},
      {{{"KVT_SUB_JVM*PROGRAM_1", "p"}, {"KVT_SUB_JVM*PATH_1", "/a"}, {"KVT_SUB_JVM*MX_1", "12x"}},
       "<strong>Largest heap, size (row 1)</strong> cannot take"},
  };
  const char* binary = std::getenv("KVT_BINARY_DIR");
  ASSERT_NE(binary, nullptr);
  std::filesystem::copy_file(std::string(binary) + "/data/templates/Tmpls/EN_US/strpgmu.htm",
                             request.tree.root + "/" + PageRequest::kNlv + "/strpgmu.htm",
                             std::filesystem::copy_options::overwrite_existing);
  const std::string before = userbaseState();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fields.front().first);
    at("alice", "YES", "USER", "bob", "RUN", "1");
    request.form["KVT_SUB_5250*HOSTNAME_1"] = "typed";
    for (const auto& [name, value] : c.fields) request.form[name] = value;
    PageRun r = set();
    EXPECT_FALSE(PageRequest::refused(r, "KVT7002"));
    EXPECT_NE(r.output.find("Nothing was saved."), std::string::npos) << r.output;
    EXPECT_NE(r.output.find(c.notice), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("value=\"typed\""), std::string::npos);
    request.tree.remove(kSystemEnv);
    EXPECT_EQ(userbaseState(), before);
  }
}

// Two saves of one scope keep both changes: the second reads what the first wrote.
TEST_F(StartupSetTest, SavesInARowKeepBothChanges) {
  at("alice", "YES", "GROUP", "staff", "RUN", "1");
  request.form["KVT_SUB_5250*HOSTNAME_1"] = "as400a";
  ASSERT_EQ(set().status, 0);
  at("alice", "YES", "GROUP", "staff", "SET", "1");
  request.form["KVT_SUB_ENV*NAME_1"] = "EDITOR";
  request.form["KVT_SUB_ENV*SETTING_1"] = "vi";
  request.form["KVT_SUB_ENV*NAME_2"] = "LC_TIME";
  request.form["KVT_SUB_ENV*SETTING_2"] = "FR_FR";
  ASSERT_EQ(set().status, 0);
  const std::string text = file(kStaffStartup);
  EXPECT_NE(text.find("RUN tl5250 as400a"), std::string::npos) << text;
  EXPECT_NE(text.find("SET EDITOR vi\r\n"), std::string::npos) << text;
  EXPECT_NE(file("tessel/userbase/groups/staff/envvars.kvt").find("SET LC_TIME FR_FR\r\n"), std::string::npos);
}

// Every file a save replaces is written while the save holds the settings write
// lock, so a second save (of this page or of the language page) waits and then
// reads the first one's result.
TEST_F(StartupSetTest, FilesAreWrittenUnderTheSettingsLock) {
  auto lockHeld = [] {
    // Each work file of the request, just after it is made: nobody else may take
    // the lock now.
    ntshim::setPendingFileHook([](ntshim::PendingPoint point, const std::string&) {
      if (point != ntshim::PendingPoint::kCreated) return;
      int fd = open(KvtSettingsLock::lockFile(KvtSettingsLock::folder()).c_str(), O_RDONLY);
      const bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
      close(fd);
      if (free) _exit(77);
    });
  };
  // Every page makes the system envvars.kvt when it is missing, the version line
  // alone: no change of anyone's to lose, so not under the lock.
  request.tree.file(kSystemEnv, ucs2Template("VERSION R3M0\r\n"));
  at("alice", "YES", "USER", "bob", "SET", "1");
  request.form["KVT_SUB_ENV*NAME_1"] = "EDITOR";
  request.form["KVT_SUB_ENV*SETTING_1"] = "vi";
  PageRun r = set(lockHeld);
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(file(kBobStartup).find("SET EDITOR vi"), std::string::npos);
  EXPECT_NE(file(kSystemStartup), "<missing>") << "made under the lock too";

  // The language page takes only its own fields.
  request.form.erase("KVT_SUB_ENV*NAME_1");
  request.form.erase("KVT_SUB_ENV*SETTING_1");
  request.form["KVT_TAG_CLIENT"] = "LANG";
  request.form["KVT_TAG_LC_TIME"] = "FR_FR";
  request.shownByView<TLLocaleGetCgi>();
  r = request.run([lockHeld] {
    lockHeld();
    TLLocaleSetCgi page;
    page.serveRequest();
  });
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(file(kBobEnv).find("SET LC_TIME FR_FR"), std::string::npos);
}

// A save whose startup file cannot be written leaves envvars.kvt as it was too:
// whether the startup file cannot be opened for writing (the file system refuses it),
// or cannot take its new text's place after envvars.kvt already took its own.
TEST_F(StartupSetTest, HalfFailedSaveLeavesBothFiles) {
  struct Case {
    const char* what;
    bool envExisted;
    bool startupUnwritable;  // else: the startup file's replacement fails
  } cases[] = {
      {"startup file cannot be opened for writing", true, true},
      {"replacement fails", true, false},
      {"replacement fails, no envvars before", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    request.tree.remove(kBobEnv);
    request.tree.file(kBobStartup, ucs2Template("RUN tl5250 old\r\n"));
    if (c.envExisted) request.tree.file(kBobEnv, ucs2Template("SET LANG EN_US\r\n"));
    at("alice", "YES", "USER", "bob", "SET", "1");
    request.form["KVT_SUB_ENV*NAME_1"] = "LANG";
    request.form["KVT_SUB_ENV*SETTING_1"] = "DE_DE";
    request.form["KVT_SUB_ENV*NAME_2"] = "EDITOR";
    request.form["KVT_SUB_ENV*SETTING_2"] = "vi";
    const std::string envBefore = bytes(kBobEnv), startupBefore = bytes(kBobStartup);
    PageRun r;
    if (c.startupUnwritable) {
      // It reads as before, but no one may open it for writing.
      kvt::test::ImmutableFile unwritable(request.tree.root + "/" + kBobStartup);
      ASSERT_TRUE(unwritable.set());
      r = set();
    } else {
      r = set([] {
        // Just before startup.kvt is replaced, something puts a folder in its place.
        ntshim::setPendingFileHook([](ntshim::PendingPoint point, const std::string& target) {
          if (point != ntshim::PendingPoint::kBeforeReplace) return;
          if (target.size() < 11 || target.compare(target.size() - 11, 11, "startup.kvt") != 0) return;
          std::filesystem::remove(target);
          std::filesystem::create_directory(target);
        });
      });
      std::filesystem::remove_all(request.tree.root + "/" + kBobStartup);
      request.tree.file(kBobStartup, startupBefore);
    }
    EXPECT_TRUE(PageRequest::refused(r, "KVT7026"));
    EXPECT_EQ(bytes(kBobEnv), envBefore);
    EXPECT_EQ(bytes(kBobStartup), startupBefore);
  }
}

}  // namespace
