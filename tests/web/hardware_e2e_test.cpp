// End-to-end: the terminal hardware, printer and Java applet viewer pages
// (kvtcgtgt.exe and kvtcgjgt.exe show them, kvtcgtst.exe and kvtcgjst.exe save
// them) behind lighttpd, signed on with the fake accounts (alice administrator,
// bob user). Each test reads a page, fills its form as a browser would and checks
// the next page and the hardware files on disk: "defaults.kvt", a terminal's
// N.tlt with its stub N and N.trm, a user's .tlu with its .usr, a group's .tlg
// with its .grp, and the terminals' name-resolver file "hosts.kvt".
//
// The tests share the installed tree, so ctest runs them one at a time
// (RESOURCE_LOCK) with the other tests of that tree; each puts back the system
// file, the registry and the boot-file folder as it found them and removes the
// scope files it made. The name-resolver values come from the tree's registry
// (the TCP/IP parameters key) and from the host table of resolver_hosts, which
// libnss-wrapper answers for the programs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tests/web/web_forms.h"
#include "tests/web/web_page_test.h"

namespace kvt_web_test {
namespace {

namespace fs = std::filesystem;

const char kTermGet[] = "/tesquill/cgi-bin/kvtcgtgt.exe";
const char kTermSet[] = "/tesquill/cgi-bin/kvtcgtst.exe";
const char kJavaGet[] = "/tesquill/cgi-bin/kvtcgjgt.exe";
const char kJavaSet[] = "/tesquill/cgi-bin/kvtcgjst.exe";

const char kTerminal[] = "term01";
const char kTcpipKey[] = "SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters";

// The programs look host names up in this table (libnss-wrapper), never in the
// machine's resolver; set when the test program starts, before any web server
// starts and hands it on.
const bool kResolverHostsSet =
    setenv("NSS_WRAPPER_HOSTS", KVT_TEST_SOURCE_DIR "/tests/web/resolver_hosts", 1) == 0;

// One scope as a page edits it: who signs on, the scope and its object, the
// words the page's title starts with and the file that holds the scope's values.
struct Scope {
  Account account;
  std::string scope;
  std::string object;
  std::string title;
  std::string file;
  std::string after;  // the title of the page a save answers with
};

class HardwareWebTest : public WebPageTest {
 protected:
  void SetUp() override {
    WebPageTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    systemBefore_ = stateOf(defaults());
    dftBefore_ = stateOf(configs() + "/defaults.dft");
    registryBefore_ = readBytes(registry());
    // Boot files: the page offers the regular files of the folder, nothing else.
    for (const char* f : {"bootm", "trflash", "kvt<b>&1.img"}) writeBytes(proms() + "/" + f, "x");
    fs::create_directories(proms() + "/kvt-folder");
  }
  void TearDown() override {
    if (server_.started() && !registryBefore_.empty()) {
      restore(defaults(), systemBefore_);
      restore(configs() + "/defaults.dft", dftBefore_);
      writeBytes(registry(), registryBefore_);
      for (const char* f : {"bootm", "trflash", "kvt<b>&1.img", "kvt-folder"})
        fs::remove_all(proms() + "/" + f);
    }
    WebPageTest::TearDown();
  }

  static void restore(const std::string& path, const FileState& state) {
    if (state.exists) writeBytes(path, state.bytes);
    else fs::remove(path);
  }

  // Every scope file these tests make, with its companions and folders.
  void removeScopeFiles() override {
    for (const char* suffix : {"", ".tlt", ".trm"}) fs::remove(configs() + "/" + kTerminal + suffix);
    fs::remove(hostsFile());
    for (const char* user : {"alice", "bob", "carol"}) {
      fs::remove(userFile(user));
      fs::remove(userbase() + "/users/" + user + "/" + user + ".usr");
      removeIfEmpty(userbase() + "/users/" + user);
    }
    fs::remove(groupFile("staff"));
    fs::remove(userbase() + "/groups/staff/staff.grp");
    removeIfEmpty(userbase() + "/groups/staff");
  }
  static void removeIfEmpty(const std::string& folder) {
    std::error_code ec;
    if (fs::is_directory(folder, ec) && fs::is_empty(folder, ec)) fs::remove(folder, ec);
  }

  std::string registry() const { return server_.root() + "/etc/kvt_registry.ini"; }
  std::string configs() const { return server_.tessel() + "/prodbase/configs"; }
  std::string proms() const { return server_.tessel() + "/prodbase/proms"; }
  std::string defaults() const { return configs() + "/defaults.kvt"; }
  std::string hostsFile() const { return configs() + "/hosts.kvt"; }
  std::string terminalFile() const { return configs() + "/" + kTerminal + ".tlt"; }
  std::string userFile(const std::string& u) const { return userbase() + "/users/" + u + "/" + u + ".tlu"; }
  std::string groupFile(const std::string& g) const {
    return userbase() + "/groups/" + g + "/" + g + ".tlg";
  }

  // The scopes of the hardware and printer pages; the terminal is edited before
  // the system lists it, so its pages are asked for without the verify flag.
  std::vector<Scope> hardwareScopes(const std::string& kind) const {
    return {
        {kAlice, "SYSTEM", "", "System-wide " + kind, defaults(), ""},
        {kAlice, "TERM", kTerminal, "Terminal " + kind, terminalFile(), ""},
        {kAlice, "GROUP", "staff", "Group " + kind, groupFile("staff"), ""},
        {kAlice, "USER", "carol", "User " + kind, userFile("carol"), ""},
    };
  }

  Form request(const Account& a, const std::string& client, const Scope& s) const {
    Form form = pageRequest(server_, a, client, s.scope, s.object);
    if (s.scope == "TERM") form = with(form, "KVT_TAG_VERIFY", "NO");
    return form;
  }
  Response post(const char* program, const Account& a, const Form& form) const {
    return server_.post(program, form, a.name, a.password);
  }

  // The files of the tree these tests may change, as they are now.
  std::vector<std::pair<std::string, FileState>> treeState() const {
    std::vector<std::pair<std::string, FileState>> files;
    for (const std::string& f :
         {defaults(), hostsFile(), terminalFile(), configs() + "/" + kTerminal,
          configs() + "/" + kTerminal + ".trm", userFile("alice"), userFile("bob"), userFile("carol"),
          groupFile("staff"), userbase() + "/users/carol/carol.usr"})
      files.emplace_back(f, stateOf(f));
    return files;
  }

  void setTcpipValues(const std::string& domain, const std::string& servers,
                      const std::string& host) {
    writeBytes(registry(), registryBefore_ + "[" + kTcpipKey + "]\n\"Domain\"=string:\"" + domain +
                               "\"\n\"NameServer\"=string:\"" + servers +
                               "\"\n\"Hostname\"=string:\"" + host + "\"\n");
  }

  FileState systemBefore_;
  FileState dftBefore_;
  std::string registryBefore_;
};

// Every tag of a page is filled, and the answer is one page.
void expectFilled(const std::string& page) {
  EXPECT_EQ(page.find("KVT_SUB_"), std::string::npos) << page;
  EXPECT_EQ(page.find("<!DOCTYPE"), page.rfind("<!DOCTYPE")) << "one page";
}

std::string titleOf(const std::string& page) {
  const size_t open = page.find("<title>Tessel Manager - ");
  const size_t close = page.find("</title>");
  if (open == std::string::npos || close == std::string::npos) return "<none>";
  return page.substr(open + 24, close - open - 24);
}

// The hardware page at each scope an administrator edits, and a user's own: view,
// change a value and a table row, save, view again; the scope's file and its
// companions as the terminals read them, and no other scope's file touched.
TEST_F(HardwareWebTest, HardwareViewedAndSavedAtEveryScope) {
  std::vector<Scope> scopes = hardwareScopes("terminal hardware settings");
  scopes.push_back({kBob, "USER", "bob", "Your terminal hardware settings", userFile("bob"), ""});
  for (Scope& s : scopes) s.after = s.account.name == kBob.name ? "Your settings" : "Terminal hardware";
  std::vector<std::pair<std::string, FileState>> others;
  for (const Scope& s : scopes) {
    SCOPED_TRACE(s.scope + " " + s.object);
    const Form base = request(s.account, "TERMINAL", s);
    const bool existed = fs::exists(s.file);
    Response page = post(kTermGet, s.account, base);
    ASSERT_EQ(page.status, 200);
    EXPECT_EQ(titleOf(page.body), s.title);
    expectFilled(page.body);
    // A view makes no file, not even for a terminal the system does not list yet.
    EXPECT_EQ(fs::exists(s.file), existed);
    Form form = formOf(page.body, "kvtcgtst.exe");
    EXPECT_EQ(valueIn(form, "KVT_unit_initial_locale"), s.scope == "SYSTEM" ? "EN_US" : "DEFAULT");
    EXPECT_EQ(valueIn(form, "KVT_exec_startup_commands__command_2"), "DEFAULT");
    // The unit password belongs to the system and the terminals; its field is
    // always empty.
    const bool unit = s.scope == "SYSTEM" || s.scope == "TERM";
    EXPECT_EQ(valueIn(form, "KVT_unit_global_password"), unit ? "" : "<none>");
    // Only the system page offers the name-resolver choice.
    EXPECT_EQ(valueIn(form, "KVT_TAG_HOST_CONFIG"), s.scope == "SYSTEM" ? "false" : "<none>");

    const std::string locale = "v-" + s.scope;
    const std::string command = "run \"a\" <b> & '" + s.scope + "'";
    Response saved = post(kTermSet, s.account,
                          with(with(form, "KVT_unit_initial_locale", locale),
                               "KVT_exec_startup_commands__command_2", command));
    EXPECT_EQ(titleOf(saved.body), s.after) << saved.body;
    expectFilled(saved.body);
    const std::string text = readBytes(s.file);
    EXPECT_EQ(text.rfind("#version R3M0\n", 0), 0u) << text;
    EXPECT_NE(text.find("\nset unit-initial-locale=" + locale + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nset exec-startup-commands[-1]={\"run \\\"a\\\" <b> & '" + s.scope + "'\"}\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("unit-keyboard-language"), std::string::npos) << text;
    for (auto& [path, before] : others) EXPECT_TRUE(stateOf(path) == before) << path;

    Response again = post(kTermGet, s.account, with(base, "KVT_TAG_VERIFY", "YES"));
    EXPECT_EQ(titleOf(again.body), s.title);
    Form shown = formOf(again.body, "kvtcgtst.exe");
    EXPECT_EQ(valueIn(shown, "KVT_unit_initial_locale"), locale);
    // The command rows are renumbered from 1 when saved.
    EXPECT_EQ(valueIn(shown, "KVT_exec_startup_commands__command_1"), command);
    EXPECT_EQ(valueIn(shown, "KVT_exec_startup_commands__command_2"), "DEFAULT");
    // The page saved as it is shown writes the same file again.
    post(kTermSet, s.account, shown);
    EXPECT_EQ(readBytes(s.file), text);
    others.emplace_back(s.file, stateOf(s.file));
  }
  // The companions the terminals read beside a scope's file.
  const std::string stub = configs() + "/" + kTerminal;
  EXPECT_EQ(readBytes(stub), "read standard.kvt\nread term01.tlt\nread term01.trm");
  EXPECT_EQ(stateOf(stub + ".trm"), (FileState{true, "", stateOf(stub + ".trm").inode}));
  for (const std::string& f : {userbase() + "/users/carol/carol.usr", userbase() + "/users/bob/bob.usr",
                               userbase() + "/groups/staff/staff.grp"}) {
    EXPECT_TRUE(fs::exists(f)) << f;
    EXPECT_EQ(readBytes(f), "") << f;
  }
  EXPECT_NE(readBytes(userFile("carol")).find("read /tesvane/userbase/users/carol/carol.usr\n"),
            std::string::npos);
  EXPECT_NE(readBytes(groupFile("staff")).find("read /tesvane/userbase/groups/staff/staff.grp\n"),
            std::string::npos);
}

// The boot file is one of the files the page offers from the boot-file folder
// (never a folder), stored as the terminals see it, with the token-ring file
// that goes with it; the desktop pictures are the shipped ones or a file of
// one's own.
TEST_F(HardwareWebTest, BootFileAndPicturesChosenAndStoredAsTheTerminalsSeeThem) {
  const Scope system = hardwareScopes("terminal hardware settings")[0];
  const Form base = request(kAlice, "TERMINAL", system);
  Response page = post(kTermGet, kAlice, base);
  for (const char* offered : {"<option value=\"tessel/prodbase/proms/bootm\" label=\"bootm\">",
                              "<option value=\"tessel/prodbase/proms/kvt&lt;b&gt;&amp;1.img\" "
                              "label=\"kvt&lt;b&gt;&amp;1.img\">"})
    EXPECT_NE(page.body.find(offered), std::string::npos) << offered << "\n" << page.body;
  EXPECT_EQ(page.body.find("kvt-folder"), std::string::npos);
  Form form = formOf(page.body, "kvtcgtst.exe");
  EXPECT_EQ(valueIn(form, "KVT_boot_prom_update_file"), "DEFAULT");
  EXPECT_EQ(valueIn(form, "KVT_pref_screen_background_bitmap_button"), "0");

  struct Case {
    const char* boot;            // as posted
    const char* backgroundButton;
    const char* backgroundFile;  // as posted
    std::string stored;          // lines the file must hold
    const char* bootShown;       // the page's values afterwards
    const char* buttonShown;
    const char* fileShown;
  } cases[] = {
      {"tessel/prodbase/proms/bootm", "1", "tiles.xbm",
       "\nset boot-prom-update-file=\"/tesvane/prodbase/proms/bootm\"\n"
       "set boot-token-ring-update-file=\"/tesvane/prodbase/proms/trflash\"\n",
       "bootm", "1", "tiles.xbm"},
      {"tessel/prodbase/proms/kvt<b>&1.img", "2", "/home/pics/own.xbm",
       "\nset boot-prom-update-file=\"/tesvane/prodbase/proms/kvt<b>&1.img\"\n"
       "set boot-token-ring-update-file=\"/tesvane/prodbase/proms/kvt<b>&1.img\"\n",
       "kvt<b>&1.img", "2", "/home/pics/own.xbm"},
      {"nil", "1", "corvelwall.xbm",
       "\nset boot-prom-update-file=nil\nset boot-token-ring-update-file=nil\n", "nil", "1",
       "corvelwall.xbm"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.boot);
    form = with(form, "KVT_boot_prom_update_file", c.boot);
    form = with(form, "KVT_pref_screen_background_type", "bitmap");
    form = with(form, "KVT_pref_screen_background_bitmap_button", c.backgroundButton);
    form = with(form, "KVT_pref_screen_background_bitmap_file", c.backgroundFile);
    post(kTermSet, kAlice, form);
    const std::string text = readBytes(defaults());
    EXPECT_NE(text.find(c.stored), std::string::npos) << text;
    const std::string picture = std::string(c.backgroundButton) == "1"
                                    ? std::string("/tesvane/prodbase/SysDef/") + c.backgroundFile
                                    : std::string(c.backgroundFile);
    EXPECT_NE(text.find("\nset pref-screen-background-bitmap-file=\"" + picture + "\"\n"), std::string::npos)
        << text;
    form = formOf(post(kTermGet, kAlice, base).body, "kvtcgtst.exe");
    EXPECT_EQ(valueIn(form, "KVT_boot_prom_update_file"), c.bootShown);
    EXPECT_EQ(valueIn(form, "KVT_pref_screen_background_bitmap_button"), c.buttonShown);
    EXPECT_EQ(valueIn(form, "KVT_pref_screen_background_bitmap_file"), c.fileShown);
    // Saved as shown, nothing changes.
    post(kTermSet, kAlice, form);
    EXPECT_EQ(readBytes(defaults()), text);
  }
}

// The printer rows at the system (two fixed rows, then one per further printer)
// and at a user (every row in the repeated section): added, changed, disabled and
// removed, with the default printer and the access list.
TEST_F(HardwareWebTest, PrinterRowsAddedChangedDisabledAndRemoved) {
  const std::vector<Scope> all = hardwareScopes("printer settings");
  const Scope& system = all[0];
  const Form base = request(kAlice, "PRINTER", system);
  auto open = [&] {
    Response page = post(kTermGet, kAlice, base);
    EXPECT_EQ(titleOf(page.body), system.title);
    expectFilled(page.body);
    return formOf(page.body, "kvtcgtst.exe");
  };
  auto save = [&](Form form) {
    form.emplace_back("KVT_TAG_SUBMIT", "1");
    Response r = post(kTermSet, kAlice, form);
    EXPECT_EQ(titleOf(r.body), "Printers") << r.body;
    return readBytes(defaults());
  };
  auto rows = [](const std::string& text) {
    std::vector<std::string> found;
    std::regex row(R"(\n(#?set print-lpr-servers\[-1\]=\{[^\n]*\}))");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), row); it != std::sregex_iterator(); ++it)
      found.push_back((*it)[1]);
    return found;
  };

  // Add: the first fixed row in use, the second left empty, a third in the new row.
  Form form = open();
  EXPECT_EQ(valueIn(form, "KVT_print_lpr_servers__enabled_1"), "false");
  EXPECT_EQ(valueIn(form, "KVT_print_lpr_servers__server_3"), "");
  form = with(form, "KVT_print_lpr_servers__server_1", "lp1.example");
  form = with(form, "KVT_print_lpr_servers__queue_name_1", "raw");
  form = with(form, "KVT_print_lpr_servers__enabled_1", "true");
  form = with(form, "KVT_print_lpr_servers__server_3", "lp3.example");
  form = with(form, "KVT_print_lpr_servers__queue_name_3", "q<3>");
  form = with(form, "KVT_print_lpr_servers__datastream_type_3", "pcl");
  form = with(form, "KVT_print_lpr_servers__use_as_default_1", "3");
  form = with(form, "KVT_print_access_control_enabled", "SELECTED");
  form = with(form, "KVT_print_access_control_list__host_1", "h1.example, ,h2.example");
  std::string text = save(form);
  EXPECT_EQ(rows(text), (std::vector<std::string>{
                            "set print-lpr-servers[-1]={\"lp1.example\" \"raw\" \"ps\" nil nil nil nil nil false false}",
                            "set print-lpr-servers[-1]={\"lp3.example\" \"q<3>\" \"pcl\" nil nil nil nil nil false true}"}))
      << text;
  for (const char* line : {"\nset print-access-control-enabled=true\n", "\nset serial-access-control-enabled=true\n",
                           "\nset print-access-control-list[-1]={\"h1.example\"}\n",
                           "\nset print-access-control-list[-1]={\"h2.example\"}\n",
                           "\nset serial-access-control-list[-1]={\"h2.example\"}\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << text;

  // The page shows what was stored: the rows moved up, the default with them.
  form = open();
  EXPECT_EQ(valueIn(form, "KVT_print_lpr_servers__server_1"), "lp1.example");
  EXPECT_EQ(valueIn(form, "KVT_print_lpr_servers__enabled_1"), "true");
  EXPECT_EQ(valueIn(form, "KVT_print_lpr_servers__server_2"), "lp3.example");
  EXPECT_EQ(valueIn(form, "KVT_print_lpr_servers__queue_name_2"), "q<3>");
  EXPECT_EQ(valueIn(form, "KVT_print_lpr_servers__datastream_type_2"), "pcl");
  EXPECT_EQ(valueIn(form, "KVT_print_lpr_servers__server_3"), "");
  EXPECT_EQ(valueIn(form, "KVT_print_lpr_servers__use_as_default_1"), "2");
  EXPECT_EQ(valueIn(form, "KVT_print_access_control_enabled"), "SELECTED");
  EXPECT_EQ(valueIn(form, "KVT_print_access_control_list__host_1"), "h1.example, h2.example");
  // Saved unchanged, the rows stay as they are.
  EXPECT_EQ(rows(save(form)), rows(text));
  text = readBytes(defaults());

  // Change and disable: the first printer out of use, the second's queue changed,
  // a third added; showing the form again first saves nothing.
  form = with(form, "KVT_print_lpr_servers__enabled_1", "false");
  form = with(form, "KVT_print_lpr_servers__queue_name_2", "q2");
  form = with(form, "KVT_print_lpr_servers__server_3", "lp4.example");
  Form shownAgain = form;
  shownAgain.emplace_back("KVT_TAG_SUBMIT", "2");
  Response again = post(kTermSet, kAlice, shownAgain);
  EXPECT_EQ(titleOf(again.body), system.title);
  EXPECT_EQ(valueIn(formOf(again.body, "kvtcgtst.exe"), "KVT_print_lpr_servers__server_3"), "lp4.example");
  EXPECT_EQ(readBytes(defaults()), text);
  text = save(form);
  EXPECT_EQ(rows(text), (std::vector<std::string>{
                            "#set print-lpr-servers[-1]={\"lp1.example\" \"raw\" \"ps\" nil nil nil nil nil false false}",
                            "set print-lpr-servers[-1]={\"lp3.example\" \"q2\" \"pcl\" nil nil nil nil nil false true}",
                            "set print-lpr-servers[-1]={\"lp4.example\" nil \"ps\" nil nil nil nil nil false false}"}))
      << text;

  // Remove: the second printer's server emptied; the rows after it move up, the
  // disabled first row stays disabled.
  form = open();
  EXPECT_EQ(valueIn(form, "KVT_print_lpr_servers__enabled_1"), "false");
  text = save(with(form, "KVT_print_lpr_servers__server_2", ""));
  EXPECT_EQ(rows(text), (std::vector<std::string>{
                            "#set print-lpr-servers[-1]={\"lp1.example\" \"raw\" \"ps\" nil nil nil nil nil false false}",
                            "set print-lpr-servers[-1]={\"lp4.example\" nil \"ps\" nil nil nil nil nil false false}"}))
      << text;
  EXPECT_EQ(text.find("lp3.example"), std::string::npos);
  // The default printer went with the removed row.
  EXPECT_EQ(valueIn(open(), "KVT_print_lpr_servers__use_as_default_1"), "DEFAULT");

  // A user's printers: every row in the repeated section, one more for a new one.
  const Scope& carol = all[3];
  const Form carolBase = request(kAlice, "PRINTER", carol);
  Response page = post(kTermGet, kAlice, carolBase);
  EXPECT_EQ(titleOf(page.body), carol.title);
  form = formOf(page.body, "kvtcgtst.exe");
  EXPECT_EQ(valueIn(form, "KVT_print_lpr_servers__enabled_1"), "<none>");
  form = with(form, "KVT_print_lpr_servers__server_1", "u1.example");
  form.emplace_back("KVT_TAG_SUBMIT", "1");
  post(kTermSet, kAlice, form);
  form = formOf(post(kTermGet, kAlice, carolBase).body, "kvtcgtst.exe");
  EXPECT_EQ(valueIn(form, "KVT_print_lpr_servers__server_1"), "u1.example");
  form = with(form, "KVT_print_lpr_servers__server_2", "u2.example");
  form.emplace_back("KVT_TAG_SUBMIT", "1");
  post(kTermSet, kAlice, form);
  EXPECT_EQ(rows(readBytes(carol.file)),
            (std::vector<std::string>{"set print-lpr-servers[-1]={\"u1.example\" nil \"ps\" nil nil nil nil nil false false}",
                                      "set print-lpr-servers[-1]={\"u2.example\" nil \"ps\" nil nil nil nil nil false false}"}));
  form = formOf(post(kTermGet, kAlice, carolBase).body, "kvtcgtst.exe");
  form = with(form, "KVT_print_lpr_servers__server_1", "");
  form.emplace_back("KVT_TAG_SUBMIT", "1");
  post(kTermSet, kAlice, form);
  EXPECT_EQ(rows(readBytes(carol.file)),
            (std::vector<std::string>{"set print-lpr-servers[-1]={\"u2.example\" nil \"ps\" nil nil nil nil nil false false}"}));
}

// The Java applet viewer at the system, a group and a user, and a user's own view:
// the options as fields, saved into the one command line, with the words the page
// has no field for kept.
TEST_F(HardwareWebTest, JavaViewerViewedAndSavedAtItsScopes) {
  std::vector<Scope> scopes = {
      {kAlice, "SYSTEM", "", "System-wide Java virtual machine settings", defaults(), "Choose the scope"},
      {kAlice, "GROUP", "staff", "Group Java virtual machine settings", groupFile("staff"), "Choose the scope"},
      {kAlice, "USER", "carol", "User Java virtual machine settings", userFile("carol"), "Choose the scope"},
      {kBob, "USER", "bob", "Your Java virtual machine settings", userFile("bob"), "Your settings"},
  };
  for (const Scope& s : scopes) {
    SCOPED_TRACE(s.scope + " " + s.object);
    // A stored line with a class path and a word the page does not know.
    if (s.scope != "SYSTEM") {
      writeBytes(s.file, "#version R3M0\nset java-appletviewer-command=\"java -classpath /opt/x.jar "
                         "-Xfuture -ss64k dud.applet.DUDAppletViewer\"\n");
    }
    const Form base = request(s.account, "JVMAV", s);
    Response page = post(kJavaGet, s.account, base);
    EXPECT_EQ(titleOf(page.body), s.title);
    expectFilled(page.body);
    Form form = formOf(page.body, "kvtcgjst.exe");
    EXPECT_EQ(valueIn(form, "KVT_JVM_VERBOSE"), "NO");
    EXPECT_EQ(valueIn(form, "KVT_JVM_SS"), s.scope == "SYSTEM" ? "" : "64");
    EXPECT_EQ(valueIn(form, "KVT_JVM_USS"), s.scope == "SYSTEM" ? "" : "K");
    form = with(form, "KVT_JVM_VERBOSE", "YES");
    form = with(form, "KVT_JVM_MX", "64");
    form = with(form, "KVT_JVM_UMX", "M");
    form.emplace_back("KVT_JVM_D", "a=b\r\nc=\"d <e>\"");
    Response saved = post(kJavaSet, s.account, form);
    EXPECT_EQ(titleOf(saved.body), s.after) << saved.body;
    const std::string text = readBytes(s.file);
    std::smatch line;
    ASSERT_TRUE(std::regex_search(text, line, std::regex("\nset java-appletviewer-command=\"java ([^\n]*) "
                                                         "dud.applet.DUDAppletViewer\"\n")))
        << text;
    const std::string options = line[1];
    for (const char* word : {"-verbose", "-mx64m", "\\\"-Da=b\\\""})
      EXPECT_NE(options.find(word), std::string::npos) << word << " in " << options;
    if (s.scope != "SYSTEM") {
      for (const char* word : {"-classpath /opt/x.jar", "-Xfuture", "-ss64k"})
        EXPECT_NE(options.find(word), std::string::npos) << word << " in " << options;
    }
    // Shown again as saved, the property text escaped in its text area.
    page = post(kJavaGet, s.account, base);
    form = formOf(page.body, "kvtcgjst.exe");
    EXPECT_EQ(valueIn(form, "KVT_JVM_VERBOSE"), "YES");
    EXPECT_EQ(valueIn(form, "KVT_JVM_MX"), "64");
    EXPECT_NE(page.body.find(">a=b\nc=&quot;d &lt;e&gt;&quot;</textarea>"), std::string::npos) << page.body;
  }
}

// The unit password at the system and a terminal: an empty field keeps it, a
// typed one replaces it, the clear choice removes it; no page ever holds it, in
// clear or as stored.
TEST_F(HardwareWebTest, UnitPasswordKeptChangedAndClearedNeverShown) {
  const std::vector<Scope> scopes = hardwareScopes("terminal hardware settings");
  for (const Scope& s : {scopes[0], scopes[1]}) {
    SCOPED_TRACE(s.scope);
    const Form base = request(kAlice, "TERMINAL", s);
    std::vector<std::string> pages;
    auto open = [&] {
      Response page = post(kTermGet, kAlice, base);
      pages.push_back(page.body);
      return formOf(page.body, "kvtcgtst.exe");
    };
    auto save = [&](const Form& form) {
      Response r = post(kTermSet, kAlice, form);
      pages.push_back(r.body);
      EXPECT_EQ(titleOf(r.body), "Terminal hardware") << r.body;
      return readBytes(s.file);
    };
    auto storedPassword = [&](const std::string& text) {
      std::smatch m;
      return std::regex_search(text, m, std::regex("\nset unit-global-password=\"(<ENCODED>[^\"]*)\"\n"))
                 ? std::string(m[1])
                 : std::string("<none>");
    };
    std::string text = save(with(open(), "KVT_unit_global_password", "Sesame-1"));
    const std::string first = storedPassword(text);
    EXPECT_NE(first, "<none>") << text;
    EXPECT_EQ(text.find("Sesame-1"), std::string::npos) << text;
    // Kept: the field comes back empty and is saved empty, with another change.
    Form form = open();
    EXPECT_EQ(valueIn(form, "KVT_unit_global_password"), "");
    text = save(with(form, "KVT_unit_initial_locale", "FR_FR"));
    EXPECT_EQ(storedPassword(text), first) << text;
    EXPECT_NE(text.find("\nset unit-initial-locale=FR_FR\n"), std::string::npos);
    // Changed.
    text = save(with(open(), "KVT_unit_global_password", "Other <&> 2"));
    const std::string second = storedPassword(text);
    EXPECT_NE(second, "<none>");
    EXPECT_NE(second, first);
    // Too long: refused with a message, nothing written.
    Response refused = post(kTermSet, kAlice, with(open(), "KVT_unit_global_password", std::string(17, 'x')));
    pages.push_back(refused.body);
    EXPECT_NE(refused.body.find("KVT7056"), std::string::npos) << refused.body;
    EXPECT_EQ(readBytes(s.file), text);
    // Cleared.
    text = save(with(open(), "KVT_TAG_PASSWORD_CLEAR", "YES"));
    EXPECT_EQ(text.find("unit-global-password"), std::string::npos) << text;
    for (const std::string& page : pages) {
      for (const std::string& secret : {std::string("Sesame-1"), std::string("Other"), first, second,
                                        std::string("ENCODED")})
        EXPECT_EQ(page.find(secret), std::string::npos) << secret << " in\n" << page;
    }
  }
}

// The terminals' name-resolver file: made from the server's resolver values when
// the administrator chooses it, kept while chosen, made again on request, and
// removed when no longer chosen. The values come from the registry's TCP/IP key
// and the host table the programs see.
TEST_F(HardwareWebTest, NameResolverFileBuiltKeptRebuiltAndRemoved) {
  setTcpipValues("example.test", "192.0.2.53 127.0.0.53 198.51.100.53", "kvtsrv");
  const Scope system = hardwareScopes("terminal hardware settings")[0];
  const Form base = request(kAlice, "TERMINAL", system);
  auto open = [&] { return formOf(post(kTermGet, kAlice, base).body, "kvtcgtst.exe"); };
  auto save = [&](const Form& form) {
    Response r = post(kTermSet, kAlice, form);
    EXPECT_EQ(titleOf(r.body), "Terminal hardware") << r.body;
  };
  const std::string expected =
      "#version R3M0\nset tcpip-dns-default-domain=\"example.test\"\n"
      "set tcpip-name-servers={\n{\"192.0.2.53\"}\n{\"198.51.100.53\"}\n}\n"
      "set tcpip-name-local-cache={\n"
      "{\"kvtsrv\" \"192.0.2.10\" 0}\n{\"kvtsrv.example.test\" \"192.0.2.10\" 0}\n"
      "{\"kvtsrv\" \"192.0.2.10\" 0}\n{\"www-kvt\" \"192.0.2.10\" 0}\n}\n";

  Form form = open();
  EXPECT_EQ(valueIn(form, "KVT_TAG_HOST_CONFIG"), "false");
  EXPECT_EQ(valueIn(form, "KVT_TAG_HOST_TABLE"), "<none>");  // a box not ticked
  save(with(form, "KVT_TAG_HOST_CONFIG", "true"));
  EXPECT_EQ(readBytes(hostsFile()), expected);
  form = open();
  EXPECT_EQ(valueIn(form, "KVT_TAG_HOST_CONFIG"), "true");

  // Kept as it is while chosen, unless a new reading is asked for.
  setTcpipValues("other.test", "203.0.113.1", "");
  const FileState kept = stateOf(hostsFile());
  save(form);
  EXPECT_TRUE(stateOf(hostsFile()) == kept);
  save(with(form, "KVT_TAG_HOST_TABLE", "YES"));
  EXPECT_EQ(readBytes(hostsFile()),
            "#version R3M0\nset tcpip-dns-default-domain=\"other.test\"\n"
            "set tcpip-name-servers={\n{\"203.0.113.1\"}\n}\n");

  // Not chosen: removed, and the page says so.
  save(with(open(), "KVT_TAG_HOST_CONFIG", "false"));
  EXPECT_FALSE(fs::exists(hostsFile()));
  EXPECT_EQ(valueIn(open(), "KVT_TAG_HOST_CONFIG"), "false");
}

// Refusals: each shows its message on the page and leaves every file of the tree
// as it was.
TEST_F(HardwareWebTest, RefusalsChangeNoFile) {
  writeBytes(userFile("carol"), "#version R3M0\nset unit-initial-locale=carols\n");
  writeBytes(userFile("bob"), "#version R3M0\nset unit-initial-locale=bobs\n");
  writeBytes(userFile("alice"), "#version R3M0\nset unit-initial-locale=alices\n");
  writeBytes(hostsFile(), "#version R3M0\n");
  const std::vector<Scope> scopes = hardwareScopes("terminal hardware settings");
  const Scope system = scopes[0];
  const Scope bobOwn{kBob, "USER", "bob", "", userFile("bob"), ""};
  const Form aliceSystem = formOf(post(kTermGet, kAlice, request(kAlice, "TERMINAL", system)).body,
                                  "kvtcgtst.exe");
  ASSERT_EQ(valueIn(aliceSystem, "KVT_unit_initial_locale"), "EN_US");
  const Form bobForm = formOf(post(kTermGet, kBob, request(kBob, "TERMINAL", bobOwn)).body, "kvtcgtst.exe");
  ASSERT_EQ(valueIn(bobForm, "KVT_unit_initial_locale"), "bobs");
  const Form javaForm = formOf(post(kJavaGet, kAlice, request(kAlice, "JVMAV", system)).body,
                               "kvtcgjst.exe");
  ASSERT_EQ(valueIn(javaForm, "KVT_JVM_VERBOSE"), "NO");
  const Form bobJava = formOf(post(kJavaGet, kBob, request(kBob, "JVMAV", bobOwn)).body, "kvtcgjst.exe");
  ASSERT_EQ(valueIn(bobJava, "KVT_TAG_USER"), "bob");
  const auto before = treeState();
  const Form changed = with(aliceSystem, "KVT_unit_initial_locale", "changed");
  auto asScope = [](Form form, const std::string& scope, const std::string& field,
                    const std::string& object) {
    form = without(without(without(form, "KVT_TAG_USER"), "KVT_TAG_GROUP"), "KVT_TAG_TERM");
    form = with(form, "KVT_TAG_SCOPE", scope);
    if (!field.empty()) form.emplace_back(field, object);
    return form;
  };

  struct Case {
    const char* what;
    Account account;
    const char* program;
    Form form;
    std::string message;  // the message id, and the field it names when given
  } cases[] = {
      {"a user viewing another user's settings", kBob, kTermGet,
       request(kBob, "TERMINAL", {kBob, "USER", "carol", "", "", ""}), "KVT7020"},
      {"a user saving another user's settings", kBob, kTermSet,
       with(with(bobForm, "KVT_TAG_USER", "carol"), "KVT_unit_initial_locale", "x"), "KVT7020"},
      {"a user saving the system settings", kBob, kTermSet,
       asScope(with(bobForm, "KVT_unit_initial_locale", "x"), "SYSTEM", "", ""), "KVT7020"},
      {"a user changing the name-resolver choice", kBob, kTermSet,
       with(bobForm, "KVT_TAG_HOST_CONFIG", "false"), "KVT7020"},
      {"a user saving Java settings of another", kBob, kJavaSet,
       with(with(bobJava, "KVT_TAG_USER", "carol"), "KVT_JVM_VERBOSE", "YES"), "KVT7020"},
      {"a user saving the system's Java settings", kBob, kJavaSet,
       asScope(with(bobJava, "KVT_JVM_VERBOSE", "YES"), "SYSTEM", "", ""), "KVT7020"},
      {"a boot file with a slash", kAlice, kTermSet,
       with(changed, "KVT_boot_prom_update_file", "tessel/prodbase/proms/../configs/defaults.kvt"),
       "KVT_boot_prom_update_file"},
      {"a boot file that is a parent step", kAlice, kTermSet, with(changed, "KVT_boot_prom_update_file", ".."),
       "KVT_boot_prom_update_file"},
      {"a boot file prefix given twice", kAlice, kTermSet,
       with(changed, "KVT_boot_prom_update_file", "tessel/prodbase/proms/tessel/prodbase/proms/bootm"),
       "KVT_boot_prom_update_file"},
      {"a boot file that is a folder", kAlice, kTermSet, with(changed, "KVT_boot_prom_update_file", "kvt-folder"),
       "KVT_boot_prom_update_file"},
      {"a boot file that is not there", kAlice, kTermSet, with(changed, "KVT_boot_prom_update_file", "nothere"),
       "KVT_boot_prom_update_file"},
      {"a value with a line feed", kAlice, kTermSet,
       with(changed, "KVT_unit_keyboard_language", "US\nset unit-global-password=x"), "KVT_unit_keyboard_language"},
      {"a value with a carriage return", kAlice, kTermSet, with(changed, "KVT_pref_mouse_speed", "1\r2"),
       "KVT_pref_mouse_speed"},
      {"a table row that is not a number", kAlice, kTermSet,
       with(changed, "KVT_exec_startup_commands__command_x", "run"),
       // A message names a field by its first 30 characters.
       std::string("KVT_exec_startup_commands__command_x").substr(0, 30)},
      {"a Java property with a lone carriage return", kAlice, kJavaSet,
       with(javaForm, "KVT_JVM_D", "a=b\rc=d"), "KVT_JVM_D"},
      {"a user name that is a parent step", kAlice, kTermGet,
       request(kAlice, "TERMINAL", {kAlice, "USER", "..", "", "", ""}), "KVT_TAG_USER"},
      {"a group name with a slash", kAlice, kTermSet, asScope(changed, "GROUP", "KVT_TAG_GROUP", "x/y"),
       "KVT_TAG_GROUP"},
      {"a terminal name with a slash", kAlice, kTermSet, asScope(changed, "TERM", "KVT_TAG_TERM", "../term01"),
       "KVT_TAG_TERM"},
      {"a user the system does not know", kAlice, kTermGet,
       request(kAlice, "TERMINAL", {kAlice, "USER", "nobody", "", "", ""}), "KVT7034"},
      {"a user the system does not know, saved", kAlice, kTermSet,
       asScope(changed, "USER", "KVT_TAG_USER", "nobody"), "KVT7034"},
      {"the general scope", kAlice, kTermGet, asScope(aliceSystem, "GENERAL", "", ""), "KVT_TAG_SCOPE"},
      {"Java settings of a terminal", kAlice, kJavaGet,
       request(kAlice, "JVMAV", {kAlice, "TERM", kTerminal, "", "", ""}), "KVT_TAG_SCOPE"},
      {"Java settings of a terminal, saved", kAlice, kJavaSet,
       asScope(with(javaForm, "KVT_JVM_VERBOSE", "YES"), "TERM", "KVT_TAG_TERM", kTerminal), "KVT_TAG_SCOPE"},
      {"a save without the signed key", kAlice, kTermSet, without(changed, "KVT_TAG_KEY"), "KVT_TAG_KEY"},
      {"a printer save of an unknown kind", kAlice, kTermSet,
       with(with(changed, "KVT_TAG_CLIENT", "PRINTER"), "KVT_TAG_SUBMIT", "3"), "KVT_TAG_SUBMIT"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Response r = post(k.program, k.account, k.form);
    EXPECT_EQ(r.status, 200);
    EXPECT_NE(r.body.find(k.message), std::string::npos) << r.body;
    for (const char* title : {"settings", "Terminal hardware", "Choose the scope", "Your settings"})
      EXPECT_EQ(titleOf(r.body).find(title), std::string::npos) << titleOf(r.body);
    const auto after = treeState();
    for (size_t i = 0; i < before.size(); ++i)
      EXPECT_TRUE(after[i].second == before[i].second) << before[i].first;
  }
  // No scope's folder was made for a name the system does not know.
  EXPECT_FALSE(fs::exists(userbase() + "/users/nobody"));
  EXPECT_FALSE(fs::exists(userbase() + "/groups/x"));
  EXPECT_FALSE(fs::exists(configs() + "/" + kTerminal));
}

// A terminal the system does not list, asked for with the verify flag: the
// terminal choice with its warning, and no file made for it.
TEST_F(HardwareWebTest, UnlistedTerminalGetsTheChoiceWithItsWarning) {
  Form form = pageRequest(server_, kAlice, "TERMINAL", "TERM", kTerminal);
  Response page = post(kTermGet, kAlice, form);
  EXPECT_EQ(titleOf(page.body), "Terminal hardware");
  EXPECT_EQ(hiddenValue(page.body, "KVT_TAG_WARNING"), "TERM");
  for (const char* suffix : {"", ".tlt", ".trm"})
    EXPECT_FALSE(fs::exists(configs() + "/" + kTerminal + suffix)) << suffix;
}

}  // namespace
}  // namespace kvt_web_test
