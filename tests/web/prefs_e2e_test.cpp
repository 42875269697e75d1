// End-to-end: the client-application preference pages (kvtcgpgt.exe shows,
// kvtcgpst.exe saves) behind lighttpd, signed on with the fake accounts (alice
// administrator, bob user). Each test reads a page, fills its form as a browser
// would and checks both the next page and the "pref" files on disk. The tests
// share the installed tree's preference files, so ctest runs them one at a time
// (RESOURCE_LOCK) with the other tests of the installed tree; each starts from the
// files it needs and removes them at its end.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>

#include "ntshim/eventlog/eventlog.h"
#include "tests/support/kvt_ucs2_units.h"
#include "tests/web/web_forms.h"
#include "tests/web/web_page_test.h"

namespace kvt_web_test {
namespace {

namespace fs = std::filesystem;

const char kGet[] = "/tesquill/cgi-bin/kvtcgpgt.exe";
const char kSet[] = "/tesquill/cgi-bin/kvtcgpst.exe";
// The other pages that read UCS-2 files of the userbase: the startup programs and the
// language.
const char kStartupGet[] = "/tesquill/cgi-bin/kvtcgsgt.exe";
const char kStartupSet[] = "/tesquill/cgi-bin/kvtcgsst.exe";
const char kLangGet[] = "/tesquill/cgi-bin/kvtcglgt.exe";
const char kLangSet[] = "/tesquill/cgi-bin/kvtcglst.exe";


struct Client {
  const char* type;       // "KVT_TAG_CLIENT"
  const char* directory;  // its folder in every path
  const char* title;      // what the page's title names
  const char* resource;   // a text preference the page shows
};
const Client kClients[] = {
    {"TL5250", "TL5250", "5250 emulator preferences", "TL5250*Font"},
    {"TL3270", "TL3270", "3270 emulator preferences", "TL3270*Font"},
    {"DSKWM", "DSKwm", "desktop and window manager preferences", "DSKwm*BackgroundColor"},
    {"NAV", "NAV", "browser preferences", "NAV*HomePage"},
};


// The access list of a path as getfacl shows it ("" without one).
std::string aclOf(const std::string& path) {
  std::string text;
  char buffer[4096];
  const ssize_t n = ::getxattr(path.c_str(), "system.posix_acl_access", buffer, sizeof buffer);
  if (n > 0) text.assign(buffer, static_cast<size_t>(n));
  const ssize_t d = ::getxattr(path.c_str(), "system.posix_acl_default", buffer, sizeof buffer);
  if (d > 0) text += "|" + std::string(buffer, static_cast<size_t>(d));
  return text;
}

// The names in a folder, sorted, for comparing before and after.
std::string namesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  std::string text;
  for (const auto& n : names) text += n + "\n";
  return text;
}

class PrefsWebTest : public WebPageTest {
 protected:

  // Every scope file these tests use, with its client's folders: each test starts
  // without them and leaves none behind (the list pages mark who has settings).
  void removeScopeFiles() override {
    for (const Client& c : kClients) {
      fs::remove_all(fs::path(systemFile(c)).parent_path());
      fs::remove_all(fs::path(groupFile(c, "staff")).parent_path());
      for (const char* user : {"alice", "bob", "carol"})
        fs::remove_all(fs::path(userFile(c, user)).parent_path());
    }
    for (const char* name : {"startup.kvt", "envvars.kvt"}) fs::remove(userbase() + "/SysDef/" + name);
  }

  std::string systemFile(const Client& c) const { return userbase() + "/SysDef/" + c.directory + "/pref"; }
  std::string groupFile(const Client& c, const std::string& g) const {
    return userbase() + "/groups/" + g + "/" + c.directory + "/pref";
  }
  std::string userFile(const Client& c, const std::string& u) const {
    return userbase() + "/users/" + u + "/" + c.directory + "/pref";
  }

  // The fields a page of the signed-on user carries, for client, scope and object.
  Form request(const Account& a, const Client& c, const std::string& scope,
               const std::string& object = "") {
    return pageRequest(server_, a, c.type, scope, object);
  }

  Response open(const Account& a, const Form& form) {
    return server_.post(kGet, form, a.name, a.password);
  }
  Response save(const Account& a, const Form& form) {
    return server_.post(kSet, form, a.name, a.password);
  }
};

// An administrator at SYSTEM, GROUP and USER scope, and a user at their own USER
// scope, for each of the four clients: view, change, save, view again, and the
// files byte for byte; a save touches no other scope's file.
TEST_F(PrefsWebTest, EachClientViewedAndSavedAtEveryScope) {
  for (const Client& c : kClients) {
    SCOPED_TRACE(c.type);
    const std::string field = std::string("KVT_") + c.resource;
    struct Step {
      Account account;
      const char* scope;
      const char* object;
      const char* pageTitle;
      std::string file;
      const char* commonPage;  // the title of the page after the save
    } steps[] = {
        {kAlice, "SYSTEM", "", "System-wide ", systemFile(c), "Choose the scope</title>"},
        {kAlice, "GROUP", "staff", "Group ", groupFile(c, "staff"), "Choose the scope</title>"},
        {kAlice, "USER", "carol", "User ", userFile(c, "carol"), "Choose the scope</title>"},
        {kBob, "USER", "bob", "Your ", userFile(c, "bob"), "Your settings</title>"},
    };
    std::vector<std::pair<std::string, FileState>> others;
    for (const Step& s : steps) {
      SCOPED_TRACE(s.scope + std::string(" ") + s.object);
      const Form base = request(s.account, c, s.scope, s.object);
      Response page = open(s.account, base);
      ASSERT_EQ(page.status, 200);
      EXPECT_NE(page.body.find(std::string(s.pageTitle) + c.title + "</title>"), std::string::npos)
          << page.body;
      // Every tag is filled; the repeat sections' markers stay as comments.
      std::string rest = std::regex_replace(page.body, std::regex("<!--\"KVT_SUB_R(BEGIN|END)\"-->"), "");
      EXPECT_EQ(rest.find("KVT_SUB_"), std::string::npos) << page.body;
      Form form = formOf(page.body, "kvtcgpst.exe");
      // Nothing is set at this scope yet: every preference shows DEFAULT, and every
      // preference the page shows is one the shipped control file names.
      EXPECT_EQ(valueIn(form, field), "DEFAULT");
      // The control file's text after its mark, behind a line end of its own.
      const std::string control = ucs2("\n").substr(2) +
          readBytes(server_.tessel() + "/prodbase/SysDef/" + c.directory + "/pref").substr(2);
      for (auto& [name, value] : form) {
        if (name.rfind("KVT_TAG_", 0) == 0 || name.rfind("KVT_", 0) != 0) continue;
        EXPECT_EQ(value, "DEFAULT") << name;
        EXPECT_NE(control.find(ucs2("\n" + name.substr(4) + ":").substr(2)), std::string::npos)
            << name;
      }
      EXPECT_EQ(valueIn(form, "KVT_TAG_VERIFY"), "YES");
      EXPECT_FALSE(fs::exists(s.file));

      const std::string value = std::string("v-") + s.scope + "-" + c.directory;
      Response saved = save(s.account, with(form, field, value));
      EXPECT_NE(saved.body.find(s.commonPage), std::string::npos) << saved.body;
      EXPECT_EQ(saved.body.find("<!DOCTYPE"), saved.body.rfind("<!DOCTYPE")) << "one page";
      EXPECT_EQ(readBytes(s.file), ucs2(std::string(c.resource) + ": " + value + "\n"));
      for (auto& [path, before] : others) EXPECT_TRUE(stateOf(path) == before) << path;
      EXPECT_EQ(fs::directory_iterator(fs::path(s.file).parent_path())->path().filename(), "pref");

      Response again = open(s.account, base);
      EXPECT_EQ(valueIn(formOf(again.body, "kvtcgpst.exe"), field), value);
      // Saving the page unchanged writes nothing.
      const FileState written = stateOf(s.file);
      save(s.account, formOf(again.body, "kvtcgpst.exe"));
      EXPECT_TRUE(stateOf(s.file) == written);
      others.emplace_back(s.file, written);
    }
    // DEFAULT removes the value at the scope: the file keeps only its mark.
    const Form carol = request(kAlice, c, "USER", "carol");
    Form form = formOf(open(kAlice, carol).body, "kvtcgpst.exe");
    save(kAlice, with(form, field, "DEFAULT"));
    EXPECT_EQ(readBytes(userFile(c, "carol")), "\xFE\xFF");
    EXPECT_EQ(valueIn(formOf(open(kAlice, carol).body, "kvtcgpst.exe"), field), "DEFAULT");
  }
}

TEST_F(PrefsWebTest, ValuesAreEscapedOnThePageAndStoredAsTyped) {
  const Client& c = kClients[0];
  const Form base = request(kAlice, c, "SYSTEM");
  Form form = formOf(open(kAlice, base).body, "kvtcgpst.exe");
  save(kAlice, with(form, "KVT_TL5250*Font", "a\"<b>&'"));
  EXPECT_EQ(readBytes(systemFile(c)), ucs2("TL5250*Font: a\"<b>&'\n"));
  Response page = open(kAlice, base);
  EXPECT_NE(page.body.find("value=\"a&quot;&lt;b&gt;&amp;&#39;\""), std::string::npos) << page.body;
}

// A name in other languages on a page in WINDOWS-1252: the browser posts the
// characters the page lacks as numeric references, the UCS-2 file holds the
// characters, and the next view gives them back, so that saving it unchanged writes
// nothing. A file written by hand with such characters is shown and kept the same way.
TEST_F(PrefsWebTest, TextOutsideTheCodePageIsStoredAsCharacters) {
  const Client& c = kClients[3];
  const std::string field = std::string("KVT_") + c.resource;
  const Form base = request(kAlice, c, "USER", "carol");
  const std::string typed = "J\xFCrgen M\xFCller &#321;\xF3" "d&#378; &#26085;&#26412;";
  const std::string characters = ucs2(u"J\u00FCrgen M\u00FCller \u0141\u00F3d\u017A \u65E5\u672C");
  Response saved = save(kAlice, with(formOf(open(kAlice, base).body, "kvtcgpst.exe"), field, typed));
  EXPECT_NE(saved.body.find("Choose the scope</title>"), std::string::npos) << saved.body;
  EXPECT_EQ(readBytes(userFile(c, "carol")), ucs2(std::string(c.resource) + ": ") + characters.substr(2) + ucs2("\n").substr(2));
  Response again = open(kAlice, base);
  EXPECT_NE(again.body.find("value=\"J\xFCrgen M\xFCller &#321;\xF3" "d&#378; &#26085;&#26412;\""), std::string::npos)
      << again.body;
  const FileState written = stateOf(userFile(c, "carol"));
  save(kAlice, formOf(again.body, "kvtcgpst.exe"));
  EXPECT_TRUE(stateOf(userFile(c, "carol")) == written);

  // By hand, beside a value the page does not show.
  const std::string byHand = ucs2(u"NAV*HomePage: \u0141\u00F3d\u017A \u65E5\u672C\nNAV*NotOnThePage: \u0416\n");
  writeBytes(systemFile(c), byHand);
  const Form system = request(kAlice, c, "SYSTEM");
  Response page = open(kAlice, system);
  EXPECT_NE(page.body.find("value=\"&#321;\xF3" "d&#378; &#26085;&#26412;\""), std::string::npos) << page.body;
  const FileState before = stateOf(systemFile(c));
  save(kAlice, formOf(page.body, "kvtcgpst.exe"));
  EXPECT_TRUE(stateOf(systemFile(c)) == before);
}

// Refusals: each shows its message on the page and leaves every file as it was, with
// no work file beside it.
TEST_F(PrefsWebTest, RefusalsChangeNoFile) {
  const Client& c = kClients[0];
  writeBytes(systemFile(c), ucs2("TL5250*Font: sys\n"));
  writeBytes(userFile(c, "alice"), ucs2("TL5250*Font: mine\n"));
  writeBytes(userFile(c, "bob"), ucs2("TL5250*Font: bobs\n"));
  const Form aliceOwn = formOf(open(kAlice, request(kAlice, c, "USER", "alice")).body, "kvtcgpst.exe");
  ASSERT_EQ(valueIn(aliceOwn, "KVT_TL5250*Font"), "mine");
  const Form bobOwn = formOf(open(kBob, request(kBob, c, "USER", "bob")).body, "kvtcgpst.exe");
  ASSERT_EQ(valueIn(bobOwn, "KVT_TL5250*Font"), "bobs");
  const std::string files[] = {systemFile(c), userFile(c, "alice"), userFile(c, "bob")};
  std::vector<FileState> before;
  for (const std::string& f : files) before.push_back(stateOf(f));

  struct Case {
    const char* what;
    Account account;
    const char* program;
    Form form;
    std::string message;
    int status = 0;  // when not the message's own: 400 for what no browser sends from the page
  } cases[] = {
      {"another user's object", kBob, kGet, request(kBob, c, "USER", "alice"), "KVT7020"},
      {"another user's object saved", kBob, kSet,
       with(with(bobOwn, "KVT_TAG_USER", "alice"), "KVT_TL5250*Font", "x"), "KVT7020"},
      {"SYSTEM save by a user", kBob, kSet,
       with(without(with(bobOwn, "KVT_TAG_SCOPE", "SYSTEM"), "KVT_TAG_USER"), "KVT_TL5250*Font", "x"),
       "KVT7020"},
      {"a value with a line feed", kAlice, kSet, with(aliceOwn, "KVT_TL5250*Font", "a\nTL5250*Port: 99"),
       "KVT_TL5250*Font"},
      {"a value with a carriage return", kAlice, kSet, with(aliceOwn, "KVT_TL5250*Font", "a\rb"),
       "KVT_TL5250*Font"},
      {"a port that is not a number", kAlice, kSet, with(aliceOwn, "KVT_TL5250*Port", "abc"),
       "KVT_TL5250*Port"},
      {"a port out of range", kAlice, kSet, with(aliceOwn, "KVT_TL5250*Port", "65536"),
       "KVT_TL5250*Port"},
      // A byte that is no character of the page's code page (WINDOWS-1252 lacks 0x81).
      {"a byte the code page lacks", kAlice, kSet, with(aliceOwn, "KVT_TL5250*Font", "b\x81"),
       "KVT_TL5250*Font", 400},
      // What the browser posts for a character beyond UCS-2, which the file cannot hold.
      {"a character beyond UCS-2", kAlice, kSet, with(aliceOwn, "KVT_TL5250*Font", "&#128512;"),
       "KVT_TL5250*Font"},
      {"an unknown name", kAlice, kSet, with(aliceOwn, "KVT_TL5250*NoSuchThing", "1"),
       "KVT_TL5250*NoSuchThing", 400},
      {"a name with a colon", kAlice, kSet, with(aliceOwn, "KVT_TL5250*Font: x", "1"),
       "KVT_TL5250*Font: x", 400},
      {"a path with ..", kAlice, kSet,
       with(aliceOwn, "ZZZ_COLORMAPPATH", "/tesvane/userbase/users/alice/../bob/TL5250/C/a.advanced"),
       "ZZZ_COLORMAPPATH", 400},
      {"a key map of an odd type", kAlice, kSet,
       with(aliceOwn, "ZZZ_KEYMAPPATH", "/tesvane/userbase/users/alice/TL5250/K/us.1-1"),
       "ZZZ_KEYMAPPATH", 400},
      // A name typed to open settings that is no name comes back on the scope page
      // (field_kinds_e2e_test); a save's hidden name that is none is a forged form.
      {"a group name with a slash", kAlice, kSet, with(with(without(aliceOwn, "KVT_TAG_USER"), "KVT_TAG_SCOPE", "GROUP"), "KVT_TAG_GROUP", "x/y"), "KVT7002"},
      {"a save without the verify field", kAlice, kSet,
       without(with(aliceOwn, "KVT_TL5250*Font", "x"), "KVT_TAG_VERIFY"), "KVT7002"},
  };
  for (const Case& k : cases) {
    Response r = server_.post(k.program, k.form, k.account.name, k.account.password);
    EXPECT_EQ(r.status, k.status != 0 ? k.status : refusalStatus(k.message)) << k.what;
    EXPECT_NE(r.body.find(k.message), std::string::npos) << k.what << "\n" << r.body;
    EXPECT_EQ(r.body.find("Choose the scope</title>"), std::string::npos) << k.what;
    EXPECT_EQ(r.body.find("Your settings</title>"), std::string::npos) << k.what;
    for (size_t i = 0; i < std::size(files); ++i)
      EXPECT_TRUE(stateOf(files[i]) == before[i]) << k.what << ": " << files[i];
  }
  for (const char* user : {"alice", "bob"}) {
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(fs::path(userFile(c, user)).parent_path()))
      names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"pref"}) << user;
  }
  EXPECT_FALSE(fs::exists(userbase() + "/users/bob/TL5250/C"));
}

// The emulator pages list the files of the signed-on user's folders and mark the
// stored choices; key maps are stored by the type their extension names.
TEST_F(PrefsWebTest, FileListsAndKeyMapsByExtension) {
  const Client& c = kClients[0];
  const std::string folder = userbase() + "/users/alice/TL5250";
  const std::string terminal = "/tesvane/userbase/users/alice/TL5250";
  for (const char* f : {"C/a.advanced", "C/b.advanced", "C/notes.txt", "K/us.101", "K/x<b>.122",
                        "K/de.102", "P/record1"})
    writeBytes(folder + "/" + f, "x");
  // A stored choice outside the users' folders or with a ".." step is never listed.
  writeBytes(userFile(c, "alice"),
             ucs2("TL5250*ColorMapPath: " + terminal + "/C/../C/a.advanced\n"
                  "TL5250*DefaultColorMapPath: /tesvane/userbase/../prodbase/SysDef/TL5250/pref\n"));
  const Form base = request(kAlice, c, "USER", "alice");
  Response page = open(kAlice, base);
  for (const char* listed : {"a.advanced (alice)", "b.advanced (alice)", "us.101 (alice)",
                             "x&lt;b&gt;.122 (alice)", "record1 (alice)"})
    EXPECT_NE(page.body.find(listed), std::string::npos) << listed << page.body;
  EXPECT_EQ(page.body.find("notes.txt"), std::string::npos);
  EXPECT_EQ(page.body.find("SELECTED"), std::string::npos) << page.body;
  EXPECT_NE(page.body.find("No change (now NOSELECTION)"), std::string::npos);
  EXPECT_NE(page.body.find("value=\"" + terminal + "/K/x&lt;b&gt;.122\""), std::string::npos);

  Form form = without(formOf(page.body, "kvtcgpst.exe"), "ZZZ_KEYMAPPATH");
  form = with(form, "ZZZ_COLORMAPPATH", terminal + "/C/b.advanced");
  form.emplace_back("ZZZ_KEYMAPPATH", terminal + "/K/us.101");
  form.emplace_back("ZZZ_KEYMAPPATH", terminal + "/K/x<b>.122");
  save(kAlice, form);
  EXPECT_EQ(readBytes(userFile(c, "alice")),
            ucs2("TL5250*ColorMapPath: " + terminal + "/C/b.advanced\n"
                 "TL5250*DefaultColorMapPath: /tesvane/userbase/../prodbase/SysDef/TL5250/pref\n"
                 "TL5250*KeymapPath: 1\n"
                 "TL5250*Keymap101Path: " + terminal + "/K/us.101\n"
                 "TL5250*Keymap122Path: " + terminal + "/K/x<b>.122\n"));
  Response again = open(kAlice, base);
  Form shown = formOf(again.body, "kvtcgpst.exe");
  EXPECT_EQ(valueIn(shown, "ZZZ_COLORMAPPATH"), terminal + "/C/b.advanced");
  std::vector<std::string> keyMaps;
  for (auto& [n, v] : shown)
    if (n == "ZZZ_KEYMAPPATH") keyMaps.push_back(v);
  EXPECT_EQ(keyMaps, (std::vector<std::string>{terminal + "/K/us.101", terminal + "/K/x<b>.122"}));

  // "0" clears every key-map type at the scope.
  save(kAlice, with(without(shown, "ZZZ_KEYMAPPATH"), "ZZZ_KEYMAPPATH", "0"));
  EXPECT_EQ(readBytes(userFile(c, "alice")),
            ucs2("TL5250*ColorMapPath: " + terminal + "/C/b.advanced\n"
                 "TL5250*DefaultColorMapPath: /tesvane/userbase/../prodbase/SysDef/TL5250/pref\n"
                 "TL5250*KeymapPath: 0\n"));
}

// A stored "no file" choice ("0") is shown as the choice that writes it on every list
// of both emulator pages (the key maps' multiple list among them), and the form saved
// untouched writes nothing: a key-map type the page does not show under "0" stays.
TEST_F(PrefsWebTest, AStoredNoneIsShownAsTheChoice) {
  const char* lists[] = {"ZZZ_COLORMAPPATH", "ZZZ_DFTCOLORMAPPATH", "ZZZ_KEYMAPPATH", "ZZZ_PLAYBACKPATH"};
  const auto chosen = [](const Form& form, const std::string& list) {
    std::vector<std::string> values;
    for (auto& [n, v] : form)
      if (n == list) values.push_back(v);
    return values;
  };
  for (const Client* c : {&kClients[0], &kClients[1]}) {
    SCOPED_TRACE(c->type);
    const std::string w = c->directory;
    const Form base = request(kAlice, *c, "SYSTEM");
    // "No color map", "No key maps" and the other lists' "0", chosen and saved at All
    // users.
    Form form = formOf(open(kAlice, base).body, "kvtcgpst.exe");
    EXPECT_TRUE(chosen(form, "ZZZ_KEYMAPPATH").empty());
    for (const char* list : lists) form = with(without(form, list), list, "0");
    Response saved = save(kAlice, form);
    EXPECT_EQ(saved.status, 200) << saved.body;
    const std::string written = readBytes(systemFile(*c));
    for (const char* resource : {"ColorMapPath", "DefaultColorMapPath", "KeymapPath", "PlayBackPath"})
      EXPECT_NE(written.find(ucs2(w + "*" + resource + ": 0\n").substr(2)), std::string::npos) << resource;

    // Opened again, each list shows "0" as its choice, and so it does over a file that
    // also holds a key-map type.
    for (const bool withType : {false, true}) {
      SCOPED_TRACE(withType ? "a key-map type stored too" : "as the page saved it");
      if (withType)
        writeBytes(systemFile(*c), ucs2(w + "*KeymapPath: 0\n" + w + "*Keymap101Path: /tesvane/userbase/users/alice/" +
                                        w + "/K/us.101\n" + w + "*ColorMapPath: 0\n" + w +
                                        "*DefaultColorMapPath: 0\n" + w + "*PlayBackPath: 0\n"));
      Response again = open(kAlice, base);
      const Form shown = formOf(again.body, "kvtcgpst.exe");
      for (const char* list : lists) EXPECT_EQ(chosen(shown, list), std::vector<std::string>{"0"}) << list;
      const FileState before = stateOf(systemFile(*c));
      Response untouched = save(kAlice, shown);
      EXPECT_EQ(untouched.status, 200) << untouched.body;
      EXPECT_NE(untouched.body.find("Saved"), std::string::npos) << untouched.body;
      EXPECT_TRUE(stateOf(systemFile(*c)) == before);
    }
  }
}

// DEFAULT removes a stored number as it removes a text; only a value that is no
// number in the field's range is refused (RefusalsChangeNoFile).
TEST_F(PrefsWebTest, DefaultRemovesANumber) {
  struct Case {
    const Client& client;
    const char* resource;
    const char* number;
  } cases[] = {{kClients[0], "TL5250*Port", "99"},
               {kClients[3], "NAV*ProxyPort", "8080"},
               {kClients[3], "NAV*DiskCacheKB", "0"}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.resource);
    const std::string kept = std::string(k.client.resource) + ": kept\n";
    writeBytes(systemFile(k.client), ucs2(std::string(k.resource) + ": " + k.number + "\n" + kept));
    const Form form = formOf(open(kAlice, request(kAlice, k.client, "SYSTEM")).body, "kvtcgpst.exe");
    ASSERT_EQ(valueIn(form, std::string("KVT_") + k.resource), k.number);
    Response saved = save(kAlice, with(form, std::string("KVT_") + k.resource, "DEFAULT"));
    EXPECT_NE(saved.body.find("Choose the scope</title>"), std::string::npos) << saved.body;
    EXPECT_EQ(readBytes(systemFile(k.client)), ucs2(kept));
  }
}

// A preference file edited by hand (comments, blank lines, its own spacing, CR LF, in
// UTF-16LE with and without the mark and big-endian without it; LF) through one change on
// each kind of preference page, at every scope an administrator edits: the changed
// statement is written in its place, a new one after the last of its family, every
// other byte stays, and an unchanged save writes nothing.
TEST_F(PrefsWebTest, AHandEditedFileKeepsAllButTheChangedStatement) {
  struct Change {
    const Client& client;
    const char* added;  // a preference the file does not hold yet, and its value
    const char* addedValue;
  } changes[] = {{kClients[0], "TL5250*CursorStyle", "block"},
                 {kClients[1], "TL3270*CursorStyle", "block"},
                 {kClients[2], "DSKwm*IconPlacement", "right"},
                 {kClients[3], "NAV*NoProxyFor", "example.org"}};
  struct Form16 {
    const char* what;
    std::string mark;
    bool bigEndian;
    bool lf = false;  // the file's lines end in LF, not CR LF
  } forms[] = {{"UTF-16LE with the mark", "\xFF\xFE", false},
               {"UTF-16LE without the mark", "", false},
               {"UTF-16BE without the mark", "", true},
               {"UTF-16BE with the mark, LF", "\xFE\xFF", true, true}};
  for (const Change& k : changes) {
    const Client& c = k.client;
    SCOPED_TRACE(c.type);
    const std::string field = std::string("KVT_") + c.resource;
    const std::string client = std::string(c.resource).substr(0, std::string(c.resource).find('*') + 1);
    auto text = [&](const std::string& changed, bool added) {
      std::string t = "! edited by hand\r\n\r\n" + changed + client + "Unknown:\tkeep  me \r\n";
      if (added) t += std::string(k.added) + ": " + k.addedValue + "\r\n";
      return t + "\r\nOther*Thing: x\r\n! the end, no line end";
    };
    const std::string stored = text(std::string("   ") + c.resource + "  :   old value  \r\n", false);
    const std::string expected = text(std::string(c.resource) + ": new\r\n", true);
    struct Where {
      const char* scope;
      const char* object;
      std::string file;
    } places[] = {{"SYSTEM", "", systemFile(c)},
                  {"GROUP", "staff", groupFile(c, "staff")},
                  {"USER", "carol", userFile(c, "carol")}};
    for (const Where& w : places) {
      SCOPED_TRACE(w.scope);
      for (const Form16& f : forms) {
        SCOPED_TRACE(f.what);
        auto bytes = [&](std::string ascii) {
          if (f.lf) {
            for (size_t at = ascii.find("\r\n"); at != std::string::npos; at = ascii.find("\r\n", at))
              ascii.erase(at, 1);
          }
          return f.mark + kvt::test::ucs2Units(std::u16string(ascii.begin(), ascii.end()), f.bigEndian);
        };
        writeBytes(w.file, bytes(stored));
        const FileState before = stateOf(w.file);
        const Form form = formOf(open(kAlice, request(kAlice, c, w.scope, w.object)).body, "kvtcgpst.exe");
        ASSERT_EQ(valueIn(form, field), "old value");
        save(kAlice, form);
        EXPECT_TRUE(stateOf(w.file) == before) << "an unchanged save wrote the file";
        const Response saved =
            save(kAlice, with(with(form, field, "new"), std::string("KVT_") + k.added, k.addedValue));
        EXPECT_NE(saved.body.find("Choose the scope</title>"), std::string::npos) << saved.body;
        EXPECT_EQ(readBytes(w.file), bytes(expected));
      }
      fs::remove(w.file);
    }
  }
}

// A preference file written without the mark FE FF: UCS-2 in either order is read
// from its first byte, an unchanged save leaves it alone, and a save of another field
// writes it in its own form (order, no mark) with every line whole.
TEST_F(PrefsWebTest, PreferenceFilesWithoutTheMarkAreReadWhole) {
  const Client& c = kClients[0];
  const std::u16string text = u"TL5250*AutoConnect: yes\nTL5250*Font: f\n";
  for (const bool bigEndian : {true, false}) {
    const std::string bytes = kvt::test::ucs2Units(text, bigEndian);
    writeBytes(systemFile(c), bytes);
    const Form form = formOf(open(kAlice, request(kAlice, c, "SYSTEM")).body, "kvtcgpst.exe");
    EXPECT_EQ(valueIn(form, "KVT_TL5250*AutoConnect"), "yes");
    save(kAlice, form);
    EXPECT_EQ(readBytes(systemFile(c)), bytes);
    Response saved = save(kAlice, with(form, "KVT_TL5250*Font", "g"));
    EXPECT_NE(saved.body.find("Choose the scope</title>"), std::string::npos) << saved.body;
    EXPECT_EQ(readBytes(systemFile(c)), kvt::test::ucs2Units(u"TL5250*AutoConnect: yes\nTL5250*Font: g\n", bigEndian));
  }
}

// Files no page can read as UCS-2 text, at the scope shown and at the one below it:
// viewing and saving are refused with the message of a file that cannot be
// converted, naming the file and what is wrong with it, and every file stays as it is.
TEST_F(PrefsWebTest, FilesThePageCannotReadAreNamedWithTheirFault) {
  const Client& c = kClients[3];
  const std::string sound = ucs2("NAV*HomePage: h\n");
  const std::string homePage = ucs2("NAV*HomePage: ");
  struct Case {
    const char* what;
    std::string bytes;
    const char* fault;
  } cases[] = {
      {"text in a code page", "NAV*HomePage: J\xFCrgen\n", "no mark FE FF and its bytes are no UCS-2 text"},
      {"an odd number of bytes", sound + "x", "an odd number of bytes"},
      {"a surrogate without its pair", homePage + "\xD8\x3D" + ucs2("\n").substr(2),
       "a surrogate without its pair, D83D at byte 30"},
      {"the second half of a pair alone", homePage + std::string("\xDE\x00", 2) + ucs2("\n").substr(2),
       "a surrogate without its pair, DE00 at byte 30"},
  };
  writeBytes(userFile(c, "carol"), sound);
  const Form user = request(kAlice, c, "USER", "carol");
  const Form form = formOf(open(kAlice, user).body, "kvtcgpst.exe");
  ASSERT_EQ(valueIn(form, "KVT_NAV*HomePage"), "h");
  for (const Case& k : cases) {
    for (const std::string& file : {userFile(c, "carol"), systemFile(c)}) {
      SCOPED_TRACE(std::string(k.what) + " in " + file);
      writeBytes(userFile(c, "carol"), sound);
      writeBytes(systemFile(c), sound);
      writeBytes(file, k.bytes);
      const FileState userBefore = stateOf(userFile(c, "carol")), systemBefore = stateOf(systemFile(c));
      const std::string named = file == systemFile(c) ? "SysDef//NAV/pref (" : "users/carol/NAV/pref (";
      for (Response r : {open(kAlice, user), save(kAlice, with(form, "KVT_NAV*HomePage", "new"))}) {
        EXPECT_NE(r.body.find("KVT7052"), std::string::npos) << r.body;
        EXPECT_NE(r.body.find(named), std::string::npos) << r.body;
        EXPECT_NE(r.body.find(k.fault), std::string::npos) << r.body;
        EXPECT_EQ(r.body.find("KVT7501"), std::string::npos) << r.body;
        EXPECT_TRUE(stateOf(userFile(c, "carol")) == userBefore);
        EXPECT_TRUE(stateOf(systemFile(c)) == systemBefore);
      }
    }
  }
  // The page says who can mend the file: an ordinary user is told to ask an
  // administrator.
  writeBytes(userFile(c, "bob"), cases[0].bytes);
  Response r = open(kBob, request(kBob, c, "USER", "bob"));
  EXPECT_NE(r.body.find("KVT7052"), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("Only an administrator of this server can mend the file"), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("If you are not an administrator, ask one to mend the file"), std::string::npos) << r.body;
}

// An ordinary user who puts a link where their family folder belongs (to another
// user's folder, to the system scope's, to the homes' folder): the save is refused
// and the page names the place; nothing the link leads to is read, written or given
// another list.
TEST_F(PrefsWebTest, AFamilyFolderThatIsALinkIsRefusedByName) {
  const Client& c = kClients[1];  // TL3270
  const std::string bobs = fs::path(userFile(c, "bob")).parent_path();
  const Form base = request(kBob, c, "USER", "bob");
  const Form form = formOf(open(kBob, base).body, "kvtcgpst.exe");
  ASSERT_FALSE(form.empty());
  writeBytes(userFile(c, "carol"), ucs2("TL3270*Font: carols\n"));
  writeBytes(systemFile(c), ucs2("TL3270*Font: everyones\n"));
  const std::string home = userbase() + "/home";
  fs::create_directories(home);
  const struct {
    const char* what;
    std::string target;
  } cases[] = {
      {"another user's folder", fs::path(userFile(c, "carol")).parent_path()},
      {"the system scope's folder", fs::path(systemFile(c)).parent_path()},
      {"the homes' folder", home},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    fs::create_directories(fs::path(bobs).parent_path());
    fs::remove_all(bobs);
    fs::create_directory_symlink(k.target, bobs);
    const FileState carol = stateOf(userFile(c, "carol")), system = stateOf(systemFile(c));
    struct stat homeBefore {};
    ASSERT_EQ(::stat(home.c_str(), &homeBefore), 0);
    const std::string homeList = fs::exists(home) ? aclOf(home) : "";
    const std::string targetNames = namesIn(k.target);
    for (Response r : {open(kBob, base), save(kBob, with(form, "KVT_TL3270*Font", "mine"))}) {
      EXPECT_NE(r.body.find("KVT7063"), std::string::npos) << r.body;
      EXPECT_NE(r.body.find("users/bob/TL3270 is a symbolic link"), std::string::npos) << r.body;
      EXPECT_EQ(r.body.find("KVT7501"), std::string::npos) << r.body;
      // The other user's and the system's values are not shown to the user.
      EXPECT_EQ(r.body.find("carols"), std::string::npos);
      EXPECT_EQ(r.body.find("everyones"), std::string::npos);
    }
    EXPECT_TRUE(stateOf(userFile(c, "carol")) == carol);
    EXPECT_TRUE(stateOf(systemFile(c)) == system);
    struct stat homeAfter {};
    ASSERT_EQ(::stat(home.c_str(), &homeAfter), 0);
    EXPECT_EQ(homeAfter.st_mode, homeBefore.st_mode);
    EXPECT_EQ(homeAfter.st_uid, homeBefore.st_uid);
    EXPECT_EQ(aclOf(home), homeList);
    EXPECT_EQ(namesIn(k.target), targetNames);
    EXPECT_TRUE(fs::is_symlink(bobs));
  }
  fs::remove(bobs);
  // The event log names the place too, with the catalogue's message.
  setenv("KVT_REGISTRY", (server_.root() + "/etc/kvt_registry.ini").c_str(), 1);
  std::vector<ntshim::EventRecord> records;
  ASSERT_EQ(ntshim::readEvents("kvtcgi", records), 0);
  int named = 0;
  for (const auto& r : records) {
    named += r.inserts.size() >= 2 && r.inserts[0] == "tessel/userbase/users/bob/TL3270" &&
             r.inserts[1] == "a symbolic link";
  }
  EXPECT_GE(named, 6);
}

// A character beyond UCS-2 that an editor wrote as a surrogate pair: the page opens
// and shows it, and saves keep its line byte for byte, while a new one typed into a
// field is still refused (RefusalsChangeNoFile).
TEST_F(PrefsWebTest, ACharacterBeyondUcs2IsKeptAsStored) {
  const Client& c = kClients[3];
  const std::u16string homePage = u"NAV*HomePage: \U0001F600 x\n";
  writeBytes(systemFile(c), ucs2(homePage + u"NAV*ProxyHost: h\n"));
  const Form base = request(kAlice, c, "SYSTEM");
  Response page = open(kAlice, base);
  EXPECT_NE(page.body.find("value=\"&#128512; x\""), std::string::npos) << page.body;
  const Form form = formOf(page.body, "kvtcgpst.exe");
  const FileState before = stateOf(systemFile(c));
  save(kAlice, form);
  EXPECT_TRUE(stateOf(systemFile(c)) == before);
  Response saved = save(kAlice, with(form, "KVT_NAV*ProxyHost", "k"));
  EXPECT_NE(saved.body.find("Choose the scope</title>"), std::string::npos) << saved.body;
  EXPECT_EQ(readBytes(systemFile(c)), ucs2(homePage + u"NAV*ProxyHost: k\n"));
}

// The startup programs' file and the language's file go through the same reads: a
// startup.kvt without the mark shows its programs, one left in code-page text is
// refused by name and a save leaves it as it is, and so does an envvars.kvt with an
// odd number of bytes on the language's save.
TEST_F(PrefsWebTest, StartupAndLanguageFilesThePagesCannotReadAreKept) {
  const std::string startup = userbase() + "/SysDef/startup.kvt";
  const std::string statements = "VERSION R3M0\r\nRUN tl5250 as400a\r\n";
  writeBytes(startup, ucs2(statements).substr(2));
  const Form runs = pageRequest(server_, kAlice, "RUN", "SYSTEM", "");
  Response page = server_.post(kStartupGet, runs, kAlice.name, kAlice.password);
  EXPECT_NE(page.body.find("as400a"), std::string::npos) << page.body;
  const Form form = formOf(page.body, "kvtcgsst.exe");
  ASSERT_FALSE(form.empty()) << page.body;

  writeBytes(startup, statements);
  const FileState before = stateOf(startup);
  for (Response r : {server_.post(kStartupGet, runs, kAlice.name, kAlice.password),
                     server_.post(kStartupSet, with(form, "KVT_TAG_SUBMIT", "1"), kAlice.name, kAlice.password)}) {
    EXPECT_NE(r.body.find("KVT7052"), std::string::npos) << r.body;
    EXPECT_NE(r.body.find("SysDef/startup.kvt"), std::string::npos) << r.body;
    EXPECT_TRUE(stateOf(startup) == before);
  }

  const std::string envvars = userbase() + "/SysDef/envvars.kvt";
  writeBytes(envvars, ucs2("SET LANG EN_US\r\n"));
  const Form lang = pageRequest(server_, kAlice, "LANG", "SYSTEM", "SYSTEM");
  const Form langForm = formOf(server_.post(kLangGet, lang, kAlice.name, kAlice.password).body, "kvtcglst.exe");
  ASSERT_FALSE(langForm.empty());
  writeBytes(envvars, ucs2("SET LANG EN_US\r\n") + "x");
  const FileState envBefore = stateOf(envvars);
  Response r = server_.post(kLangSet, with(langForm, "KVT_TAG_LANG", "DE_DE"), kAlice.name, kAlice.password);
  EXPECT_NE(r.body.find("KVT7052"), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("SysDef/envvars.kvt"), std::string::npos) << r.body;
  EXPECT_TRUE(stateOf(envvars) == envBefore);
}

// A language file the save opens but cannot read (one too large for a text) is
// reported as a file that could not be read, not as one that could not be written.
TEST_F(PrefsWebTest, LanguageSaveReportsAFailedReadAsARead) {
  const std::string envvars = userbase() + "/SysDef/envvars.kvt";
  writeBytes(envvars, ucs2("SET LANG EN_US\r\n"));
  const Form lang = pageRequest(server_, kAlice, "LANG", "SYSTEM", "SYSTEM");
  const Form form = formOf(server_.post(kLangGet, lang, kAlice.name, kAlice.password).body, "kvtcglst.exe");
  ASSERT_FALSE(form.empty());
  fs::resize_file(envvars, 0x80000002);  // sparse: takes no room
  struct stat before {};
  ASSERT_EQ(stat(envvars.c_str(), &before), 0);
  Response r = server_.post(kLangSet, with(form, "KVT_TAG_LANG", "DE_DE"), kAlice.name, kAlice.password);
  EXPECT_NE(r.body.find("KVT7046"), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("SysDef/envvars.kvt"), std::string::npos) << r.body;
  struct stat after {};
  ASSERT_EQ(stat(envvars.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_size, before.st_size);
}

// A value the file cannot take, typed on a preference page or the language page,
// brings the form back as typed: the notice names the field and what was typed, and
// no file changes.
TEST_F(PrefsWebTest, RefusedValuesComeBackAsTyped) {
  const Client& c = kClients[0];
  writeBytes(userFile(c, "alice"), ucs2("TL5250*Font: mine\n"));
  const Form prefs = formOf(open(kAlice, request(kAlice, c, "USER", "alice")).body, "kvtcgpst.exe");
  const std::string envvars = userbase() + "/SysDef/envvars.kvt";
  writeBytes(envvars, ucs2("VERSION R3M0\r\nSET LANG EN_US\r\n"));
  const Form lang = formOf(
      server_.post(kLangGet, pageRequest(server_, kAlice, "LANG", "SYSTEM", "SYSTEM"), kAlice.name, kAlice.password).body,
      "kvtcglst.exe");
  ASSERT_FALSE(lang.empty());
  struct Case {
    const char* what;
    const char* program;
    const char* action;
    const Form& form;
    const char* field;
    std::string typed;
    const char* notice;  // the notice's words after "cannot take" or about the character
  } cases[] = {
      {"letters in a number", kSet, "kvtcgpst.exe", prefs, "KVT_TL5250*Port", "23ab", "whole number"},
      {"a number out of range", kSet, "kvtcgpst.exe", prefs, "KVT_TL5250*Port", "65536", "whole number"},
      {"a control character", kSet, "kvtcgpst.exe", prefs, "KVT_TL5250*Font", "a\x01" "b", "control character"},
      {"a character beyond UCS-2", kSet, "kvtcgpst.exe", prefs, "KVT_TL5250*Font", "a&#128512;", "U+1F600"},
      {"a port with letters", kLangSet, "kvtcglst.exe", lang, "KVT_SUB_OMRON*WNN_XW_PORT_NO", "12ab", "whole number"},
      {"a host with a control character", kLangSet, "kvtcglst.exe", lang, "KVT_SUB_OMRON*WNN_JSERVER", "h\x02",
       "control character"},
      {"a host with a DEL", kLangSet, "kvtcglst.exe", lang, "KVT_SUB_OMRON*WNN_JSERVER", "h\x7f", "control character"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const FileState prefsBefore = stateOf(userFile(c, "alice"));
    const FileState langBefore = stateOf(envvars);
    const Response r = server_.post(k.program, with(k.form, k.field, k.typed), kAlice.name, kAlice.password);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body.find("KVT7002"), std::string::npos) << r.body;
    EXPECT_NE(r.body.find("<strong>Nothing was saved.</strong>"), std::string::npos) << r.body;
    EXPECT_NE(r.body.find(k.notice), std::string::npos) << r.body;
    EXPECT_EQ(valueIn(formOf(r.body, k.action), k.field), k.typed) << r.body;
    EXPECT_TRUE(stateOf(userFile(c, "alice")) == prefsBefore);
    EXPECT_TRUE(stateOf(envvars) == langBefore);
  }
}

}  // namespace
}  // namespace kvt_web_test
