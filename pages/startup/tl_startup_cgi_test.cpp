// The startup pages' base through the page protocol on a private install tree with
// the fake accounts: the template of each command type, scope and role, the command
// type of the form, and the texts the pages work from (the scope's file, or the
// default that sources the level above) with the failures of the shipped files.
#include "pages/startup/tl_startup_cgi.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "foundation/kvt_ffdc.h"
#include "pages/framework/page_test_support.h"

namespace {

using kvt_test::PageRequest;
using kvt_test::PageRun;
using kvt_test::ucs2Template;

TEST(StartupTemplates, ByCommandTypeScopeAndRole) {
  struct Case {
    StartupCommandType type;
    TLMgrScope scope;
    int admin;
    const char* page;
  } cases[] = {
      {kStartupRun, kScopeSystem, 1, "/strpgms.htm"},   {kStartupRun, kScopeGroup, 1, "/strpgmg.htm"},
      {kStartupRun, kScopeUser, 0, "/strpgmi.htm"},     {kStartupMenuItem, kScopeSystem, 0, "/menus.htm"},
      {kStartupRun, kScopeUser, 1, "/strpgmu.htm"},     {kStartupMenuItem, kScopeUser, 0, "/menui.htm"},
      {kStartupMenuItem, kScopeGroup, 1, "/menug.htm"}, {kStartupMenuItem, kScopeUser, 1, "/menuu.htm"},
      {kStartupSet, kScopeSystem, 1, "/envvars.htm"},   {kStartupSet, kScopeGroup, 1, "/envvarg.htm"},
      {kStartupSet, kScopeGroup, 0, "/envvari.htm"},    {kStartupSet, kScopeUser, 1, "/envvaru.htm"},
      {kStartupSet, kScopeUser, 0, "/envvari.htm"},     {kStartupInet, kScopeSystem, 0, "/intevs.htm"},
      {kStartupInet, kScopeGroup, 1, "/intevg.htm"},    {kStartupInet, kScopeUser, 0, "/intevi.htm"},
      {kStartupInet, kScopeUser, 1, "/intevu.htm"},
  };
  for (const Case& c : cases) {
    const char* page = TLStartupCgi::templateOf(c.type, c.scope, c.admin);
    EXPECT_STREQ(page, c.page) << int(c.type) << " " << int(c.scope) << " " << c.admin;
  }
  EXPECT_EQ(TLStartupCgi::templateOf(kStartupRun, kScopeTerm, 1), nullptr);
  EXPECT_EQ(TLStartupCgi::templateOf(0, kScopeSystem, 1), nullptr);
}

class StartupBaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    request.tree.mkdirs("tessel/userbase/users");
    request.tree.mkdirs("tessel/userbase/groups");
    request.tree.mkdirs("tessel/userbase/SysDef");
    request.tree.file(kInet, ucs2Template("FULL_NAME\nHTTP_PROXY\n"));
    request.tree.file(kShipped, ucs2Template("VERSION R3M0\r\nSET KVT_LOCK ENABLE\r\nSET SHIPPED yes\r\n"
                                             "RUN tlterm\r\nMENUITEM \"m\" tl5250 h\r\n"));
    at("alice", "YES", "USER", "bob", "RUN");
  }
  void at(const char* user, const char* admin, const char* scope, const char* object, const char* client) {
    request.signOnAt(user, admin, client, scope, object);
  }
  // The page's command type, then the text it works from, or the error page.
  PageRun contents() {
    return request.run([] {
      TLStartupCgi page;
      page.TLLocaleCgi::processFormInput();
      page.readCommandType();
      page.writeContentType();
      page.setupEnvironment();
      page.setStartupFile();
      page.getStartupContents();
      // The header is held until a page writes its body; this one prints by hand.
      static_cast<void>(sendHeldHttpHeader());
      std::printf("[%d]%s", page.commandType, static_cast<const char*>(page.startupContents));
    });
  }
  static constexpr const char* kInet = "tessel/prodbase/SysDef/inetvars.kvt";
  static constexpr const char* kShipped = "tessel/prodbase/SysDef/startup.kvt";
  PageRequest request;
};

TEST_F(StartupBaseTest, AScopeWithoutItsFileSourcesTheLevelAbove) {
  struct Case {
    const char* scope;
    const char* object;
    const char* client;
    std::string text;
  } cases[] = {
      {"USER", "bob", "RUN", "[2]VERSION R3M0\r\nSOURCE ${KVT_GROUP_PREFS}/startup.kvt\r\n"},
      {"GROUP", "staff", "MENUITEM", "[3]VERSION R3M0\r\nSOURCE ${KVT_ADMIN_SYSDEFAULTS}/startup.kvt\r\n"},
      // The shipped file without its programs and general variables.
      {"SYSTEM", "SYSTEM", "INET",
       "[4]VERSION R3M0\r\nSOURCE ${KVT_PROD_SYSDEFAULTS}/startup.kvt\r\nSET SHIPPED yes\r\n"},
  };
  for (const Case& c : cases) {
    at("alice", "YES", c.scope, c.object, c.client);
    PageRun r = contents();
    ASSERT_EQ(r.status, 0) << c.scope << r.output;
    EXPECT_EQ(r.output.substr(std::string(PageRequest::kHeader).size()), c.text) << c.scope;
  }
  // The scope's own file is read as it stands.
  request.tree.file("tessel/userbase/groups/staff/startup.kvt", ucs2Template("SET OWN 1\r\n"));
  at("alice", "YES", "GROUP", "staff", "SET");
  PageRun r = contents();
  EXPECT_EQ(r.output.substr(std::string(PageRequest::kHeader).size()), "[1]SET OWN 1\r\n");
}

TEST_F(StartupBaseTest, FailuresEndInTheirErrorPages) {
  for (const char* client : {"", "LANG"}) {
    at("alice", "YES", "USER", "bob", client);
    EXPECT_TRUE(PageRequest::refused(contents(), "KVT7002")) << client;
  }
  at("alice", "YES", "SYSTEM", "SYSTEM", "RUN");
  request.tree.remove(kShipped);
  EXPECT_TRUE(PageRequest::refused(contents(), "KVT7028"));
  request.tree.remove(kInet);
  at("alice", "YES", "USER", "bob", "RUN");
  EXPECT_TRUE(PageRequest::refused(contents(), "KVT7028"));
}

// The installation's own shipped files make a system page without a file of its
// own: the shipped settings with the SOURCE of the shipped file.
TEST_F(StartupBaseTest, TheShippedFilesMakeTheSystemDefault) {
  const char* binary = std::getenv("KVT_BINARY_DIR");
  ASSERT_NE(binary, nullptr);
  for (const char* name : {"startup.kvt", "inetvars.kvt"}) {
    std::filesystem::copy_file(std::string(binary) + "/data/startup/SysDef/" + name,
                               request.tree.root + "/tessel/prodbase/SysDef/" + name,
                               std::filesystem::copy_options::overwrite_existing);
  }
  at("alice", "YES", "SYSTEM", "SYSTEM", "INET");
  PageRun r = contents();
  ASSERT_EQ(r.status, 0) << r.output;
  const std::string text = r.output.substr(std::string(PageRequest::kHeader).size());
  EXPECT_EQ(text.rfind("[4]VERSION R3M0\r\nSOURCE ${KVT_PROD_SYSDEFAULTS}/startup.kvt\r\n", 0), 0u) << text;
  EXPECT_NE(text.find("SET RUNWM YES\r\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("RUN "), std::string::npos) << text;
}

}  // namespace
