// End-to-end: the list page over account files of its own, with system accounts and
// groups beside the people, and a product group whose member list is far longer than
// one look-up buffer. The programs read these files (libnss-wrapper) and a login.defs
// of the test's own.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/kvt_temp_dir.h"
#include "tests/web/web_forms.h"
#include "tests/web/web_server.h"

namespace kvt_web_test {
namespace {

using Form = std::vector<std::pair<std::string, std::string>>;
using Names = std::vector<std::string>;

const char kMain[] = "/tesquill/cgi-bin/kvtcgain.exe";
const char kList[] = "/tesquill/cgi-bin/kvtcgcls.exe";
constexpr int kManyMembers = 1200;  // their names take some 9 KiB in the group entry

std::string memberName(int i) {
  char name[16];
  std::snprintf(name, sizeof name, "m%04d", i);
  return name;
}

// Writes the account files and points this process's environment (which the web
// server and its programs inherit) at them; puts the environment back when done.
class AccountFiles {
 public:
  AccountFiles() {
    std::string dir = temp_.path();
    std::ofstream passwd(dir + "/passwd");
    passwd << "root:x:0:0:root:/root:/bin/sh\n"
              "daemon:x:1:1:daemon:/usr/sbin:/usr/sbin/nologin\n"
              "sysop:x:999:999:below the login range:/:/bin/sh\n"
              "nobody:x:65534:65534:above the login range:/:/usr/sbin/nologin\n"
              "alice:x:2001:2000:Alice Administrator:/home/alice:/bin/sh\n"
              "bob:x:2002:2000:Bob User:/home/bob:/bin/sh\n"
              "carol:x:2003:2101:Carol Primary:/home/carol:/bin/sh\n";
    std::string members = "bob,sysop,nobody,daemon";
    for (int i = 0; i < kManyMembers; ++i) {
      passwd << memberName(i) << ":x:" << 3000 + i << ":3000::/home/" << memberName(i)
             << ":/bin/sh\n";
      members += "," + memberName(i);
    }
    std::ofstream(dir + "/group") << "root:x:0:\n"
                                     "daemon:x:1:\n"
                                     "_ssh:x:101:\n"
                                     "sysop:x:999:\n"
                                     "staff:x:2000:\n"
                                     "people:x:3000:bob\n"
                                     "nogroup:x:65534:\n"
                                     "kvtadmin:x:2100:alice,daemon\n"
                                     "kvtuser:x:2101:"
                                  << members << "\n";
    std::ofstream(dir + "/login.defs") << "# test\nUID_MIN\t\t\t 1000\nUID_MAX 60000\n"
                                          "GID_MIN 1000\nGID_MAX 60000\n";
    save("NSS_WRAPPER_PASSWD", dir + "/passwd");
    save("NSS_WRAPPER_GROUP", dir + "/group");
    save("KVT_LOGIN_DEFS", dir + "/login.defs");
  }
  ~AccountFiles() {
    for (auto& [name, value] : saved_) {
      if (value.empty()) unsetenv(name.c_str());
      else setenv(name.c_str(), value.c_str(), 1);
    }
  }

 private:
  void save(const std::string& name, const std::string& value) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old != nullptr ? old : "");
    setenv(name.c_str(), value.c_str(), 1);
  }

  kvt::test::TempDir temp_{"kvt_web_accounts_"};
  std::vector<std::pair<std::string, std::string>> saved_;
};

class WebListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("KVT_WEB_ROOT") == nullptr) GTEST_SKIP() << "needs the web_install fixture";
    ASSERT_TRUE(server_.started()) << server_.errorLog();
  }

  // The names a list page offers, in order ("* " marks one with settings).
  static Names options(const std::string& page) {
    Names names;
    static const std::regex option("<option>([^<]*)</option>");
    for (auto it = std::sregex_iterator(page.begin(), page.end(), option);
         it != std::sregex_iterator(); ++it) {
      names.push_back((*it)[1]);
    }
    return names;
  }

  // The list page of `scope` for an account signed on with its password.
  Response list(const char* user, const char* password, const char* scope, const char* client = "TL5250") {
    Response menu = server_.post(kMain, {{"KVT_USERID", "x"}}, user, password);
    Form form;
    for (auto& f : hiddenFields(menu.body)) {
      if (form.size() == 10) break;
      form.push_back(f);
    }
    form.emplace_back("KVT_TAG_CLIENT", client);
    form.emplace_back("KVT_TAG_SCOPE", scope);
    return server_.post(kList, form, user, password);
  }

  AccountFiles files_;  // before the server, which inherits the environment
  WebServer server_;
};

TEST_F(WebListTest, AdministratorSeesThePeopleOfTheLoginRangeAndTheirGroups) {
  Response users = list("alice", "alice-secret-1", "USER");
  ASSERT_EQ(users.status, 200);
  Names expected = {"alice", "bob", "carol"};
  for (int i = 0; i < kManyMembers; ++i) expected.push_back(memberName(i));
  EXPECT_EQ(options(users.body), expected) << users.body.substr(0, 3000);

  Response groups = list("alice", "alice-secret-1", "GROUP");
  ASSERT_EQ(groups.status, 200);
  EXPECT_EQ(options(groups.body), (Names{"kvtadmin", "kvtuser", "people", "staff"}))
      << groups.body.substr(0, 3000);
}

TEST_F(WebListTest, OrdinaryUserSeesOnlyThemselvesAndTheirOwnGroups) {
  Response users = list("bob", "bob-secret-2", "USER");
  ASSERT_EQ(users.status, 200);
  EXPECT_EQ(options(users.body), (Names{"bob"})) << users.body.substr(0, 3000);

  Response groups = list("bob", "bob-secret-2", "GROUP");
  ASSERT_EQ(groups.status, 200);
  EXPECT_EQ(options(groups.body), (Names{"kvtuser", "people", "staff"}))
      << groups.body.substr(0, 3000);
}

// No terminal with settings yet: the terminals' list says so and offers the name
// field its words point to; a name typed there leads to that terminal's page.
TEST_F(WebListTest, NoTerminalConfiguredOffersTheNameField) {
  Response terminals = list("alice", "alice-secret-1", "TERM", "TERMINAL");
  ASSERT_EQ(terminals.status, 200);
  EXPECT_EQ(titleOf(terminals.body), "Terminals") << terminals.body;
  EXPECT_NE(terminals.body.find("KVT7016: No terminal has settings yet"), std::string::npos) << terminals.body;
  EXPECT_EQ(options(terminals.body), Names{});
  const Form open = formOf(terminals.body, "kvtcgtgt.exe");
  ASSERT_EQ(valueIn(open, "KVT_TAG_SCOPE"), "TERM") << terminals.body;
  EXPECT_NE(terminals.body.find("<label for=\"name\">Terminal name</label>"), std::string::npos);
  Response page = server_.post("/tesquill/cgi-bin/kvtcgtgt.exe", with(open, "KVT_TAG_TERM", "new-term-3"), "alice",
                               "alice-secret-1");
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(titleOf(page.body), "Terminal hardware") << page.body;
  EXPECT_NE(page.body.find("new-term-3</strong> has no settings yet"), std::string::npos) << page.body;
}

}  // namespace
}  // namespace kvt_web_test
