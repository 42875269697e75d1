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
        {kAlice, "TERM", kTerminal, kind == "terminal hardware settings" ? "Terminal hardware settings" : "Terminal " + kind,
         terminalFile(), ""},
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
    // Empty rows to add commands.
    EXPECT_EQ(valueIn(form, "KVT_exec_startup_commands__command_2"), "");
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
    EXPECT_EQ(valueIn(shown, "KVT_exec_startup_commands__command_2"), "");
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

// A hand-edited picture file of the screen saver or the background, at the system
// scope: a save of the form as shown (the bare name of a shipped picture, any other
// value as stored) leaves the file byte for byte, however often, whatever the
// button; the folder is never put before a value that names one.
TEST_F(HardwareWebTest, PicturePathsSurviveUnchangedSaves) {
  const Scope system = hardwareScopes("terminal hardware settings")[0];
  const Form base = request(kAlice, "TERMINAL", system);
  struct Case {
    const char* kind;   // the style line: "blank" shows the shipped button
    const char* value;  // as stored
  } cases[] = {
      {"set pref-screensaver-style=blank", "C:\\\\BITMAPS\\\\"},
      {"set pref-screensaver-style=blank", "/abs/path.xbm"},
      {"set pref-screensaver-style=blank", "sub/dir.xbm"},
      {"set pref-screensaver-style=blank", "plain.xbm"},
      {"set pref-screensaver-style=bitmap", "/tesvane/prodbase/SysDef/tiles.xbm"},
      {"set pref-screensaver-style=bitmap", "/tesvane/prodbase/SysDef/own.xbm"},
      {"set pref-screen-background-type=solid-color", "/abs/back.xbm"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const bool background = std::string(c.kind).find("background") != std::string::npos;
    const std::string file = background ? "pref-screen-background-bitmap-file" : "pref-screensaver-bitmap-file";
    const std::string text = "#version R3M0\n" + std::string(c.kind) + "\nset " + file + "=\"" + c.value + "\"\n";
    writeBytes(defaults(), text);
    for (int round = 0; round < 2; ++round) {
      const Form form = formOf(post(kTermGet, kAlice, base).body, "kvtcgtst.exe");
      const Response saved = post(kTermSet, kAlice, form);
      EXPECT_EQ(saved.status, 200);
      EXPECT_EQ(readBytes(defaults()), text) << "save " << round + 1;
    }
  }
}

// A hardware file saved in UTF-8 by an editor holds bytes that are no text of the
// files' code page (the "\x81" of "\xC5\x81", which WINDOWS-1252 lacks): the view and
// the save name the conversion fault and the line, not an unreadable file, and
// the file stays as it is.
TEST_F(HardwareWebTest, AFileInAnotherCodePageIsNamedAsSuch) {
  const std::vector<Scope> scopes = hardwareScopes("terminal hardware settings");
  for (const Scope& s : {scopes[0], scopes[1], scopes[3]}) {
    SCOPED_TRACE(s.scope);
    const Form form = formOf(post(kTermGet, kAlice, request(kAlice, "TERMINAL", s)).body, "kvtcgtst.exe");
    writeBytes(s.file, "#version R3M0\nset unit-initial-locale=\xC5\x81\xC3\xB3" "d\xC5\xBA\n");
    const FileState before = stateOf(s.file), systemBefore = stateOf(defaults());
    const std::string named = s.file.substr(s.file.find("/tessel/") + 1);
    for (const Response& r : {post(kTermGet, kAlice, request(kAlice, "TERMINAL", s)),
                              post(kTermSet, kAlice, with(form, "KVT_unit_keyboard_language", "DE"))}) {
      EXPECT_NE(r.body.find("KVT7052"), std::string::npos) << r.body;
      EXPECT_EQ(r.body.find("KVT7014"), std::string::npos) << r.body;
      EXPECT_NE(r.body.find(named + " (bytes that are no text of the code page the file is read in, on line 2)"),
                std::string::npos)
          << r.body;
    }
    EXPECT_TRUE(stateOf(s.file) == before);
    EXPECT_TRUE(stateOf(defaults()) == systemBefore);
    if (s.scope == "SYSTEM") restore(defaults(), systemBefore_);
  }
}

// The printer rows at the system and at a user (every row, then one empty row):
// added, changed, disabled and removed, with the default printer and the access
// list.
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

  // Add: the first row, the second left empty, a third (as a browser may post a
  // row after an empty one). A new printer is in use.
  Form form = open();
  EXPECT_EQ(valueIn(form, "KVT_print_lpr_servers__enabled_1"), "true");
  EXPECT_EQ(valueIn(form, "KVT_print_lpr_servers__server_2"), "<none>");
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

  // Change and disable (on the page as that save left it): the first printer out of
  // use, the second's queue changed, a third added; showing the form again first
  // saves nothing.
  form = open();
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
  EXPECT_EQ(valueIn(form, "KVT_print_lpr_servers__enabled_1"), "true");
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
    form = with(form, "KVT_JVM_D", "a=b\r\nc=\"d <e>\"");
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

// A hand-edited system line with what the page cannot show (a size in a unit it
// does not offer, words it has no field for, its own spacing): saved unchanged,
// the file stays byte for byte; a changed field rewrites only its option, in
// its place.
TEST_F(HardwareWebTest, JavaViewerKeepsWhatItCannotShow) {
  const Scope system = {kAlice, "SYSTEM", "", "", defaults(), ""};
  const std::string installed = readBytes(defaults());
  struct Case {
    const char* options;
    const char* field;
    const char* value;
    const char* saved;
  } cases[] = {
      {"-mx96M", "", "", ""},
      {"-mx64m", "", "", ""},
      {"  -Xfuture   -verbose '-Da b=c'  -oss 20000K", "", "", ""},
      {"-mx96M", "KVT_JVM_VERBOSE", "YES", "-mx96M -verbose"},
      {"-Xfuture   -mx64m  -Xb", "KVT_JVM_MX", "128", "-Xfuture   -mx128m  -Xb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    const std::string line = std::string("set java-appletviewer-command=\"java ") + c.options +
                             " dud.applet.DUDAppletViewer\"\n";
    const std::string handEdited = installed + "# The viewer, tuned by hand.\n" + line + "# End.\n";
    writeBytes(defaults(), handEdited);
    Form form = formOf(post(kJavaGet, kAlice, request(kAlice, "JVMAV", system)).body, "kvtcgjst.exe");
    if (*c.field) form = with(form, c.field, c.value);
    Response saved = post(kJavaSet, kAlice, form);
    EXPECT_EQ(titleOf(saved.body), "Choose the scope") << saved.body;
    std::string expected = handEdited;
    if (*c.saved) {
      expected.replace(expected.find(line), line.size(),
                       std::string("set java-appletviewer-command=\"java ") + c.saved +
                           " dud.applet.DUDAppletViewer\"\n");
    }
    EXPECT_EQ(readBytes(defaults()), expected);
  }
}

// What the browser posts for "Łódź" typed into a page in WINDOWS-1252: the
// hardware file, in that code page, cannot hold the "Ł". The hardware, printer
// and Java pages say which character of which field cannot be stored in which
// file, show the form again as typed, and write nothing.
TEST_F(HardwareWebTest, CharacterTheFileCannotHoldIsNamedAndTheFormShownAgain) {
  const std::string typed = "&#321;\xf3" "d&#378;";
  const Scope system = hardwareScopes("terminal hardware settings")[0];
  const Scope printers = hardwareScopes("printer settings")[0];
  const Scope java = {kAlice, "SYSTEM", "", "", defaults(), ""};
  struct Case {
    const char* what;
    const char* client;
    const Scope& scope;
    const char* get;
    const char* set;
    const char* field;
    const char* label;
    std::string title;
  } cases[] = {
      {"hardware", "TERMINAL", system, kTermGet, kTermSet, "KVT_unit_initial_locale",
       "Language of the terminal", "System-wide terminal hardware settings"},
      {"printer", "PRINTER", printers, kTermGet, kTermSet, "KVT_print_lpr_servers__description_1",
       "Description (row 1)", "System-wide printer settings"},
      {"Java", "JVMAV", java, kJavaGet, kJavaSet, "KVT_JVM_D", "One property a line, as name or name=value",
       "System-wide Java virtual machine settings"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto before = treeState();
    Form form = formOf(post(c.get, kAlice, request(kAlice, c.client, c.scope)).body,
                       c.set == kJavaSet ? "kvtcgjst.exe" : "kvtcgtst.exe");
    const std::string stored = valueIn(form, c.field);
    // Another field changed beside it comes back as typed too.
    const char* other = c.set == kJavaSet ? "KVT_JVM_VERBOSE" : std::string(c.client) == "PRINTER"
                                                                   ? "KVT_print_lpr_servers__server_1"
                                                                   : "KVT_unit_keyboard_language";
    const char* otherValue = c.set == kJavaSet ? "YES" : "lp1.example";
    form = with(with(form, other, otherValue), c.field, c.set == kJavaSet ? "city=" + typed : typed);
    if (std::string(c.client) == "PRINTER") form.emplace_back("KVT_TAG_SUBMIT", "1");
    Response again = post(c.set, kAlice, form);
    EXPECT_EQ(again.status, 400);
    EXPECT_EQ(titleOf(again.body), c.title) << again.body;
    EXPECT_NE(again.body.find("Nothing was saved.</strong> The character &#321; (U+0141) typed into the field\n<strong>" +
                              std::string(c.label) + "</strong> cannot be stored in the file "
                              "tessel/prodbase/configs/defaults.kvt"),
              std::string::npos)
        << again.body;
    const Form shown = formOf(again.body, c.set == kJavaSet ? "kvtcgjst.exe" : "kvtcgtst.exe");
    EXPECT_EQ(valueIn(shown, other), otherValue);
    if (c.set == kJavaSet) {
      EXPECT_NE(again.body.find(">city=" + typed + "</textarea>"), std::string::npos) << again.body;
    } else {
      EXPECT_EQ(valueIn(shown, c.field), typed);
    }
    const auto after = treeState();
    for (size_t i = 0; i < before.size(); ++i)
      EXPECT_TRUE(after[i].second == before[i].second) << before[i].first;

    // Put right, the form shown again saves the other field: it still carries what
    // the files held when it was first shown.
    Form fixed = with(shown, c.field, stored);
    if (std::string(c.client) == "PRINTER") fixed.emplace_back("KVT_TAG_SUBMIT", "1");
    const Response saved = post(c.set, kAlice, fixed);
    EXPECT_EQ(saved.status, 200);
    EXPECT_EQ(saved.body.find("KVT7002"), std::string::npos) << saved.body;
    EXPECT_EQ(saved.body.find("changed these settings"), std::string::npos) << saved.body;
    EXPECT_TRUE(treeState() != before) << saved.body;
  }
}

// A save sent by a page of another site (its Origin or, without one, its Referer
// naming that site) is refused saying so, and the event log records it as such,
// not as a form without its key.
TEST_F(HardwareWebTest, SaveFromAnotherSiteIsRefusedAsSuch) {
  const Scope system = hardwareScopes("terminal hardware settings")[0];
  const Form hardware = with(formOf(post(kTermGet, kAlice, request(kAlice, "TERMINAL", system)).body, "kvtcgtst.exe"),
                             "KVT_unit_initial_locale", "DE_DE");
  const Form java = with(formOf(post(kJavaGet, kAlice, request(kAlice, "JVMAV", system)).body, "kvtcgjst.exe"),
                         "KVT_JVM_VERBOSE", "YES");
  const std::string events = server_.pagesEventLog();
  struct Case {
    const char* program;
    const Form& form;
    std::string header;
    std::string site;
  } cases[] = {
      {kTermSet, hardware, "Origin: http://evil.example", "http://evil.example"},
      {kJavaSet, java, "Referer: http://evil.example/kvt.htm", "http://evil.example/kvt.htm"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    const auto before = treeState();
    const size_t logged = readBytes(events).size();
    Response r = server_.post(c.program, c.form, kAlice.name, kAlice.password, {c.header});
    EXPECT_EQ(r.status, 403);
    EXPECT_NE(r.body.find("KVT7062"), std::string::npos) << r.body;
    EXPECT_NE(r.body.find("The request came from another site (" + c.site + ")"), std::string::npos) << r.body;
    const std::string record = readBytes(events).substr(logged);
    EXPECT_NE(record.find(c.site), std::string::npos) << record;
    EXPECT_EQ(record.find("KVT_TAG_KEY"), std::string::npos) << record;
    const auto after = treeState();
    for (size_t i = 0; i < before.size(); ++i)
      EXPECT_TRUE(after[i].second == before[i].second) << before[i].first;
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
    // Too long: the form again with the notice, nothing written.
    Response refused = post(kTermSet, kAlice, with(open(), "KVT_unit_global_password", std::string(17, 'x')));
    pages.push_back(refused.body);
    EXPECT_NE(refused.body.find("at most 16 characters"), std::string::npos) << refused.body;
    EXPECT_EQ(refused.body.find(std::string(17, 'x')), std::string::npos) << refused.body;
    EXPECT_EQ(readBytes(s.file), text);
    // Typed beside a value that is refused: the form comes back as typed but for the
    // password, which stays out of the page (checked below with every page).
    refused = post(kTermSet, kAlice,
                   with(with(open(), "KVT_unit_global_password", "Sesame-1"), "KVT_pref_mouse_speed", "fast"));
    pages.push_back(refused.body);
    EXPECT_NE(refused.body.find("Nothing was saved"), std::string::npos) << refused.body;
    const Form typed = formOf(refused.body, "kvtcgtst.exe");
    EXPECT_EQ(valueIn(typed, "KVT_pref_mouse_speed"), "fast");
    EXPECT_EQ(valueIn(typed, "KVT_unit_global_password"), "");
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

// The host-table switch is part of what the page shows: a form opened while the
// terminals had no name-resolver file, saved after another administrator turned it
// on, does not remove it; the page comes back with the notice and the switch on.
TEST_F(HardwareWebTest, StaleFormNeverRemovesANameResolverFileTurnedOnMeanwhile) {
  setTcpipValues("example.test", "192.0.2.53", "kvtsrv");
  const Scope system = hardwareScopes("terminal hardware settings")[0];
  const Form base = request(kAlice, "TERMINAL", system);
  auto open = [&] { return formOf(post(kTermGet, kAlice, base).body, "kvtcgtst.exe"); };
  const Form stale = open();
  ASSERT_EQ(valueIn(stale, "KVT_TAG_HOST_CONFIG"), "false");
  ASSERT_EQ(titleOf(post(kTermSet, kAlice, with(open(), "KVT_TAG_HOST_CONFIG", "true")).body), "Terminal hardware");
  const FileState turnedOn = stateOf(hostsFile());
  ASSERT_TRUE(turnedOn.exists);
  const Response r = post(kTermSet, kAlice, stale);
  EXPECT_NE(r.body.find("These settings changed since this page was opened."), std::string::npos) << r.body;
  EXPECT_TRUE(stateOf(hostsFile()) == turnedOn);
  EXPECT_EQ(valueIn(formOf(r.body, "kvtcgtst.exe"), "KVT_TAG_HOST_CONFIG"), "true");
}

// A terminal name typed on the terminals' page that is no terminal name, or left empty,
// brings that page back with the name as typed and the notice naming the field, a bad
// request; no file is made.
TEST_F(HardwareWebTest, TerminalNameThatIsNoNameComesBackAsTyped) {
  for (const char* typed : {"../term01", "a/b", "term 01", ""}) {
    SCOPED_TRACE(typed);
    const auto before = treeState();
    const Response list = server_.post("/tesquill/cgi-bin/kvtcgcls.exe", pageRequest(server_, kAlice, "TERMINAL", "TERM", ""),
                                       kAlice.name, kAlice.password);
    Form form = formOf(list.body, "kvtcgtgt.exe");
    ASSERT_FALSE(form.empty()) << list.body;
    const Response r = post(kTermGet, kAlice, with(form, "KVT_TAG_TERM", typed));
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body.find("KVT7002"), std::string::npos) << r.body;
    EXPECT_EQ(titleOf(r.body), titleOf(list.body));
    EXPECT_NE(r.body.find(*typed != '\0' ? "it is no terminal name" : "cannot stay empty"), std::string::npos) << r.body;
    EXPECT_NE(r.body.find("Nothing was opened.</strong> The field <strong>"), std::string::npos) << r.body;
    EXPECT_EQ(valueIn(formOf(r.body, "kvtcgtgt.exe"), "KVT_TAG_TERM"), typed);
    const auto after = treeState();
    for (size_t i = 0; i < before.size(); ++i) EXPECT_TRUE(after[i].second == before[i].second) << before[i].first;
  }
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
  const Form carolForm =
      formOf(post(kTermGet, kAlice, request(kAlice, "TERMINAL", scopes[3])).body, "kvtcgtst.exe");
  ASSERT_EQ(valueIn(carolForm, "KVT_unit_initial_locale"), "carols");
  const Form systemPrinters =
      formOf(post(kTermGet, kAlice, request(kAlice, "PRINTER", system)).body, "kvtcgtst.exe");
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
      {"a table row that is not a number", kAlice, kTermSet,
       with(changed, "KVT_exec_startup_commands__command_x", "run"),
       // A message names a field by its first 30 characters.
       std::string("KVT_exec_startup_commands__command_x").substr(0, 30)},
      // A user name typed on the scope page that opens nothing ("..", a user the system
      // does not know) keeps that page with a notice: web_field_kinds_e2e_test's
      // TypedNamesThatOpenNothingKeepTheScopePage.
      {"a group name with a slash", kAlice, kTermSet, asScope(changed, "GROUP", "KVT_TAG_GROUP", "x/y"),
       "KVT_TAG_GROUP"},
      {"a terminal name with a slash", kAlice, kTermSet, asScope(changed, "TERM", "KVT_TAG_TERM", "../term01"),
       "KVT_TAG_TERM"},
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
      // A save takes only the fields of the page it served, and a post without the
      // page's form (as a menu's button would send) is refused.
      {"a user's own page with the unit password", kBob, kTermSet,
       with(bobForm, "KVT_unit_global_password", "x"), "KVT_unit_global_password"},
      {"a user's own page with the boot file", kBob, kTermSet, with(bobForm, "KVT_boot_prom_update_file", "nil"),
       "KVT_boot_prom_update_file"},
      {"a user's own page with the resolution", kBob, kTermSet,
       with(bobForm, "KVT_pref_screen_resolution", "800x600"), "KVT_pref_screen_resolution"},
      {"a user's own page with the printing access", kBob, kTermSet,
       with(bobForm, "KVT_print_access_control_enabled", "NONE"), "KVT_print_access_control_enabl"},
      {"a user's own page with the remove-password box", kBob, kTermSet,
       with(bobForm, "KVT_TAG_PASSWORD_CLEAR", "YES"), "KVT_TAG_PASSWORD_CLEAR"},
      {"a user's own page from the terminal's browser", kBob, kTermSet,
       with(with(bobForm, "KVT_TAG_KVTTERM", "YES"), "KVT_unit_global_password", "x"), "KVT_unit_global_password"},
      {"a user's page with a field no page has", kBob, kTermSet, with(bobForm, "KVT_anything", "x"),
       "KVT_anything"},
      {"an administrator's user page with the unit password", kAlice, kTermSet,
       with(carolForm, "KVT_unit_global_password", "x"), "KVT_unit_global_password"},
      {"an administrator's user page with the name-resolver choice", kAlice, kTermSet,
       with(carolForm, "KVT_TAG_HOST_CONFIG", "true"), "KVT_TAG_HOST_CONFIG"},
      {"a printer page with a hardware field", kAlice, kTermSet,
       with(with(systemPrinters, "KVT_TAG_SUBMIT", "1"), "KVT_unit_initial_locale", "x"), "KVT_unit_initial_locale"},
      {"a Java page with a hardware field", kBob, kJavaSet, with(bobJava, "KVT_unit_initial_locale", "x"),
       "KVT_unit_initial_locale"},
      // Only the hidden fields, as a menu's button posts them.
      {"the hardware save without its page's form", kAlice, kTermSet,
       pageRequest(server_, kAlice, "TERMINAL", "SYSTEM", ""), "KVT_boot_prom_update_file"},
      {"the Java save without its page's form", kAlice, kJavaSet, pageRequest(server_, kAlice, "JVMAV", "SYSTEM", ""),
       "KVT_JVM_VERBOSE"},
      {"the printer save without its submit kind", kAlice, kTermSet,
       pageRequest(server_, kAlice, "PRINTER", "SYSTEM", ""), "KVT_TAG_SUBMIT"},
      {"the printer save with its submit kind only", kAlice, kTermSet,
       with(pageRequest(server_, kAlice, "PRINTER", "SYSTEM", ""), "KVT_TAG_SUBMIT", "1"),
       std::string("KVT_print_lpr_servers__server_1").substr(0, 30)},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Response r = post(k.program, k.account, k.form);
    // A message naming a field is the refusal of a form that is not the page's own.
    EXPECT_EQ(r.status, k.message.rfind("KVT7", 0) == 0 ? refusalStatus(k.message) : 400);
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
  // The choice below the notice has the terminal chosen: its Open leads to that
  // terminal again, not to the settings of all terminals.
  const size_t choice = page.body.find("Choose whose");
  ASSERT_NE(choice, std::string::npos) << page.body;
  const Form open = formOf(page.body.substr(choice), "kvtcgtgt.exe");
  EXPECT_EQ(valueIn(open, "KVT_TAG_SCOPE"), "TERM");
  EXPECT_EQ(valueIn(open, "KVT_TAG_TERM"), kTerminal);
  Response opened = post(kTermGet, kAlice, open);
  EXPECT_EQ(titleOf(opened.body), "Terminal hardware");
  EXPECT_NE(opened.body.find(std::string(kTerminal) + "</strong> has no settings yet"), std::string::npos)
      << opened.body;
  // Chosen from the menu, the choice still starts at all terminals.
  const Form menu = formOf(server_.post("/tesquill/cgi-bin/kvtcgcsp.exe",
                                        without(pageRequest(server_, kAlice, "TERMINAL", "SYSTEM"), "KVT_TAG_SCOPE"),
                                        kAlice.name, kAlice.password)
                               .body,
                           "kvtcgtgt.exe");
  EXPECT_EQ(valueIn(menu, "KVT_TAG_SCOPE"), "SYSTEM");
  for (const char* suffix : {"", ".tlt", ".trm"})
    EXPECT_FALSE(fs::exists(configs() + "/" + kTerminal + suffix)) << suffix;
}

// A terminal's file with more rows than any page used to show, a disabled row, and
// printers with every column set (the migration's "Local Parallel Printer" among
// them). Its statements stand in the order a rewrite gives them.
const char kFullTerminalFile[] =
    "#version R3M0\n"
    "# The terminal in the hall; ask Dana before changing it.\n"
    "set unit-initial-locale=DE_DE\n"
    "set pref-screen-refresh-rate=72\n"
    "set pref-environment[-1]={\"A\" \"1\"}\n"
    "set pref-environment[-1]={\"B\" \"2\"}\n"
    "set pref-environment[-1]={\"C\" \"3\"}\n"
    "set pref-environment[-1]={\"D\" \"4\"}\n"
    "set exec-startup-commands[-1]={\"cmd1\"}\n"
    "set exec-startup-commands[-1]={\"cmd2\"}\n"
    "#set exec-startup-commands[-1]={\"cmd3 disabled\"}\n"
    "set exec-startup-commands[-1]={\"cmd4\"}\n"
    "set exec-startup-commands[-1]={\"cmd5 <&>\"}\n"
    "set print-lpr-servers[-1]={\"lpt1\" \"raw\" \"ps\" \"Local Parallel Printer\" \"A4\" \"latin1\" \"66\" "
    "\"-o x\" true true}\n"
    "#set print-lpr-servers[-1]={\"lp2\" \"q2\" \"pcl\" \"Second floor\" \"letter\" nil nil nil false false}\n";

// The hardware and printer pages of that terminal saved as shown leave its file
// byte for byte; the page shows every row, the disabled one as disabled; a change
// touches only what changed.
TEST_F(HardwareWebTest, UnchangedSaveKeepsEveryRowColumnAndCommentOfTheFile) {
  const Scope term = hardwareScopes("terminal hardware settings")[1];
  writeBytes(terminalFile(), kFullTerminalFile);
  const Form base = request(kAlice, "TERMINAL", term);
  Response page = post(kTermGet, kAlice, base);
  EXPECT_EQ(titleOf(page.body), "Terminal hardware settings");
  expectFilled(page.body);
  Form form = formOf(page.body, "kvtcgtst.exe");
  struct Shown {
    const char* field;
    const char* value;
  } shown[] = {
      {"KVT_exec_startup_commands__command_1", "cmd1"},
      {"KVT_exec_startup_commands__command_3", "cmd3 disabled"},
      {"KVT_exec_startup_commands__enabled_3", "false"},
      {"KVT_exec_startup_commands__enabled_4", "true"},
      {"KVT_exec_startup_commands__command_5", "cmd5 <&>"},
      {"KVT_exec_startup_commands__command_6", ""},
      {"KVT_exec_startup_commands__enabled_6", "true"},
      {"KVT_exec_startup_commands__command_7", ""},
      {"KVT_exec_startup_commands__command_8", "<none>"},
      {"KVT_pref_environment__name_4", "D"},
      {"KVT_pref_environment__value_4", "4"},
      {"KVT_modules_load_policy__module_1", ""},
  };
  for (const Shown& s : shown) EXPECT_EQ(valueIn(form, s.field), s.value) << s.field;
  post(kTermSet, kAlice, form);
  EXPECT_EQ(readBytes(terminalFile()), kFullTerminalFile);

  // The printer page too, with the columns it does not show.
  const Form printerBase = request(kAlice, "PRINTER", term);
  Form printers = formOf(post(kTermGet, kAlice, printerBase).body, "kvtcgtst.exe");
  EXPECT_EQ(valueIn(printers, "KVT_print_lpr_servers__description_1"), "Local Parallel Printer");
  EXPECT_EQ(valueIn(printers, "KVT_print_lpr_servers__enabled_2"), "false");
  EXPECT_EQ(valueIn(printers, "KVT_print_lpr_servers__use_as_default_1"), "1");
  post(kTermSet, kAlice, with(printers, "KVT_TAG_SUBMIT", "1"));
  EXPECT_EQ(readBytes(terminalFile()), kFullTerminalFile);

  // Changes: the second command disabled, the disabled one back in use, the first
  // environment row removed; every other row as it was.
  form = with(form, "KVT_exec_startup_commands__enabled_2", "false");
  form = with(form, "KVT_exec_startup_commands__enabled_3", "true");
  form = with(form, "KVT_pref_environment__name_1", "");
  post(kTermSet, kAlice, form);
  std::string text = readBytes(terminalFile());
  for (const char* line :
       {"\n# The terminal in the hall; ask Dana before changing it.\nset unit-initial-locale=DE_DE\n",
        "\nset exec-startup-commands[-1]={\"cmd1\"}\n#set exec-startup-commands[-1]={\"cmd2\"}\n"
        "set exec-startup-commands[-1]={\"cmd3 disabled\"}\nset exec-startup-commands[-1]={\"cmd4\"}\n"
        "set exec-startup-commands[-1]={\"cmd5 <&>\"}\n",
        "\nset pref-environment[-1]={\"B\" \"2\"}\nset pref-environment[-1]={\"C\" \"3\"}\n"
        "set pref-environment[-1]={\"D\" \"4\"}\n",
        "\nset print-lpr-servers[-1]={\"lpt1\" \"raw\" \"ps\" \"Local Parallel Printer\" \"A4\" \"latin1\" \"66\" "
        "\"-o x\" true true}\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\nin\n" << text;
  EXPECT_EQ(text.find("\"A\" \"1\""), std::string::npos) << text;

  // A printer's queue changed: its description, paper, character set, form length,
  // options, banner page and default choice stay.
  printers = formOf(post(kTermGet, kAlice, printerBase).body, "kvtcgtst.exe");
  printers = with(printers, "KVT_print_lpr_servers__queue_name_2", "q2b");
  post(kTermSet, kAlice, with(printers, "KVT_TAG_SUBMIT", "1"));
  text = readBytes(terminalFile());
  EXPECT_NE(text.find("\n#set print-lpr-servers[-1]={\"lp2\" \"q2b\" \"pcl\" \"Second floor\" \"letter\" nil nil nil "
                      "false false}\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\"Local Parallel Printer\" \"A4\" \"latin1\" \"66\" \"-o x\" true true}\n"), std::string::npos)
      << text;
}

// A hand-edited terminal file, spaced out with blank lines and comments, its
// statements in an order of its own, one the catalogue lacks and trailing blanks: a
// change of one field on the hardware page rewrites that one line in its place.
TEST_F(HardwareWebTest, ChangeKeepsTheLayoutOfAHandEditedFile) {
  const Scope term = hardwareScopes("terminal hardware settings")[1];
  const std::string head =
      "#version R3M0\n"
      "# Hall terminal, edited by hand.\n"
      "\n"
      "# What it runs at start:\n"
      "set exec-startup-commands[-1]={ \"cmd1\" }\n"
      "\n"
      "\n"
      "# Language\n";
  const std::string tail =
      "   \n"
      "set some-future-setting=on\n"
      "# Screen\n"
      "set pref-screen-refresh-rate=72   \n"
      "# end\n";
  writeBytes(terminalFile(), head + "set   unit-initial-locale = DE_DE\n" + tail);
  Form form = formOf(post(kTermGet, kAlice, request(kAlice, "TERMINAL", term)).body, "kvtcgtst.exe");
  EXPECT_EQ(valueIn(form, "KVT_unit_initial_locale"), "DE_DE");
  post(kTermSet, kAlice, with(form, "KVT_unit_initial_locale", "FR_FR"));
  EXPECT_EQ(readBytes(terminalFile()), head + "set unit-initial-locale=FR_FR\n" + tail);
}

// A hardware file keeps its own line ends: a changed statement in its place and a new
// one are written with CR LF in a CR LF file and with LF in an LF file, and a last
// line without a line end stays without one.
TEST_F(HardwareWebTest, AChangeKeepsTheFilesLineEnds) {
  const Scope term = hardwareScopes("terminal hardware settings")[1];
  struct Case {
    const char* what;
    std::string stored;
    std::string saved;
  } cases[] = {
      {"CR LF", "#version R3M0\r\n# hall\r\nset unit-initial-locale=DE_DE\r\n# end\r\n",
       "#version R3M0\r\n# hall\r\nset unit-initial-locale=FR_FR\r\nset unit-keyboard-language=FR\r\n# end\r\n"},
      {"LF", "#version R3M0\n# hall\nset unit-initial-locale=DE_DE\n# end\n",
       "#version R3M0\n# hall\nset unit-initial-locale=FR_FR\nset unit-keyboard-language=FR\n# end\n"},
      {"LF, the last line without one", "#version R3M0\nset unit-initial-locale=DE_DE",
       "#version R3M0\nset unit-initial-locale=FR_FR\nset unit-keyboard-language=FR\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeBytes(terminalFile(), c.stored);
    const Form form = formOf(post(kTermGet, kAlice, request(kAlice, "TERMINAL", term)).body, "kvtcgtst.exe");
    post(kTermSet, kAlice, with(with(form, "KVT_unit_initial_locale", "FR_FR"), "KVT_unit_keyboard_language", "FR"));
    EXPECT_EQ(readBytes(terminalFile()), c.saved);
  }
}

// A printer added in the empty row is in use and keeps its description when the
// page is saved again with another change; the system's shipped header comment
// stays at the top of its file.
TEST_F(HardwareWebTest, NewPrinterInUseKeepsItsDescription) {
  const Scope system = hardwareScopes("printer settings")[0];
  const std::string header = "#version R3M0\n# Shipped settings; keep this note at the top.\n";
  writeBytes(defaults(), header + "set unit-initial-locale=EN_US\n");
  const Form base = request(kAlice, "PRINTER", system);
  auto open = [&] { return formOf(post(kTermGet, kAlice, base).body, "kvtcgtst.exe"); };
  auto save = [&](const Form& form) {
    Response r = post(kTermSet, kAlice, with(form, "KVT_TAG_SUBMIT", "1"));
    EXPECT_EQ(titleOf(r.body), "Printers") << r.body;
    return readBytes(defaults());
  };
  Form form = open();
  EXPECT_EQ(valueIn(form, "KVT_print_lpr_servers__enabled_1"), "true");
  EXPECT_EQ(valueIn(form, "KVT_print_lpr_servers__server_2"), "<none>");
  form = with(form, "KVT_print_lpr_servers__server_1", "lp1.example");
  form = with(form, "KVT_print_lpr_servers__description_1", "Front desk");
  std::string text = save(form);
  EXPECT_EQ(text.rfind(header, 0), 0u) << text;
  EXPECT_NE(text.find("\nset print-lpr-servers[-1]={\"lp1.example\" nil \"ps\" \"Front desk\" nil nil nil nil false "
                      "false}\n"),
            std::string::npos)
      << text;
  form = open();
  EXPECT_EQ(valueIn(form, "KVT_print_lpr_servers__description_1"), "Front desk");
  form = with(form, "KVT_print_lpr_servers__server_2", "lp2.example");
  form = with(form, "KVT_print_lpr_servers__description_2", "Back office");
  text = save(form);
  form = with(open(), "KVT_print_lpr_servers__queue_name_1", "raw");
  text = save(form);
  EXPECT_NE(text.find("\nset print-lpr-servers[-1]={\"lp1.example\" \"raw\" \"ps\" \"Front desk\" nil nil nil nil "
                      "false false}\nset print-lpr-servers[-1]={\"lp2.example\" nil \"ps\" \"Back office\""),
            std::string::npos)
      << text;
  EXPECT_EQ(text.rfind(header, 0), 0u) << text;
}

// Terminal names that are, or end like, the files the system keeps beside the
// terminals' files are refused naming the field; no such file is made or changed.
TEST_F(HardwareWebTest, TerminalNamesOfTheSystemsOwnFilesAreRefused) {
  writeBytes(hostsFile(), "#version R3M0\n");
  const std::string standard = configs() + "/standard.kvt";
  const FileState standardBefore = stateOf(standard);
  for (const char* name : {"hosts.kvt", "standard.kvt", "kiosks.tll", "term02.tlt", "term02.TRM", "defaults.dft"}) {
    SCOPED_TRACE(name);
    const Scope s{kAlice, "TERM", name, "", "", ""};
    for (const char* program : {kTermGet, kTermSet}) {
      Form form = request(kAlice, "TERMINAL", s);
      if (program == kTermSet) form = with(form, "KVT_unit_initial_locale", "x");
      Response r = post(program, kAlice, form);
      if (program == kTermGet) {
        // Typed to open the terminal's page: the terminals' page again, as typed.
        EXPECT_NE(r.body.find("it is no terminal name"), std::string::npos) << r.body;
        continue;
      }
      EXPECT_NE(r.body.find("KVT7002"), std::string::npos) << r.body;
      EXPECT_NE(r.body.find("KVT_TAG_TERM"), std::string::npos) << r.body;
    }
    EXPECT_FALSE(fs::exists(configs() + "/" + name + ".tlt"));
  }
  EXPECT_EQ(readBytes(hostsFile()), "#version R3M0\n");
  EXPECT_TRUE(stateOf(standard) == standardBefore);
  EXPECT_FALSE(fs::exists(configs() + "/kiosks.tll"));
}

// A stored boot file the folder does not hold, and a stored password that cannot
// be read: the page opens and says so; an unchanged save keeps them; a new
// password or the remove box replaces the unreadable one.
TEST_F(HardwareWebTest, MissingBootFileAndUnreadablePasswordAreNoDeadEnds) {
  const Scope system = hardwareScopes("terminal hardware settings")[0];
  const std::string stored =
      "#version R3M0\nset boot-prom-update-file=\"/tesvane/prodbase/proms/gone.img\"\n"
      "set boot-token-ring-update-file=\"/tesvane/prodbase/proms/gone.img\"\n"
      "set unit-global-password=\"plain-text\"\nset unit-initial-locale=EN_US\n";
  writeBytes(defaults(), stored);
  const Form base = request(kAlice, "TERMINAL", system);
  Response page = post(kTermGet, kAlice, base);
  EXPECT_EQ(titleOf(page.body), system.title) << page.body;
  expectFilled(page.body);
  EXPECT_NE(page.body.find("The stored boot file gone.img is not in the server's boot-file folder"),
            std::string::npos)
      << page.body;
  EXPECT_NE(page.body.find("The stored terminal password in tessel/prodbase/configs/defaults.kvt cannot be read"),
            std::string::npos)
      << page.body;
  EXPECT_EQ(page.body.find("plain-text"), std::string::npos);
  Form form = formOf(page.body, "kvtcgtst.exe");
  EXPECT_EQ(valueIn(form, "KVT_boot_prom_update_file"), "gone.img");
  // Another field changed: saved, the boot file and the password kept as stored.
  Response saved = post(kTermSet, kAlice, with(form, "KVT_unit_initial_locale", "FR_FR"));
  EXPECT_EQ(titleOf(saved.body), "Terminal hardware") << saved.body;
  std::string text = readBytes(defaults());
  EXPECT_NE(text.find("set boot-prom-update-file=\"/tesvane/prodbase/proms/gone.img\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find("set unit-global-password=\"plain-text\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find("set unit-initial-locale=FR_FR\n"), std::string::npos) << text;
  // A changed boot file must still be one of the folder's.
  Response refused = post(kTermSet, kAlice, with(form, "KVT_boot_prom_update_file", "gone2.img"));
  EXPECT_NE(refused.body.find("KVT_boot_prom_update_file"), std::string::npos) << refused.body;
  EXPECT_EQ(readBytes(defaults()), text);
  // The remove box replaces the unreadable password; so does a new one (each on the
  // page as the file is then).
  auto open = [&] { return formOf(post(kTermGet, kAlice, base).body, "kvtcgtst.exe"); };
  post(kTermSet, kAlice, with(open(), "KVT_TAG_PASSWORD_CLEAR", "YES"));
  EXPECT_EQ(readBytes(defaults()).find("unit-global-password"), std::string::npos) << readBytes(defaults());
  writeBytes(defaults(), stored);
  post(kTermSet, kAlice, with(open(), "KVT_unit_global_password", "New-1"));
  text = readBytes(defaults());
  EXPECT_NE(text.find("set unit-global-password=\"<ENCODED>"), std::string::npos) << text;
  EXPECT_EQ(post(kTermGet, kAlice, base).body.find("cannot be read"), std::string::npos);
}

// A value that is not of its catalogue type is refused naming its field; the page
// shows the catalogue's choices and ranges beside the fields, and a whole number
// outside its range is refused too.
TEST_F(HardwareWebTest, ValuesOfTheWrongTypeAreRefused) {
  const Scope term = hardwareScopes("terminal hardware settings")[1];
  const Form base = request(kAlice, "TERMINAL", term);
  Response page = post(kTermGet, kAlice, base);
  for (const char* shown : {"Resolution (one of 640x480, 800x600, 1024x768, 1280x1024, or DEFAULT)",
                            "Refresh rate in Hz (a whole number from 60 to 85)",
                            "Screen saver (one of blank, bitmap, or DEFAULT)"})
    EXPECT_NE(page.body.find(shown), std::string::npos) << shown << "\n" << page.body;
  struct Case {
    const char* field;
    const char* value;
    bool stored;
  } cases[] = {
      {"KVT_pref_screen_refresh_rate", "abc", false},
      {"KVT_pref_screen_refresh_rate", "7.5", false},
      {"KVT_pref_screen_resolution", "999x999", false},
      {"KVT_pref_screen_background_type", "gradient", false},
      {"KVT_unit_monitor_power_saving", "yes", false},
      {"KVT_pref_mouse_speed", "-", false},
      // A number outside its setting's range.
      {"KVT_pref_screen_refresh_rate", "200", false},
      {"KVT_pref_mouse_speed", "-3", false},
      {"KVT_pref_screensaver_timeout", "-1", false},
      {"KVT_pref_screen_refresh_rate", "85", true},
      {"KVT_pref_screen_resolution", "1024x768", true},
      {"KVT_unit_monitor_power_saving", "false", true},
      {"KVT_pref_mouse_speed", "1", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.field) + "=" + c.value);
    const FileState before = stateOf(terminalFile());
    // The page as the file is now: a stored case changes it.
    const Form form = formOf(post(kTermGet, kAlice, base).body, "kvtcgtst.exe");
    Response r = post(kTermSet, kAlice, with(form, c.field, c.value));
    if (c.stored) {
      EXPECT_EQ(titleOf(r.body), "Terminal hardware") << r.body;
      std::string name = std::string(c.field).substr(4);
      for (char& ch : name) ch = ch == '_' ? '-' : ch;
      EXPECT_NE(readBytes(terminalFile()).find("\nset " + name + "="), std::string::npos) << readBytes(terminalFile());
    } else {
      // The form again, nothing saved, the notice naming the field and what was typed.
      EXPECT_EQ(titleOf(r.body), titleOf(post(kTermGet, kAlice, base).body)) << r.body;
      EXPECT_NE(r.body.find("Nothing was saved.</strong> The field <strong>"), std::string::npos) << r.body;
      EXPECT_NE(r.body.find("cannot take\n\"" + std::string(c.value) + "\""), std::string::npos) << r.body;
      EXPECT_TRUE(stateOf(terminalFile()) == before);
    }
  }
}

// A value the terminals' file cannot take brings the form back as typed, with a notice
// naming the field and the value, and nothing written: a control character, letters in
// a number, a default printer that names no printer, a choice of who may print that
// the page does not offer.
TEST_F(HardwareWebTest, RefusedValuesComeBackAsTyped) {
  const Scope system = hardwareScopes("terminal hardware settings")[0];
  const Scope printers = hardwareScopes("printer settings")[0];
  const Form hardware = formOf(post(kTermGet, kAlice, request(kAlice, "TERMINAL", system)).body, "kvtcgtst.exe");
  // Two printers, the first the default.
  Form twoPrinters = formOf(post(kTermGet, kAlice, request(kAlice, "PRINTER", printers)).body, "kvtcgtst.exe");
  twoPrinters = with(with(twoPrinters, "KVT_print_lpr_servers__server_1", "lp1.example"),
                     "KVT_print_lpr_servers__use_as_default_1", "1");
  ASSERT_EQ(titleOf(post(kTermSet, kAlice, with(twoPrinters, "KVT_TAG_SUBMIT", "1")).body), "Printers");
  twoPrinters = formOf(post(kTermGet, kAlice, request(kAlice, "PRINTER", printers)).body, "kvtcgtst.exe");
  twoPrinters = with(with(twoPrinters, "KVT_print_lpr_servers__server_2", "lp2.example"), "KVT_TAG_SUBMIT", "1");
  ASSERT_EQ(titleOf(post(kTermSet, kAlice, twoPrinters).body), "Printers");
  const Form printerForm = with(
      formOf(post(kTermGet, kAlice, request(kAlice, "PRINTER", printers)).body, "kvtcgtst.exe"), "KVT_TAG_SUBMIT", "1");
  const Form java = formOf(post(kJavaGet, kAlice, request(kAlice, "JVMAV", system)).body, "kvtcgjst.exe");
  const Form javaNoUnit = with(java, "KVT_JVM_UMX", "");
  const Form javaGiga = with(java, "KVT_JVM_UMX", "G");
  struct Case {
    const char* what;
    const Form& form;
    const char* field;
    const char* typed;
    bool shownAsTyped;  // an input shows the value again (a text area is not read here)
    const char* program = kTermSet;
    const char* notice = "";  // words of the notice's reason, when given
  } cases[] = {
      {"a line feed", hardware, "KVT_unit_keyboard_language", "US\nset unit-global-password=x", true},
      {"a carriage return", hardware, "KVT_pref_mouse_speed", "1\r2", true},
      {"a tab", hardware, "KVT_unit_initial_locale", "DE\tDE", true},
      {"a DEL", hardware, "KVT_unit_initial_locale", "DE\x7f", true},
      {"letters in a number", hardware, "KVT_pref_screensaver_timeout", "10min", true},
      {"a default printer that is no number", printerForm, "KVT_print_lpr_servers__use_as_default_1", "abc", true},
      {"a default printer beyond the list", printerForm, "KVT_print_lpr_servers__use_as_default_1", "5", true},
      {"who may print, not offered", printerForm, "KVT_print_access_control_enabled", "sometimes", true},
      {"a Java property with a lone carriage return", java, "KVT_JVM_D", "a=b\rc=d", false, kJavaSet},
      {"a Java property with both kinds of quote", java, "KVT_JVM_D", "a=\"it's\"", false, kJavaSet},
      {"a Java size without its unit", javaNoUnit, "KVT_JVM_MX", "64", true, kJavaSet},
      {"a Java size in a unit the page does not offer", javaGiga, "KVT_JVM_MX", "64", true, kJavaSet},
      {"a Java size with letters", java, "KVT_JVM_MX", "6x4", true, kJavaSet},
      {"a Java switch neither yes nor no", java, "KVT_JVM_VERBOSE", "maybe", true, kJavaSet, "one of the values"},
      {"a Java verification not offered", java, "KVT_JVM_VERIFY", "sometimes", true, kJavaSet, "one of the values"},
      {"a boot file with a slash", hardware, "KVT_boot_prom_update_file",
       "tessel/prodbase/proms/../configs/defaults.kvt", true, kTermSet, "boot-file folder"},
      {"a boot file that is a parent step", hardware, "KVT_boot_prom_update_file", "..", true, kTermSet,
       "boot-file folder"},
      {"a boot file prefix given twice", hardware, "KVT_boot_prom_update_file",
       "tessel/prodbase/proms/tessel/prodbase/proms/bootm", true, kTermSet, "boot-file folder"},
      {"a boot file that is a folder", hardware, "KVT_boot_prom_update_file", "kvt-folder", true, kTermSet,
       "boot-file folder"},
      {"a boot file that is not there", hardware, "KVT_boot_prom_update_file", "nothere", true, kTermSet,
       "boot-file folder"},
      {"a boot file with a tab", hardware, "KVT_boot_prom_update_file", "boot\tm", true, kTermSet,
       "control character"},
      // Never shown again, not even in the notice: the field comes back empty.
      {"a unit password of 17 characters", hardware, "KVT_unit_global_password", "Seventeen-chars-1", false,
       kTermSet, "at most 16 characters"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto before = treeState();
    const Response r = post(c.program, kAlice, with(c.form, c.field, c.typed));
    EXPECT_EQ(r.status, 400);
    EXPECT_NE(titleOf(r.body).find("System-wide"), std::string::npos) << r.body;
    EXPECT_EQ(r.body.find("KVT7002"), std::string::npos) << r.body;
    EXPECT_NE(r.body.find("Nothing was saved.</strong> The field <strong>"), std::string::npos) << r.body;
    EXPECT_NE(r.body.find(c.notice), std::string::npos) << r.body;
    const Form shown = formOf(r.body, c.program == kJavaSet ? "kvtcgjst.exe" : "kvtcgtst.exe");
    if (c.shownAsTyped) {
      EXPECT_EQ(valueIn(shown, c.field), c.typed);
    } else if (std::string(c.field) == "KVT_unit_global_password") {
      EXPECT_EQ(valueIn(shown, c.field), "");
      EXPECT_EQ(r.body.find(c.typed), std::string::npos) << r.body;
    }
    const auto after = treeState();
    for (size_t i = 0; i < before.size(); ++i) EXPECT_TRUE(after[i].second == before[i].second) << before[i].first;
  }
}

}  // namespace
}  // namespace kvt_web_test
