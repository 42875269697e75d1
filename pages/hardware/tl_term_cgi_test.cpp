// The hardware and printer pages through the page protocol, as kvtcgtgt.exe and
// kvtcgtst.exe drive them, on a private install tree with the fake accounts
// (alice in kvtadmin, bob in kvtuser): names of tags and fields, the path and
// password rules, the filled templates (values escaped, the password never
// shown, boot files and printer rows repeated) and the saves with their
// refusals.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "hardware/password_scrambler.h"
#include "hardware/terminal_name_resolver.h"
#include "pages/hardware/tl_java_cgi.h"
#include "pages/hardware/tl_term_cgi.h"
#include "hardware/tpg_test_support.h"
#include "pages/framework/kvt_accounts.h"
#include "pages/framework/page_test_support.h"

namespace {

using kvt_test::PageRequest;
using kvt_test::PageRun;
using tpgtest::show;

const char kDefaults[] = "tessel/prodbase/configs/defaults.kvt";
const char kHosts[] = "tessel/prodbase/configs/hosts.kvt";

std::string scrambled(const std::string& plain) {
  char out[64] = {};
  std::string copy = plain;
  EncodePassword(copy.data(), out);
  return std::string("<ENCODED>") + out;
}

class TermPagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    request.tree.file("tessel/prodbase/configs/configd.doc",
                      tpgtest::readSource("data/configs/configd.doc"));
    request.tree.mkdirs("tessel/userbase/users");
    request.tree.mkdirs("tessel/userbase/groups");
    request.templateFile("terms.htm", kHardwareTemplate);
    request.templateFile("termt.htm", kHardwareTemplate);
    request.templateFile("termu.htm", kHardwareTemplate);
    request.templateFile("termi.htm", kHardwareTemplate);
    request.templateFile("printers.htm", kPrinterTemplate);
    request.templateFile("printeru.htm", kPrinterTemplate);
    for (const char* page : {"term.htm", "setmain.htm", "printer.htm", "scope.htm"})
      request.templateFile(page, std::string("<HTML>common ") + page + "\"KVT_SUB_HIDDEN\"</HTML>");
    signOn("alice", "YES", "SYSTEM", "", "TERMINAL");
  }
  void signOn(const char* user, const char* admin, const char* scope, const char* object,
              const char* client) {
    request.signOnAt(user, admin, client, scope, object);
    request.form["KVT_TAG_VERIFY"] = "YES";
  }
  void write(const std::string& relative, const std::string& text) {
    request.tree.file(relative, text);
  }
  std::string file(const std::string& relative) const { return request.tree.read(relative); }
  bool exists(const std::string& relative) const { return request.tree.exists(relative); }
  PageRun get() {
    return request.serve<TLTermGetCgi>();
  }
  PageRun set(const std::map<std::string, std::string>& fields) {
    for (const auto& [name, value] : fields) request.form[name] = value;
    request.shownByView<TLTermGetCgi>();
    return request.serve<TLTermSetCgi>();
  }

  static constexpr const char* kHardwareTemplate =
      "<HTML>\"KVT_SUB_HIDDEN\"\n"
      "L=\"KVT_SUB_unit_initial_locale\" P=\"KVT_SUB_unit_global_password\"\n"
      "B=\"KVT_SUB_boot_prom_update_file\" BG=\"KVT_SUB_pref_screen_background_bitmap_file\"\n"
      "BGB=\"KVT_SUB_pref_screen_background_bitmap_button\" "
      "SSB=\"KVT_SUB_pref_screensaver_bitmap_button\"\n"
      "C1=\"KVT_SUB_exec_startup_commands__command_1\" "
      "C2=\"KVT_SUB_exec_startup_commands__command_2\"\n"
      "H=\"KVT_SUB_TAG_HOST_CONFIG\" HT=\"KVT_SUB_TAG_HOST_TABLE\" X=\"KVT_SUB_DBEGIN\"\n"
      "<SELECT><!--\"KVT_SUB_RBEGIN\"--><OPTION VALUE=\"KVT_SUB_BOOT_PROM_VALUE\">"
      "<!--\"KVT_SUB_BOOT_PROM_TEXT\"--><!--\"KVT_SUB_REND\"--></SELECT>\n"
      "<!--\"KVT_SUB_STOP\"-->\"KVT_SUB_unit_initial_locale\"\n"
      // The fields the save takes, behind the end of the tags.
      "<FORM ACTION=\"../cgi-bin/kvtcgtst.exe\"><INPUT NAME=\"KVT_unit_initial_locale\">"
      "<INPUT NAME=\"KVT_unit_keyboard_language\"><INPUT NAME=\"KVT_unit_global_password\">"
      "<INPUT NAME=\"KVT_TAG_PASSWORD_CLEAR\"><INPUT NAME=\"KVT_boot_prom_update_file\">"
      "<INPUT NAME=\"KVT_SUB_exec_startup_commands__command_UNQ\"><INPUT NAME=\"KVT_TAG_HOST_CONFIG\">"
      "<INPUT NAME=\"KVT_TAG_HOST_TABLE\"></FORM></HTML>";
  static constexpr const char* kPrinterTemplate =
      "<HTML>E1=\"KVT_SUB_print_lpr_servers__enabled_1\" "
      "S1=\"KVT_SUB_print_lpr_servers__server_1\" D=\"KVT_SUB_print_lpr_servers__use_as_default_1\"\n"
      "A=\"KVT_SUB_print_access_control_enabled\" AL=\"KVT_SUB_print_access_control_list__host_1\"\n"
      "<!--\"KVT_SUB_RBEGIN\"-->[<INPUT NAME=\"KVT_TAG_ROW\" VALUE=\"KVT_SUB_print_lpr_servers__use_as_default_UNQ\">"
      "<INPUT NAME=\"KVT_SUB_print_lpr_servers__server_UNQ\" VALUE=\"KVT_SUB_print_lpr_servers__server_VALUE\">"
      "<SELECT NAME=\"KVT_SUB_print_lpr_servers__datastream_type_UNQ\"><OPTION VALUE=\"ps\" SELECTED>"
      "<OPTION VALUE=\"pcl\"></SELECT>]\n<!--\"KVT_SUB_REND\"-->\"KVT_SUB_HIDDEN\"<!--\"KVT_SUB_STOP\"-->\n"
      // The fields the save takes, behind the end of the tags.
      "<FORM ACTION=\"../cgi-bin/kvtcgtst.exe\"><INPUT NAME=\"KVT_SUB_print_lpr_servers__server_UNQ\">"
      "<INPUT NAME=\"KVT_SUB_print_lpr_servers__queue_name_UNQ\">"
      "<INPUT NAME=\"KVT_SUB_print_lpr_servers__enabled_UNQ\">"
      "<INPUT NAME=\"KVT_print_lpr_servers__use_as_default_1\"><INPUT NAME=\"KVT_print_access_control_enabled\">"
      "<INPUT NAME=\"KVT_print_access_control_list__host_1\"><BUTTON NAME=\"KVT_TAG_SUBMIT\"></FORM></HTML>";

  PageRequest request;
};

TEST_F(TermPagesTest, NamesOfTagsAndFields) {
  struct Case {
    const char* tag;
    const char* name;
    const char* table;
    const char* column;
    const char* row;
  } cases[] = {
      {"KVT_SUB_print_lpr_servers__queue_name_3", "print-lpr-servers--queue-name-3",
       "print-lpr-servers", "queue-name", "3"},
      {"KVT_SUB_pref_screensaver_style", "pref-screensaver-style", "pref-screensaver-style",
       "pref-screensaver-style", "style"},
      {"KVT_SUB_exec_startup_commands__command_12", "exec-startup-commands--command-12",
       "exec-startup-commands", "command", "12"},
      {"KVT_SUB_x__y", "x--y", "x", "y", "y"},
      {"KVT_SUB_", "", "", "", ""},
  };
  for (const Case& c : cases) {
    const KVTString name = TLTermCgi::prefNameOf(KVTString(c.tag), 8);
    EXPECT_EQ(show(name), c.name);
    EXPECT_EQ(show(TLTermCgi::tableOfName(name)), c.table) << c.tag;
    EXPECT_EQ(show(TLTermCgi::columnOfName(name)), c.column) << c.tag;
    EXPECT_EQ(show(TLTermCgi::rowOfName(name)), c.row) << c.tag;
  }
  EXPECT_EQ(show(TLTermSetCgi::fieldToPrefName(KVTString("KVT_boot_prom_update_file"))),
            "boot-prom-update-file");
}

TEST_F(TermPagesTest, PathRules) {
  struct Case {
    const char* value;
    const char* stripped;
    const char* bitmapShown;
    int shipped;
  } cases[] = {
      {"/tesvane/prodbase/SysDef/tiles.xbm", "tiles.xbm", "tiles.xbm", 1},
      {"/tesvane/prodbase/SysDef/corvelwall.xbm", "corvelwall.xbm", "corvelwall.xbm", 1},
      {"/tesvane/prodbase/SysDef/own.xbm", "own.xbm", "/tesvane/prodbase/SysDef/own.xbm", 0},
      {"tiles.xbm", "tiles.xbm", "tiles.xbm", 0},
      {"", "", "", 0},
  };
  for (const Case& c : cases) {
    KVTString stripped(c.value), shown(c.value);
    TLTermCgi::stripPath(stripped);
    TLTermCgi::stripBitmapPath(shown);
    EXPECT_EQ(show(stripped), c.stripped);
    EXPECT_EQ(show(shown), c.bitmapShown);
    EXPECT_EQ(TLTermCgi::isBitmapShipped(KVTString(c.value)), c.shipped) << c.value;
  }
  // The save's addBitmapPath undoes the view's stripBitmapPath; a value that names a
  // folder of its own (the shipped one included) is never prefixed again.
  for (auto [name, path] : {std::pair{"", ""},
                            {"a.xbm", "/tesvane/prodbase/SysDef/a.xbm"},
                            {"tiles.xbm", "/tesvane/prodbase/SysDef/tiles.xbm"},
                            {"/tesvane/prodbase/SysDef/a.xbm", "/tesvane/prodbase/SysDef/a.xbm"},
                            {"/abs/path.xbm", "/abs/path.xbm"},
                            {"sub/dir.xbm", "sub/dir.xbm"},
                            {"C:\\BITMAPS\\", "C:\\BITMAPS\\"}}) {
    KVTString v(name);
    TLTermCgi::addBitmapPath(v);
    EXPECT_EQ(show(v), path);
    KVTString shown(path);
    TLTermCgi::stripBitmapPath(shown);
    TLTermCgi::addBitmapPath(shown);
    EXPECT_EQ(show(shown), path) << "shown and saved again";
  }
}

TEST_F(TermPagesTest, TemplateFollowsScopeRoleAndClient) {
  struct Case {
    TLMgrScope scope;
    int admin;
    const char* client;
    const char* page;
  } cases[] = {
      {kScopeSystem, 1, "TERMINAL", "/terms.htm"},  {kScopeSystem, 0, "PRINTER", "/printers.htm"},
      {kScopeTerm, 1, "TERMINAL", "/termt.htm"},    {kScopeTermAlias, 1, "PRINTER", "/printert.htm"},
      {kScopeUser, 1, "TERMINAL", "/termu.htm"},    {kScopeUserAlias, 1, "PRINTER", "/printeru.htm"},
      {kScopeGroup, 1, "PRINTER", "/printerg.htm"}, {kScopeGroup, 0, "PRINTER", "/printeri.htm"},
      {kScopeUser, 0, "TERMINAL", "/termi.htm"},    {kScopeGeneral, 1, "TERMINAL", ""},
      {kScopeUser, 0, "PRINTER", "/printeri.htm"},
  };
  for (const Case& c : cases) {
    TLTermGetCgi page;
    page.scope = c.scope;
    page.adminFlag = c.admin;
    page.clientType = c.client;
    page.nlv = PageRequest::kNlv;
    page.setFiles();
    EXPECT_EQ(show(page.htmlFileName), std::string(PageRequest::kNlv) + c.page);
  }
}

TEST_F(TermPagesTest, HardwarePageShowsValuesEscapedAndNeverThePassword) {
  write(kDefaults, "#version R3M0\nset unit-initial-locale=a<b\"\n"
                   "set unit-global-password=\"" + scrambled("sesame") + "\"\n"
                   "set boot-prom-update-file=\"/tesvane/prodbase/proms/bootm\"\n"
                   "set pref-screen-background-type=bitmap\n"
                   "set pref-screen-background-bitmap-file=\"/tesvane/prodbase/SysDef/tiles.xbm\"\n"
                   "set exec-startup-commands[-1]={{\"run <x>\"}}\n");
  for (const char* f : {"tessel/prodbase/proms/bootm", "tessel/prodbase/proms/trflash",
                        "tessel/prodbase/proms/a&b"})
    write(f, "x");
  request.tree.mkdirs("tessel/prodbase/proms/folder");
  // A link in the web account's folder is no boot file to offer, even to a file there.
  ASSERT_EQ(::symlink("bootm", (request.tree.root + "/tessel/prodbase/proms/linked").c_str()), 0);
  const std::string before = file(kDefaults);
  PageRun r = get();
  ASSERT_EQ(r.status, 0) << r.output;
  for (const char* expected :
       {"L=\"a&lt;b&quot;\"", "P=\"\"", "B=\"bootm\"", "BG=\"tiles.xbm\"", "BGB=\"1\"", "SSB=\"0\"",
        "C1=\"run &lt;x&gt;\"", "C2=\"DEFAULT\"", "H=\"false\"", "HT=\"DEFAULT\"", "X=\"DEFAULT\"",
        "NAME=\"KVT_TAG_SCOPE\"",
        "<SELECT><OPTION VALUE=\"tessel/prodbase/proms/a&amp;b\">a&amp;b"
        "<OPTION VALUE=\"tessel/prodbase/proms/bootm\">bootm"
        "<OPTION VALUE=\"tessel/prodbase/proms/trflash\">trflash</SELECT>",
        "<!--\"KVT_SUB_STOP\"-->\"KVT_SUB_unit_initial_locale\""})
    EXPECT_NE(r.output.find(expected), std::string::npos) << expected << "\n" << r.output;
  EXPECT_EQ(r.output.find("sesame"), std::string::npos);
  EXPECT_EQ(r.output.find("ENCODED"), std::string::npos);
  EXPECT_EQ(r.output.find("KVT_TAG_WARNING"), std::string::npos);
  EXPECT_EQ(file(kDefaults), before);
}

TEST_F(TermPagesTest, ViewsCreateNothing) {
  // A stored password that cannot be read is never shown; the page still opens.
  write(kDefaults, "#version R3M0\nset unit-global-password=\"plain\"\n");
  const std::string corrupt = file(kDefaults);
  PageRun opened = get();
  ASSERT_EQ(opened.status, 0) << opened.output;
  EXPECT_NE(opened.output.find("P=\"\""), std::string::npos) << opened.output;
  EXPECT_EQ(opened.output.find("plain"), std::string::npos) << opened.output;
  EXPECT_EQ(file(kDefaults), corrupt);
  // A terminal without files of its own, with and without the verify flag.
  signOn("alice", "YES", "TERM", "term01", "TERMINAL");
  PageRun r = get();
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("common term.htm"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("\"KVT_TAG_WARNING\" VALUE=\"TERM\""), std::string::npos) << r.output;
  request.form["KVT_TAG_VERIFY"] = "NO";
  r = get();
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("L=\"DEFAULT\""), std::string::npos) << r.output;
  // A user who does not exist.
  signOn("alice", "YES", "USER", "nobody", "TERMINAL");
  // Typed on the scope page: the scope page (the common page) again, nothing opened.
  const PageRun unknown = get();
  EXPECT_EQ(unknown.status, 0) << unknown.output;
  EXPECT_NE(unknown.output.find("common term.htm"), std::string::npos) << unknown.output;
  for (const char* path : {"tessel/prodbase/configs/term01", "tessel/prodbase/configs/term01.tlt",
                           "tessel/prodbase/configs/term01.trm", "tessel/userbase/users/nobody"})
    EXPECT_FALSE(exists(path)) << path;
}

TEST_F(TermPagesTest, PrinterRowsIncludeRowsAfterAGapAndOneEmptyRow) {
  request.tree.mkdirs("tessel/userbase/users/bob");
  write("tessel/userbase/users/bob/bob.tlu",
        "#version R3M0\nset print-lpr-servers[-1]={{s1 q1 pcl \"\" \"\" \"\" \"\" \"\" false false}}\n"
        "set print-lpr-servers[-1]={{s2 q2 nil \"\" \"\" \"\" \"\" \"\" false true}}\n"
        "set print-access-control-enabled=true\n"
        "set print-access-control-list[-1]={{h1}}\nset print-access-control-list[-1]={{h2}}\n");
  signOn("bob", "NO", "USER", "bob", "PRINTER");
  request.templateFile("printeri.htm", kPrinterTemplate);
  PageRun r = get();
  ASSERT_EQ(r.status, 0) << r.output;
  for (const char* expected :
       {"[<INPUT NAME=\"KVT_TAG_ROW\" VALUE=\"1\"><INPUT NAME=\"KVT_print_lpr_servers__server_1\" "
        "VALUE=\"s1\"><SELECT NAME=\"KVT_print_lpr_servers__datastream_type_1\"><OPTION VALUE=\"ps\" >"
        "<OPTION SELECTED VALUE=\"pcl\"></SELECT>]",
        "VALUE=\"s2\"><SELECT NAME=\"KVT_print_lpr_servers__datastream_type_2\"><OPTION VALUE=\"ps\" "
        "SELECTED>",
        "[<INPUT NAME=\"KVT_TAG_ROW\" VALUE=\"3\"><INPUT NAME=\"KVT_print_lpr_servers__server_3\" "
        "VALUE=\"\">",
        "D=\"2\"", "A=\"SELECTED\"", "AL=\"h1, h2\"", "\"KVT_TAG_COUNT1\" VALUE=\"3\""})
    EXPECT_NE(r.output.find(expected), std::string::npos) << expected << "\n" << r.output;
}

TEST_F(TermPagesTest, SystemPrinterPageShowsEveryRowInTheSection) {
  write(kDefaults, "#version R3M0\n"
                   "#set print-lpr-servers[-1]={{s1 q1 ps \"\" \"\" \"\" \"\" \"\" false false}}\n"
                   "set print-lpr-servers[-1]={{s2 q2 ps \"\" \"\" \"\" \"\" \"\" false false}}\n"
                   "set print-lpr-servers[-1]={{s3 q3 ps \"\" \"\" \"\" \"\" \"\" false false}}\n");
  signOn("alice", "YES", "SYSTEM", "", "PRINTER");
  PageRun r = get();
  ASSERT_EQ(r.status, 0) << r.output;
  for (const char* expected : {"E1=\"false\"", "S1=\"s1\"", "D=\"DEFAULT\"", "A=\"DEFAULT\"",
                               "server_1\" VALUE=\"s1\"", "server_3\" VALUE=\"s3\"", "server_4\" VALUE=\"\"",
                               "\"KVT_TAG_COUNT1\" VALUE=\"4\""})
    EXPECT_NE(r.output.find(expected), std::string::npos) << expected << "\n" << r.output;
}

TEST_F(TermPagesTest, HardwareSaveAtTheSystem) {
  write(kDefaults, "#version R3M0\nset unit-initial-locale=EN_US\n"
                   "set unit-keyboard-language=US\n"
                   "set unit-global-password=\"" + scrambled("sesame") + "\"\n"
                   "set modules-load-policy[-1]={{mod1 auto}}\n");
  write("tessel/prodbase/proms/bootm", "x");
  PageRun r = set({{"KVT_unit_initial_locale", "DE_DE"},
                   {"KVT_unit_keyboard_language", "DEFAULT"},
                   {"KVT_unit_global_password", ""},
                   {"KVT_boot_prom_update_file", "tessel/prodbase/proms/bootm"},
                   {"KVT_exec_startup_commands__command_1", "one"},
                   {"KVT_exec_startup_commands__command_2", ""},
                   {"KVT_exec_startup_commands__command_3", "three"},
                   {"KVT_exec_startup_commands__command_5", "five"}});
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("common term.htm"), std::string::npos) << r.output;
  const std::string text = file(kDefaults);
  const std::string password = "set unit-global-password=\"" + scrambled("sesame") + "\"";
  for (const std::string& expected : std::vector<std::string>{
        "set unit-initial-locale=DE_DE", "set boot-prom-update-file=\"/tesvane/prodbase/proms/bootm\"",
        "set boot-token-ring-update-file=\"/tesvane/prodbase/proms/trflash\"",
        password,
        "={\"one\"}", "={\"three\"}", "={\"five\"}", "\nset modules-load-policy[-1]={{mod1 auto}}\n"})
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
  EXPECT_EQ(text.find("unit-keyboard-language"), std::string::npos) << text;
  EXPECT_LT(text.find("one"), text.find("three"));
  EXPECT_LT(text.find("three"), text.find("five"));
}

TEST_F(TermPagesTest, PasswordChangedClearedAndTooLong) {
  write(kDefaults, "#version R3M0\nset unit-global-password=\"" + scrambled("sesame") + "\"\n");
  ASSERT_EQ(set({{"KVT_unit_global_password", "open up"}}).status, 0);
  EXPECT_NE(file(kDefaults).find(scrambled("open up")), std::string::npos) << file(kDefaults);
  const std::string before = file(kDefaults);
  // Too long: the form again, nothing written, and the password in no part of the page.
  const PageRun tooLong = set({{"KVT_unit_global_password", std::string(17, 'x')}});
  EXPECT_EQ(tooLong.status, 0) << tooLong.output;
  EXPECT_NE(tooLong.output.find("P=\"\""), std::string::npos) << tooLong.output;
  EXPECT_EQ(tooLong.output.find(std::string(17, 'x')), std::string::npos) << tooLong.output;
  EXPECT_EQ(file(kDefaults), before);
  ASSERT_EQ(set({{"KVT_unit_global_password", std::string(16, 'x')}}).status, 0);
  EXPECT_NE(file(kDefaults).find(scrambled(std::string(16, 'x'))), std::string::npos);
  ASSERT_EQ(set({{"KVT_unit_global_password", ""}, {"KVT_TAG_PASSWORD_CLEAR", "YES"}}).status, 0);
  EXPECT_EQ(file(kDefaults).find("unit-global-password"), std::string::npos) << file(kDefaults);
}

TEST_F(TermPagesTest, RefusedSavesWriteNothing) {
  write(kDefaults, "#version R3M0\nset unit-initial-locale=EN_US\n");
  write("tessel/prodbase/proms/bootm", "x");
  request.tree.mkdirs("tessel/prodbase/proms/dir");
  const std::string before = file(kDefaults);
  // A row number the page never writes is refused by its field.
  signOn("alice", "YES", "SYSTEM", "", "TERMINAL");
  EXPECT_TRUE(PageRequest::refused(set({{"KVT_exec_startup_commands__command_x", "one"}}), "KVT7002"));
  EXPECT_EQ(file(kDefaults), before);
  // A typed boot file the folder does not hold brings the form back, as typed.
  for (const char* value : {"../configs/defaults.kvt", "tessel/prodbase/proms/tessel/prodbase/proms/bootm",
                            "dir", "missing"}) {
    signOn("alice", "YES", "SYSTEM", "", "TERMINAL");
    const PageRun r = set({{"KVT_boot_prom_update_file", value}});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find(std::string("B=\"") + value + "\""), std::string::npos) << r.output;
    EXPECT_EQ(file(kDefaults), before) << value;
  }
  // A value the file cannot hold brings the form back, as typed.
  for (const char* value : {"DE\nset x=y", "DE\tDE", "DE\x01"}) {
    signOn("alice", "YES", "SYSTEM", "", "TERMINAL");
    const PageRun r = set({{"KVT_unit_initial_locale", value}});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(file(kDefaults), before) << value;
  }
  // A user writes only their own settings, and never the name-resolver choice.
  request.tree.mkdirs("tessel/userbase/users/bob");
  signOn("bob", "NO", "SYSTEM", "", "TERMINAL");
  EXPECT_TRUE(PageRequest::refused(set({{"KVT_unit_initial_locale", "DE"}}), "KVT7020"));
  signOn("bob", "NO", "USER", "bob", "TERMINAL");
  EXPECT_TRUE(PageRequest::refused(set({{"KVT_TAG_HOST_CONFIG", "false"}}), "KVT7020"));
  EXPECT_EQ(file(kDefaults), before);
}

TEST_F(TermPagesTest, PrinterSaveRowsDefaultAndAccess) {
  write(kDefaults, "#version R3M0\n"
                   "set print-lpr-servers[-1]={{s1 q1 ps \"\" \"\" \"\" \"\" \"\" false false}}\n"
                   "#set print-lpr-servers[-1]={{s2 q2 ps \"\" \"\" \"\" \"\" \"\" false false}}\n"
                   "set print-lpr-servers[-1]={{s3 q3 ps \"\" \"\" \"\" \"\" \"\" false false}}\n");
  signOn("alice", "YES", "SYSTEM", "", "PRINTER");
  // Show again: the posted rows compacted, nothing written.
  const std::string before = file(kDefaults);
  std::map<std::string, std::string> form = {
      {"KVT_print_lpr_servers__server_1", "s1"},  {"KVT_print_lpr_servers__enabled_1", "false"},
      {"KVT_print_lpr_servers__server_2", "s2"},  {"KVT_print_lpr_servers__enabled_2", "DEFAULT"},
      {"KVT_print_lpr_servers__server_3", ""},    {"KVT_print_lpr_servers__server_4", "s4"},
      {"KVT_print_lpr_servers__queue_name_4", "q4"}, {"KVT_print_lpr_servers__use_as_default_1", "4"},
      {"KVT_print_access_control_enabled", "SELECTED"},
      {"KVT_print_access_control_list__host_1", "a, b,,c"}, {"KVT_TAG_SUBMIT", "2"}};
  PageRun r = set(form);
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("server_3\" VALUE=\"s4\""), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("D=\"3\""), std::string::npos) << r.output;
  EXPECT_EQ(file(kDefaults), before);
  // Save.
  r = set({{"KVT_TAG_SUBMIT", "01"}});
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("common printer.htm"), std::string::npos) << r.output;
  const std::string text = file(kDefaults);
  for (const char* expected :
       // Stored rows keep their cells as written.
       {"#set print-lpr-servers[-1]={s1 q1 ps ", "#set print-lpr-servers[-1]={s2 q2 ps ",
        "\nset print-lpr-servers[-1]={\"s4\" \"q4\" nil nil nil nil nil nil false true}",
        "set print-access-control-enabled=true", "set serial-access-control-enabled=true",
        "print-access-control-list[-1]={\"a\"}", "print-access-control-list[-1]={\"b\"}",
        "print-access-control-list[-1]={\"c\"}", "serial-access-control-list[-1]={\"c\"}"})
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
  EXPECT_EQ(text.find("s3"), std::string::npos) << text;
  // A bad submit kind writes nothing.
  const std::string saved = file(kDefaults);
  for (const char* kind : {"3", "x", ""}) {
    EXPECT_TRUE(PageRequest::refused(set({{"KVT_TAG_SUBMIT", kind}}), "KVT7002")) << kind;
    EXPECT_EQ(file(kDefaults), saved);
  }
}

TEST_F(TermPagesTest, FormWithoutATableLeavesIt) {
  write(kDefaults, "#version R3M0\nset print-lpr-servers[-1]={{s1 q1 ps \"\" \"\" \"\" \"\" \"\" "
                   "false false}}\n");
  signOn("alice", "YES", "SYSTEM", "", "PRINTER");
  ASSERT_EQ(set({{"KVT_print_access_control_enabled", "ALL"}, {"KVT_TAG_SUBMIT", "1"}}).status, 0);
  EXPECT_NE(file(kDefaults).find("\nset print-lpr-servers[-1]={{s1 q1 ps "), std::string::npos)
      << file(kDefaults);
}

TEST_F(TermPagesTest, HostsFileRebuiltKeptAndRemoved) {
  write(kDefaults, "#version R3M0\n");
  const std::string tcpip = "SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters";
  ASSERT_EQ(ntshim::regSetString(tcpip, "Domain", "example.org"), ntshim::kRegOk);
  ASSERT_EQ(ntshim::regSetString(tcpip, "NameServer", "10.0.0.1 127.0.0.53 10.0.0.2"), ntshim::kRegOk);
  ASSERT_EQ(ntshim::regSetString(tcpip, "Hostname", ""), ntshim::kRegOk);
  ASSERT_EQ(set({{"KVT_TAG_HOST_CONFIG", "true"}}).status, 0);
  EXPECT_EQ(file(kHosts), "#version R3M0\nset tcpip-dns-default-domain=\"example.org\"\n"
                          "set tcpip-name-servers={\n{\"10.0.0.1\"}\n{\"10.0.0.2\"}\n}\n");
  write(kHosts, "kept");
  ASSERT_EQ(set({{"KVT_TAG_HOST_CONFIG", "true"}}).status, 0);
  EXPECT_EQ(file(kHosts), "kept");
  ASSERT_EQ(set({{"KVT_TAG_HOST_TABLE", "YES"}}).status, 0);
  EXPECT_NE(file(kHosts), "kept");
  ASSERT_EQ(set({{"KVT_TAG_HOST_CONFIG", "false"}, {"KVT_TAG_HOST_TABLE", ""}}).status, 0);
  EXPECT_FALSE(exists(kHosts));
}

// Under the groupware web server the start-up checks the password it passes on;
// a refused password ends every hardware page before it reads or writes a file.
TEST_F(TermPagesTest, RefusedGroupwareLogonEndsEveryPage) {
  write(kDefaults, "#version R3M0\nset unit-initial-locale=EN_US\n");
  const std::string before = file(kDefaults);
  struct Program {
    const char* what;
    std::function<void()> serve;
  } programs[] = {
      {"hardware view", [] { TLTermGetCgi().serveRequest(); }},
      {"hardware save", [] { TLTermSetCgi().serveRequest(); }},
      {"Java view", [] { TLJavaGetCgi().serveRequest(); }},
      {"Java save", [] { TLJavaSetCgi().serveRequest(); }},
  };
  for (const Program& p : programs) {
    signOn("alice", "YES", "SYSTEM", "", "TERMINAL");
    request.form["KVT_unit_initial_locale"] = "DE_DE";
    request.form["KVT_JVM_VERBOSE"] = "YES";
    request.env["SERVER_SOFTWARE"] = "kestrin/5.0";
    request.env["KVT_AUTH_STRING"] = "YWxpY2U6d3Jvbmc=";  // alice:wrong
    PageRun r = request.run([&] {
      KVTLogonUser();
      p.serve();
    });
    EXPECT_TRUE(PageRequest::refused(r, "KVT7005")) << p.what;
    EXPECT_EQ(file(kDefaults), before) << p.what;
  }
}

class FakeResolver : public NameResolverSource {
 public:
  std::map<std::string, std::string> values;
  std::map<std::string, HostEntry> hosts;
  std::map<std::string, std::string> reverse;
  bool value(const char* name, std::string& text) const override {
    auto it = values.find(name);
    if (it == values.end()) return false;
    text = it->second;
    return true;
  }
  bool lookupHost(const std::string& name, HostEntry& entry) const override {
    auto it = hosts.find(name);
    if (it == hosts.end()) return false;
    entry = it->second;
    return true;
  }
  bool reverseLookup(const std::string& address, std::string& name) const override {
    auto it = reverse.find(address);
    if (it == reverse.end()) return false;
    name = it->second;
    return true;
  }
};

TEST(NameResolverText, FromTheSource) {
  FakeResolver none;
  EXPECT_EQ(composeNameResolverText(none), "#version R3M0\n");

  FakeResolver r;
  r.values = {{"Domain", ""}, {"NameServer", "10.1.1.1"}, {"Hostname", "srv"}};
  r.hosts["srv"] = {"srv.example.org", {"www", "bad\"alias", "mail"},
                    {"10.1.1.5", "127.0.1.1", "10.1.1.6"}};
  r.reverse = {{"10.1.1.5", "srv.example.org"}, {"10.1.1.6", "srv2"}};
  EXPECT_EQ(composeNameResolverText(r),
            "#version R3M0\nset tcpip-dns-default-domain=\"\"\n"
            "set tcpip-name-servers={\n{\"10.1.1.1\"}\n}\n"
            "set tcpip-name-local-cache={\n"
            "{\"srv\" \"10.1.1.5\" 0}\n{\"srv.example.org\" \"10.1.1.5\" 0}\n"
            "{\"www\" \"10.1.1.5\" 0}\n{\"mail\" \"10.1.1.5\" 0}\n"
            "{\"srv2\" \"10.1.1.6\" 0}\n{\"www\" \"10.1.1.6\" 0}\n{\"mail\" \"10.1.1.6\" 0}\n}\n");

  r.hosts["srv"].officialName = "LOOPBACK";
  EXPECT_EQ(composeNameResolverText(r).find("local-cache"), std::string::npos);
  r.hosts["srv"] = {"srv", {}, {"10.1.1.7"}};
  EXPECT_NE(composeNameResolverText(r).find("set tcpip-name-local-cache={\n}\n"),
            std::string::npos);
}

}  // namespace
