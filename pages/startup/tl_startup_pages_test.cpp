// The startup get page through the page protocol, as kvtcgsgt.exe drives it, on a
// private install tree with the fake accounts: the rows and controls of the page
// templates filled from a scope's startup file, the escaping of stored values, and
// the template rules of the streaming pass checked on small templates of their own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "pages/framework/page_test_support.h"
#include "pages/startup/tl_startup_get_cgi.h"

namespace {

using kvt_test::PageRequest;
using kvt_test::PageRun;
using kvt_test::ucs2Template;

// Counts the occurrences of needle in text.
size_t count(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

class StartupPagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    request.tree.mkdirs("tessel/userbase/users");
    request.tree.mkdirs("tessel/userbase/groups");
    request.tree.file(kInet, ucs2Template("FULL_NAME\nHTTP_PROXY\nSMTP_SERVER\n"));
    request.tree.file(kShipped, ucs2Template("VERSION R3M0\r\nSET SHIPPED yes\r\n"));
    request.tree.file(kSystemEnv, ucs2Template("SET KVT_TASKBAR NO\r\n"));
    at("alice", "YES", "SYSTEM", "SYSTEM", "RUN");
  }
  void at(const char* user, const char* admin, const char* scope, const char* object, const char* client) {
    request.signOnAt(user, admin, client, scope, object);
    request.form["KVT_TAG_VERIFY"] = "YES";
  }
  // The built page template of that name, as the installation has it.
  void installedTemplate(const std::string& name) {
    const char* binary = std::getenv("KVT_BINARY_DIR");
    ASSERT_NE(binary, nullptr);
    std::filesystem::copy_file(std::string(binary) + "/data/templates/Tmpls/EN_US/" + name,
                               request.tree.root + "/" + PageRequest::kNlv + "/" + name,
                               std::filesystem::copy_options::overwrite_existing);
  }
  void systemStartup(const std::string& text) { request.tree.file(kSystemStartup, ucs2Template(text)); }
  // The page body after the header, or the refusal.
  PageRun get() {
    return request.run([] {
      TLStartupGetCgi page;
      page.serveRequest();
    });
  }
  std::string body() {
    PageRun r = get();
    EXPECT_EQ(r.status, 0) << r.output;
    return r.output.rfind(PageRequest::kHeader, 0) == 0 ? r.output.substr(std::string(PageRequest::kHeader).size())
                                                       : r.output;
  }

  static constexpr const char* kInet = "tessel/prodbase/SysDef/inetvars.kvt";
  static constexpr const char* kShipped = "tessel/prodbase/SysDef/startup.kvt";
  static constexpr const char* kSystemStartup = "tessel/userbase/SysDef/startup.kvt";
  static constexpr const char* kSystemEnv = "tessel/userbase/SysDef/envvars.kvt";
  PageRequest request;
};

// One program of every kind the pages edit, with values that need escaping.
const char kEveryKind[] =
    "VERSION R3M0\r\n"
    "RUN tl5250 as400a -title \"T<1>&\" -image enable\r\n"
    "RUN tl5250\r\n"
    "RUN tl5250\r\n"
    "RUN tl3270 mvs1 -cols 80 -rows 32 -port 2023\r\n"
    "RUN tlterm -host vax1\r\n"
    "RUN java -classpath /x -mx32m \\\r\nC\r\n"
    "RUN rsh host1 xterm -ls\r\n"
    "RUN rsh localhost xclock\r\n"
    "RUN appletviewer http://h/a.html?x=1&y=<2>\r\n"
    "RUN webnav home.html\r\n"
    "MENUITEM \"Web <1>\" loadb webnav\r\n"
    "MENUITEM \"Web 2\" loadb webnav two.html\r\n";

TEST_F(StartupPagesTest, ProgramsPageShowsARowPerProgramAndABlankRowPerKind) {
  installedTemplate("strpgms.htm");
  systemStartup(kEveryKind);
  const std::string page = body();
  struct Row {
    const char* field;
  } rows[] = {
      // 5250: the plain program is the check box (the second one is kept as read).
      {"name=\"KVT_SUB_5250*HOSTNAME_1\" value=\"as400a\""},
      {"name=\"KVT_SUB_5250*TITLE_1\" value=\"T&lt;1&gt;&amp;\""},
      {"name=\"KVT_SUB_5250*IMAGE_1\"><OPTION VALUE=DEFAULT >Default</OPTION><OPTION  SELECTED VALUE=ENABLE>"},
      {"name=\"KVT_SUB_5250*HOSTNAME_2\" value=\"\""},
      {"name=\"KVT_SUB_5250*PLAIN\" VALUE=\"YES\" CHECKED >"},
      {"name=\"KVT_SUB_3270*PLAIN\" VALUE=\"YES\">"},
      {"name=\"KVT_SUB_3270*HOSTNAME_1\" value=\"mvs1\""},
      {"name=\"KVT_SUB_3270*PORT_1\" value=\"2023\""},
      {"<OPTION  SELECTED VALUE=X32X80>"},
      {"name=\"KVT_SUB_VT320*HOSTNAME_1\" value=\"vax1\""},
      {"name=\"KVT_SUB_JVM*PROGRAM_1\" value=\"C\""},
      {"name=\"KVT_SUB_JVM*MX_1\" value=\"32\""},
      {"name=\"KVT_SUB_JVM*UMX_1\" VALUE=\"M\" CHECKED >"},
      {"name=\"KVT_SUB_JVM*UMX_1\" VALUE=\"K\">"},
      {"name=\"KVT_SUB_JVM*PROGRAM_2\" value=\"\""},
      {"name=\"KVT_SUB_RSH*HOSTNAME_1\" value=\"host1\""},
      {"name=\"KVT_SUB_RSH*PROGRAM_1\" value=\"xterm\""},
      {"name=\"KVT_SUB_LPGM*PROGRAM_1\" value=\"xclock\""},
      {"name=\"KVT_SUB_AV*URL_1\" value=\"http://h/a.html?x=1&amp;y=&lt;2&gt;\""},
      {"name=\"KVT_SUB_TL*URL_1\" value=\"home.html\""},
      {"name=\"KVT_SUB_5250*REMOVE_2\""},
      // The row counts, section by section.
      {"NAME=\"KVT_TAG_COUNT_1\" VALUE=\"2\""},
      {"NAME=\"KVT_TAG_COUNT_2\" VALUE=\"2\""},
      {"NAME=\"KVT_TAG_COUNT_8\" VALUE=\"1\""},
  };
  for (const Row& r : rows) EXPECT_NE(page.find(r.field), std::string::npos) << r.field << "\n" << page;
  EXPECT_EQ(page.find("KVT_SUB_5250*HOSTNAME_3"), std::string::npos);
  // The terminal starts one browser: its row, and no blank row after it.
  EXPECT_EQ(page.find("KVT_SUB_TL*URL_2"), std::string::npos);
  // The menu's entries are not on the programs page.
  EXPECT_EQ(page.find("two.html"), std::string::npos);
  // Every tag was filled or dropped; no template name reached the page.
  EXPECT_EQ(page.find("KVT_SUB_"), page.find("KVT_SUB_5250*PLAIN"));
  EXPECT_EQ(page.find("_UNQ"), std::string::npos);
  EXPECT_EQ(page.find("_VALUE"), std::string::npos);
  EXPECT_EQ(page.find("<1>"), std::string::npos);
  EXPECT_EQ(count(page, "NAME=\"KVT_TAG_COUNT_"), 3 * 8u);  // in each form's hidden fields
}

TEST_F(StartupPagesTest, MenuPageShowsEveryEntryAndTheDesktopChoices) {
  installedTemplate("menus.htm");
  systemStartup(std::string(kEveryKind) + "SET KVT_HIDE YES\r\n");
  at("alice", "YES", "SYSTEM", "SYSTEM", "MENUITEM");
  const std::string page = body();
  for (const char* field : {
           "name=\"KVT_SUB_TL*MENULABEL_1\" value=\"Web &lt;1&gt;\"",
           "name=\"KVT_SUB_TL*URL_2\" value=\"two.html\"",
           "name=\"KVT_SUB_TL*URL_3\" value=\"\"",
           "name=\"KVT_SUB_5250*HOSTNAME_1\" value=\"\"",
           // The file has no SOURCE: the shipped entries are not offered.
           "name=\"KVT_SUB_INSTALLED_SOURCE\" VALUE=\"YES\">",
           // A stored YES shows ENABLE; a stored NO (in envvars.kvt) DISABLE; none DEFAULT.
           "name=\"KVT_SUB_GEN*KVT_HIDE\"><OPTION VALUE=DEFAULT >As set for everyone</OPTION><OPTION  SELECTED VALUE=ENABLE>",
           "name=\"KVT_SUB_GEN*KVT_TASKBAR\"><OPTION VALUE=DEFAULT >As set for everyone</OPTION><OPTION VALUE=ENABLE>Shown</OPTION><OPTION  SELECTED VALUE=DISABLE>",
           "name=\"KVT_SUB_GEN*KVT_LOCK\"><OPTION  SELECTED VALUE=DEFAULT >",
       }) {
    EXPECT_NE(page.find(field), std::string::npos) << field << "\n" << page;
  }
  EXPECT_EQ(page.find("PLAIN"), std::string::npos);
  EXPECT_EQ(page.find("KVT_SUB_TL*URL_4"), std::string::npos);
}

TEST_F(StartupPagesTest, VariablePagesEscapeTheStoredValues) {
  systemStartup("VERSION R3M0\r\nSET MYVAR a<b>&c\r\nSET OTHER x'y\r\nSET FULL_NAME Ann <a&b> O'Neil\r\n");
  installedTemplate("envvars.htm");
  at("alice", "YES", "SYSTEM", "SYSTEM", "SET");
  std::string page = body();
  for (const char* field : {"name=\"KVT_SUB_ENV*NAME_1\" value=\"MYVAR\"",
                            "name=\"KVT_SUB_ENV*SETTING_1\" value=\"a&lt;b&gt;&amp;c\"",
                            "name=\"KVT_SUB_ENV*SETTING_2\" value=\"x&#39;y\"",
                            "name=\"KVT_SUB_ENV*NAME_3\" value=\"\"", "name=\"KVT_SUB_ENV*REMOVE_3\"",
                            "NAME=\"KVT_TAG_COUNT_1\" VALUE=\"3\""}) {
    EXPECT_NE(page.find(field), std::string::npos) << field << "\n" << page;
  }
  // An Internet variable is not a plain variable.
  EXPECT_EQ(page.find("FULL_NAME"), std::string::npos);

  installedTemplate("intevs.htm");
  at("alice", "YES", "SYSTEM", "SYSTEM", "INET");
  page = body();
  EXPECT_NE(page.find("name=\"KVT_INET_FULL_NAME\" value=\"Ann &lt;a&amp;b&gt; O&#39;Neil\""), std::string::npos)
      << page;
  // A variable without a value, and one the shipped list does not name.
  EXPECT_NE(page.find("name=\"KVT_INET_HTTP_PROXY\" value=\"\""), std::string::npos);
  EXPECT_NE(page.find("name=\"KVT_INET_NO_PROXY\" value=\"\""), std::string::npos);
  EXPECT_EQ(page.find("KVT_SUB_"), std::string::npos);
  EXPECT_EQ(page.find("KVT_TAG_COUNT_"), std::string::npos);
}

// The streaming pass's rules, each on a small template of its own at the RUN page.
TEST_F(StartupPagesTest, TemplateRules) {
  systemStartup("VERSION R3M0\r\nRUN tl3270 h -cols 80 -rows 32\r\nRUN tl3270 g -cols 90 -rows 9\r\n"
                "RUN java -classpath /x -mx32m \\\r\nC\r\nRUN java -classpath /x -mx4 \\\r\nD\r\nRUN rsh h2 p\r\n");
  const std::string row3270 = "<!--\"KVT_SUB_RBEGIN\"-->[<SELECT NAME=\"KVT_SUB_3270*SIZE_UNQ\">"
                              "<OPTION VALUE=X24X80 SELECTED>a<OPTION VALUE=DEFAULT>d<OPTION VALUE=X32X80>b</SELECT>]"
                              "<!--\"KVT_SUB_REND\"-->";
  const std::string rowJava = "<!--\"KVT_SUB_RBEGIN\"-->[\"KVT_SUB_JVM*PROGRAM_VALUE\""
                              "<INPUT NAME=\"KVT_SUB_JVM*UMX_UNQ\" VALUE=\"B\" CHECKED>"
                              "<INPUT NAME=\"KVT_SUB_JVM*UMX_UNQ\" VALUE=\"M\">]<!--\"KVT_SUB_REND\"-->";
  const std::string rowRsh = "<!--\"KVT_SUB_RBEGIN\"-->[<INPUT NAME=\"KVT_SUB_RSH*WINDOW_UNQ\" CHECKED>"
                             "\"KVT_SUB_RSH*NONE_VALUE\"|\"KVT_SUB_RSH*NONE_UNQ\"]<!--\"KVT_SUB_REND\"-->";
  struct Case {
    const char* what;
    std::string htm;
    std::string page;
  } cases[] = {
      // A size the list does not offer is its first option, selected, as it stands.
      {"a size marks its option and the template's mark goes", row3270,
       "[<SELECT NAME=\"KVT_SUB_3270*SIZE_1\"><OPTION VALUE=X24X80 >a<OPTION VALUE=DEFAULT>d"
       "<OPTION  SELECTED VALUE=X32X80>b</SELECT>]"
       "[<SELECT NAME=\"KVT_SUB_3270*SIZE_2\"><OPTION SELECTED VALUE=\"-cols 90 -rows 9\">-cols 90 -rows 9\n"
       "<OPTION VALUE=X24X80 >a<OPTION VALUE=DEFAULT>d<OPTION VALUE=X32X80>b</SELECT>]"
       // The blank row keeps the template's own choice.
       "[<SELECT NAME=\"KVT_SUB_3270*SIZE_3\"><OPTION VALUE=X24X80 SELECTED>a<OPTION VALUE=DEFAULT>d"
       "<OPTION VALUE=X32X80>b</SELECT>]"},
      // A row without a size (the blank row too) ticks the unit a size typed there
      // takes, whatever the template marked.
      {"one radio button of a group is checked; a row without a size shows the size's own unit", rowJava,
       "[\"C\"<INPUT NAME=\"KVT_SUB_JVM*UMX_1\" VALUE=\"B\" ><INPUT NAME=\"KVT_SUB_JVM*UMX_1\" VALUE=\"M\" CHECKED >]"
       "[\"D\"<INPUT NAME=\"KVT_SUB_JVM*UMX_2\" VALUE=\"B\" ><INPUT NAME=\"KVT_SUB_JVM*UMX_2\" VALUE=\"M\" CHECKED >]"
       "[\"\"<INPUT NAME=\"KVT_SUB_JVM*UMX_3\" VALUE=\"B\" ><INPUT NAME=\"KVT_SUB_JVM*UMX_3\" VALUE=\"M\" CHECKED >]"},
      {"a box of NO loses the template's mark; a field the program lacks", rowRsh,
       "[<INPUT NAME=\"KVT_SUB_RSH*WINDOW_1\" >|\"KVT_SUB_RSH*NONE_1\"]"
       "[<INPUT NAME=\"KVT_SUB_RSH*WINDOW_2\" CHECKED>\"KVT_SUB_RSH*NONE_VALUE\"|\"KVT_SUB_RSH*NONE_UNQ\"]"},
      {"an unknown tag outside the sections is dropped; STOP keeps the rest", "a\"KVT_SUB_WHAT\"b<!--\"KVT_SUB_X\"-->c"
       "<!--\"KVT_SUB_STOP\"-->\"KVT_SUB_SERVER\"",
       "abc<!--\"KVT_SUB_STOP\"-->\"KVT_SUB_SERVER\""},
      {"an Internet or general tag without a variable's name",
       "<INPUT VALUE=\"KVT_SUB_INET\"><SELECT NAME=\"KVT_SUB_GEN*\"><OPTION VALUE=DEFAULT>d"
       "<OPTION VALUE=ENABLE SELECTED>e</SELECT>",
       "<INPUT VALUE=\"\"><SELECT NAME=\"KVT_SUB_GEN*\"><OPTION  SELECTED VALUE=DEFAULT>d"
       "<OPTION VALUE=ENABLE >e</SELECT>"},
      {"a section after the hidden fields is filled but not counted",
       "<!--\"KVT_SUB_RBEGIN\"-->x<!--\"KVT_SUB_REND\"-->{\"KVT_SUB_HIDDEN\"}" + rowRsh,
       ""},
  };
  for (const Case& c : cases) {
    request.templateFile("strpgms.htm", c.htm);
    const std::string page = body();
    if (!c.page.empty()) {
      EXPECT_EQ(page, c.page) << c.what;
    } else {
      EXPECT_NE(page.find("NAME=\"KVT_TAG_COUNT_1\" VALUE=\"1\""), std::string::npos) << c.what << page;
      EXPECT_EQ(page.find("KVT_TAG_COUNT_2"), std::string::npos) << c.what << page;
      EXPECT_NE(page.find("KVT_SUB_RSH*WINDOW_2"), std::string::npos) << c.what << page;
    }
  }
}

TEST_F(StartupPagesTest, AtMostTenSectionsAreFilled) {
  systemStartup("VERSION R3M0\r\nRUN rsh h2 p\r\n");
  std::string htm;
  for (int i = 0; i < 11; ++i) htm += "<!--\"KVT_SUB_RBEGIN\"-->(\"KVT_SUB_RSH*PROGRAM_VALUE\")<!--\"KVT_SUB_REND\"-->";
  htm += "\"KVT_SUB_HIDDEN\"";
  request.templateFile("strpgms.htm", htm);
  const std::string page = body();
  EXPECT_EQ(count(page, "(\"p\")(\"\")"), 10u) << page;
  // The eleventh section's text stays, its row tag dropped like any other.
  EXPECT_NE(page.find(")()"), std::string::npos) << page;
  EXPECT_NE(page.find("KVT_TAG_COUNT_10"), std::string::npos);
  EXPECT_EQ(page.find("KVT_TAG_COUNT_11"), std::string::npos);
}

TEST_F(StartupPagesTest, ASectionWithoutItsEndIsRefused) {
  request.templateFile("strpgms.htm", "<!--\"KVT_SUB_RBEGIN\"-->x\"KVT_SUB_REND\"");
  EXPECT_TRUE(PageRequest::refused(get(), "KVT7003"));
}

}  // namespace
