// End-to-end: the language pages (kvtcglgt.exe shows, kvtcglst.exe saves) behind
// lighttpd, signed on with the fake accounts (alice administrator; bob user, in
// staff and kvtuser). Each test reads a page, fills its form as a browser would and
// checks both the next page and the "envvars.kvt" files on disk, their access
// lists included. The tests share the installed tree's userbase, so ctest runs them
// one at a time with the other tests of the installed tree; each starts without the
// files it writes and removes them at its end.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "tests/web/web_forms.h"
#include "tests/web/web_page_test.h"

namespace kvt_web_test {
namespace {

namespace fs = std::filesystem;

const char kLangGet[] = "/tesquill/cgi-bin/kvtcglgt.exe";
const char kLangSet[] = "/tesquill/cgi-bin/kvtcglst.exe";

class StartupWebTest : public WebPageTest {
 protected:
  void removeScopeFiles() override {
    for (const char* name : {"envvars.kvt", "startup.kvt"}) {
      fs::remove(userbase() + "/SysDef/" + std::string(name));
    }
    fs::remove_all(userbase() + "/groups/staff");
    for (const char* user : {"alice", "bob", "carol", "nosuch"}) fs::remove_all(userbase() + "/users/" + user);
    fs::remove_all(userbase() + "/groups/x");
  }

  std::string envvars(const std::string& scope, const std::string& object) const {
    if (scope == "SYSTEM") return userbase() + "/SysDef/envvars.kvt";
    return userbase() + (scope == "GROUP" ? "/groups/" : "/users/") + object + "/envvars.kvt";
  }

  // The fields a page of the signed-on user carries, for client, scope and object.
  Form request(const Account& a, const std::string& client, const std::string& scope,
               const std::string& object = "") {
    return pageRequest(server_, a, client, scope, object);
  }
};

// Language and locale at SYSTEM, GROUP and USER scope by the administrator, and
// at their own USER scope by a user: view, choose, save, view again; the scope's
// file byte for byte and its access list.
TEST_F(StartupWebTest, LanguageViewedAndSavedAtEveryScope) {
  struct Step {
    Account account;
    const char* scope;
    const char* object;
    const char* title;
    const char* after;  // the title of the page after the save
    const char* aclEntry;
  } steps[] = {
      {kAlice, "SYSTEM", "SYSTEM", "System-wide language and locale", "Choose the scope", "group:kvtadmin:"},
      {kAlice, "GROUP", "staff", "Group language and locale", "Choose the scope", "group:staff:"},
      {kAlice, "USER", "bob", "User language and locale", "Choose the scope", "user:bob:"},
      {kBob, "USER", "bob", "Your language and locale", "Your settings", "user:bob:"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(std::string(s.account.name) + " " + s.scope);
    const std::string file = envvars(s.scope, s.object);
    fs::remove(file);
    const Form base = request(s.account, "LANG", s.scope, s.object);
    Response page = server_.post(kLangGet, base, s.account.name, s.account.password);
    ASSERT_EQ(page.status, 200);
    EXPECT_NE(page.body.find(std::string(s.title) + "</title>"), std::string::npos) << page.body;
    EXPECT_NE(page.body.find("<OPTION VALUE=EN_US>EN_US--English (United States)\n"), std::string::npos)
        << page.body;
    Form form = formOf(page.body, "kvtcglst.exe");
    // Nothing is chosen at this scope yet (a browser sends the first option, DEFAULT).
    EXPECT_EQ(valueIn(form, "KVT_TAG_LANG"), "DEFAULT");
    EXPECT_EQ(page.body.find(" SELECTED"), std::string::npos);
    Response saved = server_.post(kLangSet, with(with(form, "KVT_TAG_LANG", "DE_DE"), "KVT_TAG_LC_MESSAGES", "JA_JP"),
                                  s.account.name, s.account.password);
    EXPECT_NE(saved.body.find(std::string(s.after) + "</title>"), std::string::npos) << saved.body;
    const std::string bytes = readBytes(file);
    EXPECT_NE(bytes.find(ucs2("SET LANG DE_DE\r\n").substr(2)), std::string::npos);
    EXPECT_NE(bytes.find(ucs2("SET LC_MESSAGES JA_JP\r\n").substr(2)), std::string::npos);
    EXPECT_EQ(bytes.find(ucs2("SET LC_TIME").substr(2)), std::string::npos) << "DEFAULT stays unset";
    EXPECT_NE(aclOf(file).find(s.aclEntry), std::string::npos) << aclOf(file);

    Response again = server_.post(kLangGet, base, s.account.name, s.account.password);
    Form shown = formOf(again.body, "kvtcglst.exe");
    EXPECT_EQ(valueIn(shown, "KVT_TAG_LANG"), "DE_DE");
    EXPECT_EQ(valueIn(shown, "KVT_TAG_LC_MESSAGES"), "JA_JP");
  }
}

// A host name in other languages on the language page (in WINDOWS-1252): the file
// holds the characters the browser posted as references, and the next view shows
// them as characters, so that saving it unchanged keeps the file as it is.
TEST_F(StartupWebTest, LanguagePageShowsCharactersOutsideTheCodePage) {
  const std::string file = envvars("USER", "bob");
  const Form base = request(kAlice, "LANG", "USER", "bob");
  const std::string typed = "J\xFCrgen M\xFCller &#321;\xF3" "d&#378; &#26085;&#26412;";
  const std::string field = "KVT_SUB_OMRON*WNN_JSERVER";
  Form form = formOf(server_.post(kLangGet, base, kAlice.name, kAlice.password).body, "kvtcglst.exe");
  Response saved = server_.post(kLangSet, with(form, field, typed), kAlice.name, kAlice.password);
  EXPECT_NE(saved.body.find("Choose the scope</title>"), std::string::npos) << saved.body;
  const std::string line = ucs2(u"SET WNN_JSERVER J\u00FCrgen M\u00FCller \u0141\u00F3d\u017A \u65E5\u672C\r\n").substr(2);
  EXPECT_NE(readBytes(file).find(line), std::string::npos);

  Response again = server_.post(kLangGet, base, kAlice.name, kAlice.password);
  EXPECT_NE(again.body.find("VALUE=\"" + typed + "\""), std::string::npos) << again.body;
  const Form shown = formOf(again.body, "kvtcglst.exe");
  EXPECT_EQ(valueIn(shown, field), typed);
  const std::string before = readBytes(file);
  server_.post(kLangSet, shown, kAlice.name, kAlice.password);
  EXPECT_EQ(readBytes(file), before);
}

// The user's group: the user's own groups are offered and only they are taken.
TEST_F(StartupWebTest, UsersGroupIsOneOfTheirGroups) {
  const Form base = request(kAlice, "USRGRP", "USER", "bob");
  Response page = server_.post(kLangGet, base, kAlice.name, kAlice.password);
  EXPECT_NE(page.body.find("<OPTION VALUE=\"staff\">staff"), std::string::npos) << page.body;
  Form form = formOf(page.body, "kvtcglst.exe");
  Response saved = server_.post(kLangSet, with(form, "KVT_TAG_GROUP", "staff"), kAlice.name, kAlice.password);
  EXPECT_NE(saved.body.find("Users and groups</title>"), std::string::npos) << saved.body;
  const std::string file = envvars("USER", "bob");
  EXPECT_NE(readBytes(file).find(ucs2("SET GROUP staff\r\n").substr(2)), std::string::npos);
  const std::string before = readBytes(file);
  // A group the list did not offer brings the page back, the field named (in a form
  // shown since that save: an older one is answered as stale before its values).
  form = formOf(server_.post(kLangGet, base, kAlice.name, kAlice.password).body, "kvtcglst.exe");
  for (const char* group : {"kvtadmin", "../x"}) {
    Response refused = server_.post(kLangSet, with(form, "KVT_TAG_GROUP", group), kAlice.name, kAlice.password);
    EXPECT_EQ(refused.status, 400) << group << refused.body;
    EXPECT_EQ(refused.body.find("KVT70"), std::string::npos) << group << refused.body;
    EXPECT_NE(refused.body.find("Nothing was saved.</strong> The field <strong>Group of this user</strong>"),
              std::string::npos)
        << group << refused.body;
    EXPECT_NE(refused.body.find("<SELECT id=\"u-group\" NAME=\"KVT_TAG_GROUP\">"), std::string::npos) << refused.body;
    EXPECT_EQ(readBytes(file), before) << group;
  }
}

// What is refused, on the page and on the files.
TEST_F(StartupWebTest, LanguageRefusalsChangeNoFile) {
  const std::string bobFile = envvars("USER", "bob");
  const std::string systemFile = envvars("SYSTEM", "SYSTEM");
  writeBytes(bobFile, ucs2("SET LANG EN_US\r\n"));
  writeBytes(systemFile, ucs2("SET LANG EN_US\r\n"));
  const FileState bobBefore = stateOf(bobFile), systemBefore = stateOf(systemFile);
  // A value is checked only in a form the page showed from the files as they stand (a
  // form shown from other files, or from none, is answered as such first).
  const Form bobShown = formOf(server_.post(kLangGet, request(kAlice, "LANG", "USER", "bob"), kAlice.name,
                                            kAlice.password).body,
                               "kvtcglst.exe");
  const RefusedRequest cases[] = {
      {"a user at SYSTEM scope", kBob, with(request(kBob, "LANG", "SYSTEM"), "KVT_TAG_LANG", "DE_DE"), "KVT7020"},
      {"another user's object", kBob, with(request(kBob, "LANG", "USER", "alice"), "KVT_TAG_LANG", "DE_DE"),
       "KVT7020"},
      {"a value with a line feed", kAlice, with(bobShown, "KVT_TAG_LANG", "DE_DE\nSET X 1"), "KVT_TAG_LANG"},
      {"a group path", kAlice, with(request(kAlice, "LANG", "GROUP", "../x"), "KVT_TAG_LANG", "DE_DE"), "KVT7002"},
      {"an unknown user", kAlice, with(request(kAlice, "LANG", "USER", "nosuch"), "KVT_TAG_LANG", "DE_DE"),
       "KVT7034"},
  };
  for (const RefusedRequest& k : cases) {
    Response r = server_.post(kLangSet, k.form, k.account.name, k.account.password);
    EXPECT_EQ(r.status, refusalStatus(k.message)) << k.what;
    EXPECT_NE(r.body.find(k.message), std::string::npos) << k.what << "\n" << r.body;
    EXPECT_TRUE(stateOf(bobFile) == bobBefore) << k.what;
    EXPECT_TRUE(stateOf(systemFile) == systemBefore) << k.what;
  }
  EXPECT_FALSE(fs::exists(userbase() + "/users/nosuch"));
  EXPECT_FALSE(fs::exists(userbase() + "/users/alice"));
  EXPECT_FALSE(fs::exists(userbase() + "/groups/x"));
}

// What a user may put at their own "envvars.kvt" (a link to another user's file, a
// FIFO, a second name of another user's file): the language page, like every other
// page, refuses the save with KVT7063 naming the place and what was found there, and
// nothing the place leads to is read or written.
TEST_F(StartupWebTest, ALinkFifoOrSecondNameAtTheFileIsNamed) {
  const std::string bobFile = envvars("USER", "bob");
  const std::string carolFile = envvars("USER", "carol");
  fs::create_directories(fs::path(carolFile).parent_path());
  writeBytes(carolFile, ucs2("SET LANG FR_FR\r\n"));
  const struct {
    const char* what;
    void (*plant)(const std::string& at, const std::string& other);
    const char* found;
  } cases[] = {
      {"a symbolic link", [](const std::string& at, const std::string& other) { fs::create_symlink(other, at); },
       "a symbolic link"},
      {"a FIFO", [](const std::string& at, const std::string&) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); },
       "FIFO"},
      {"a second name", [](const std::string& at, const std::string& other) { fs::create_hard_link(other, at); },
       "more than one name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(fs::path(bobFile).parent_path());
    fs::create_directories(fs::path(bobFile).parent_path());
    c.plant(bobFile, carolFile);
    const FileState carolBefore = stateOf(carolFile);
    Response r = server_.post(kLangSet, with(request(kAlice, "LANG", "USER", "bob"), "KVT_TAG_LANG", "DE_DE"),
                              kAlice.name, kAlice.password);
    EXPECT_NE(r.body.find("KVT7063"), std::string::npos) << r.body;
    EXPECT_NE(r.body.find("users/bob/envvars.kvt"), std::string::npos) << r.body;
    EXPECT_NE(r.body.find(c.found), std::string::npos) << r.body;
    EXPECT_EQ(r.body.find("FR_FR"), std::string::npos) << r.body;
    EXPECT_TRUE(stateOf(carolFile) == carolBefore);
  }
}

}  // namespace
}  // namespace kvt_web_test
