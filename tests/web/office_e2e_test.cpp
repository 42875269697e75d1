// End-to-end: the office-suite administration program (kvtcgfat.exe) behind lighttpd.
// An administrator follows the main menu's Office suite entry to the page of a scope
// and gets the applet's parameters; the applet's plain-text request gets the groups
// and users of the system, byte for byte, over account files of the test's own (a
// member of both product groups, a user whose other groups are system groups, system
// accounts and groups the lists leave out); everyone else is refused.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/kvt_temp_dir.h"
#include "tests/web/web_forms.h"
#include "tests/web/web_server.h"

namespace kvt_web_test {
namespace {

namespace fs = std::filesystem;

const char kMain[] = "/tesquill/cgi-bin/kvtcgain.exe";
const char kScope[] = "/tesquill/cgi-bin/kvtcgcsp.exe";
const char kOffice[] = "/tesquill/cgi-bin/kvtcgfat.exe";
const char kHeaderless[] = "BRINDLE_GET_INFO\n";

std::string param(const std::string& name, const std::string& value) {
  return "<PARAM NAME=\"" + name + "\" VALUE=\"" + value + "\">\r\n";
}

class OfficeWebTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("KVT_WEB_ROOT") == nullptr) GTEST_SKIP() << "needs the web_install fixture";
    server_ = std::make_unique<WebServer>();
    ASSERT_TRUE(server_->started()) << server_->errorLog();
  }
  void TearDown() override {
    if (server_ == nullptr || !server_->started()) return;
    std::string log = server_->errorLog();
    EXPECT_EQ(log.find("Sanitizer"), std::string::npos) << log;
    EXPECT_EQ(log.find("runtime error"), std::string::npos) << log;
  }

  Response signOn(const Account& a) {
    return server_->post(kMain, {{"KVT_USERID", "x"}}, a.name, a.password);
  }
  // The fields the office-suite applet posts for the signed-on account.
  Form appletRequest(const Account& a) {
    Response menu = signOn(a);
    Form form{{"KVT_TAG_CLIENT", "BRINDLE_GET_INFO"}};
    for (const char* name : {"KVT_TAG_LOCALE", "KVT_TAG_KVTUSER", "KVT_TAG_KVTIPADDR", "KVT_TAG_KEY"})
      form.emplace_back(name, hiddenValue(menu.body, name));
    return form;
  }

  std::unique_ptr<WebServer> server_;
};

// Main menu, Office suite, the scope page, the office-suite page of a user.
TEST_F(OfficeWebTest, TheMenuEntryLeadsToTheApplet) {
  Response menu = signOn(kAlice);
  ASSERT_EQ(menu.status, 200) << menu.body;
  Form pick = with(formOf(menu.body, "kvtcgcsp.exe"), "KVT_TAG_CLIENT", "BRINDLE");
  Response scope = server_->post(kScope, pick, kAlice.name, kAlice.password);
  ASSERT_NE(scope.body.find("Office suite</title>"), std::string::npos) << scope.body;

  const std::string userbase = server_->tessel() + "/userbase";
  const FileState envvars = stateOf(userbase + "/SysDef/envvars.kvt");
  struct Case {
    const char* scope;
    const char* field;
    const char* object;
    std::string lines;  // the start of the parameter block
  } cases[] = {
      {"SYSTEM", "", "", param("KVT_TAG_SCOPE", "SYSTEM") + param("KVT_TAG_LOCALE", "EN_US")},
      {"GROUP", "KVT_TAG_GROUP", "staff",
       param("KVT_TAG_SCOPE", "GROUP") + param("KVT_TAG_GROUP", "staff") + param("KVT_TAG_LOCALE", "EN_US")},
      {"USER", "KVT_TAG_USER", "bob",
       param("KVT_TAG_SCOPE", "USER") + param("KVT_TAG_USER", "bob") + param("KVT_TAG_LOCALE", "EN_US")},
  };
  for (const Case& c : cases) {
    Form form = without(formOf(scope.body, "kvtcgfat.exe"), "KVT_TAG_SCOPE");
    form.emplace_back("KVT_TAG_SCOPE", c.scope);
    if (c.field[0] != '\0') form = with(form, c.field, c.object);
    Response page = server_->post(kOffice, form, kAlice.name, kAlice.password);
    ASSERT_EQ(page.status, 200) << page.body;
    EXPECT_NE(page.body.find("Office suite administration</title>"), std::string::npos) << page.body;
    EXPECT_NE(page.body.find(c.lines), std::string::npos) << c.scope << page.body;
    const std::string key = hiddenValue(menu.body, "KVT_TAG_KEY");
    for (const std::string& line :
         {param("KVT_TAG_KVTUSER", "alice") + param("KVT_TAG_KVTUSERNAME", "alice") +
              param("KVT_TAG_KEY", key),
          param("cabinets", "com/brindle/jars/admin.cab") +
              param("KVT_TAG_KVTPORT", std::to_string(server_->port())) +
              param("KVT_TAG_KVTCGI", kOffice),
          // The shipped office-suite settings follow the fixed series.
          param("OFFICE_PAPER_SIZE", "A4")}) {
      EXPECT_NE(page.body.find(line), std::string::npos) << c.scope << line << page.body;
    }
    // The shipped start options leave the home server to the web server's name.
    EXPECT_NE(page.body.find("<PARAM NAME=\"user.home.server\" VALUE=\"127.0.0.1\">"), std::string::npos)
        << page.body;
    // The readable table, and the way back to the menu.
    EXPECT_NE(page.body.find("<tr><th scope=\"row\">OFFICE_PAPER_SIZE</th><td>A4</td></tr>"),
              std::string::npos);
    EXPECT_EQ(hiddenValue(page.body, "KVT_TAG_SCOPE"), c.scope);
    EXPECT_EQ(hiddenValue(page.body, "KVT_TAG_KEY"), key);
    EXPECT_NE(page.body.find("action=\"../cgi-bin/kvtcgain.exe\""), std::string::npos);
    EXPECT_EQ(page.body.find("KVT_SUB_"), std::string::npos) << page.body;
  }
  // A page that only shows made nothing on disk.
  EXPECT_EQ(stateOf(userbase + "/SysDef/envvars.kvt"), envvars);
  EXPECT_FALSE(fs::exists(userbase + "/users/bob/envvars.kvt"));
}

TEST_F(OfficeWebTest, OnlyAnAdministratorsSignedRequestIsAnswered) {
  Response bobPage = server_->post(kOffice, pageRequest(*server_, kBob, "BRINDLE", "USER", "bob"),
                                   kBob.name, kBob.password);
  EXPECT_NE(bobPage.body.find("KVT7020"), std::string::npos) << bobPage.body;
  EXPECT_EQ(bobPage.body.find("PARAM"), std::string::npos);

  struct Case {
    const char* what;
    Account account;
    Form form;
    const char* message;
  } cases[] = {
      {"a KVTUser member", kBob, appletRequest(kBob), "KVT7020"},
      {"no key", kAlice, without(appletRequest(kAlice), "KVT_TAG_KEY"), "KVT7002"},
      {"a password in the key's place", kAlice,
       with(without(appletRequest(kAlice), "KVT_TAG_KEY"), "KVT_PW", kAlice.password), "KVT7002"},
      {"a forged key", kAlice, with(appletRequest(kAlice), "KVT_TAG_KEY", "1." + std::string(64, 'a')),
       "KVT7002"},
      {"bob's key for alice's name", kBob,
       with(appletRequest(kBob), "KVT_TAG_KVTUSER", "alice"), "KVT7070"},
  };
  for (const Case& c : cases) {
    Response r = server_->post(kOffice, c.form, c.account.name, c.account.password);
    EXPECT_EQ(r.body, std::string(kHeaderless) + c.message + "\n") << c.what;
  }
  Response get = server_->get(kOffice, kAlice.name, kAlice.password);
  EXPECT_NE(get.body.find("KVT7004"), std::string::npos) << get.body;
}

// Account files of this test's own, which the web server and its programs inherit.
class OfficeAccountsTest : public OfficeWebTest {
 protected:
  void SetUp() override {
    if (std::getenv("KVT_WEB_ROOT") == nullptr) GTEST_SKIP() << "needs the web_install fixture";
    std::string dir = temp_.path();
    std::ofstream(dir + "/passwd") << "root:x:0:0:root:/root:/bin/sh\n"
                                      "sysop:x:999:999:below the login range:/:/bin/sh\n"
                                      "alice:x:2001:2000:Alice Administrator:/home/alice:/bin/sh\n"
                                      "dan:x:3002:100:Dan:/home/dan:/bin/sh\n"
                                      "eve:x:3003:2000:Eve:/home/eve:/bin/sh\n";
    std::ofstream(dir + "/group") << "root:x:0:\n"
                                     "adm:x:4:dan\n"
                                     "users:x:100:\n"
                                     "sysop:x:999:\n"
                                     "staff:x:2000:\n"
                                     "printing:x:3005:\n"
                                     "kvtadmin:x:2100:alice\n"
                                     "kvtuser:x:2101:alice,dan,sysop\n";
    env_.set("NSS_WRAPPER_PASSWD", dir + "/passwd");
    env_.set("NSS_WRAPPER_GROUP", dir + "/group");
    OfficeWebTest::SetUp();
  }

  kvt::test::TempDir temp_{"kvt_office_accounts_"};
  EnvironmentOverride env_;
};

TEST_F(OfficeAccountsTest, TheGroupAndUserReplyByteForByte) {
  Response r = server_->post(kOffice, appletRequest(kAlice), kAlice.name, kAlice.password);
  ASSERT_EQ(r.status, 200) << r.body;
  // alice is in both product groups and listed once; dan's users and adm are system
  // groups; sysop lies below the login range; eve is in neither product group;
  // printing has no members and is listed all the same.
  EXPECT_EQ(r.body,
            "BRINDLE_GET_INFO\nKVT_OK\n"
            "GROUPS_START\n\"kvtadmin\"\n\"kvtuser\"\n\"printing\"\n\"staff\"\nGROUPS_END\n"
            "USERS_START\n"
            "\"alice\"\nUGROUP_START\n\"kvtadmin\"\n\"kvtuser\"\n\"staff\"\nUGROUP_END\n"
            "\"dan\"\nUGROUP_START\n\"kvtuser\"\nUGROUP_END\n"
            "USERS_END\n");
}

}  // namespace
}  // namespace kvt_web_test
