// The office-suite page through the page protocol on a private install tree with the
// fake accounts (alice administrator in staff; bob in kvtuser and staff; carol in
// kvtuser through her primary group; mallory in neither): the applet's parameters per
// scope, line by line, with and without office-suite settings; the template's tags;
// the plain-text group and user reply byte for byte; and the refusals of both modes.
#include "programs/zrbkmfat/tl_quorra_admin_cgi.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "pages/framework/page_test_support.h"

namespace {

using kvt_test::PageRequest;
using kvt_test::PageRun;
using kvt_test::ucs2Template;

constexpr const char* kTemplate = "tessel/davirizu/Tmpls/brindlet.htm";
constexpr const char* kSettings = "tessel/userbase/SysDef/Quorra.ins";
constexpr const char* kHomeServer = "tessel/prodbase/configs/quorra.tll";

std::string param(const std::string& name, const std::string& value) {
  return "<PARAM NAME=\"" + name + "\" VALUE=\"" + value + "\">\r\n";
}

int occurrences(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line + "\n");
  return lines;
}

class OfficePageTest : public ::testing::Test {
 public:
  void SetUp() override {
    request.tree.mkdirs("tessel/userbase/users");
    request.tree.mkdirs("tessel/userbase/groups");
    request.tree.mkdirs("tessel/userbase/SysDef");
    request.tree.file("tessel/prodbase/SysDef/inetvars.kvt", ucs2Template("FULL_NAME\nHTTP_PROXY\n"));
    request.tree.file(kTemplate, ucs2Template("[<!--\"KVT_SUB_APPLET_PARMS\"-->]"));
    at("alice", "YES", "SYSTEM", "");
  }

  // The posted fields of the page for user at scope (object for USER and GROUP).
  void at(const char* user, const char* admin, const char* scope, const char* object) {
    request.signOnAt(user, admin, "BRINDLE", scope, object);
    request.form["KVT_TAG_VERIFY"] = "YES";
    request.env["SERVER_NAME"] = "kvt.example";
    request.env["SERVER_PORT"] = "8080";
    request.env["SCRIPT_NAME"] = "/tesquill/cgi-bin/kvtcgfat.exe";
  }
  // The request as kvtcgfat.exe's main drives the page.
  PageRun page() {
    return request.serve<TLQuorraAdminCgi>();
  }
  // The page's text behind the header, or the whole output of a failed run.
  std::string body(const PageRun& r) {
    const std::string header = PageRequest::kHeader;
    EXPECT_EQ(r.status, 0) << r.output;
    if (r.status != 0 || r.output.rfind(header, 0) != 0) return r.output;
    return r.output.substr(header.size());
  }
  // The parameter lines of the fixed series for the signed-on alice.
  std::vector<std::string> fixed(const std::string& scope, const std::string& object,
                                 const std::string& fullName = "alice") {
    std::vector<std::string> lines = {param("KVT_TAG_SCOPE", scope)};
    if (scope == "USER") lines.push_back(param("KVT_TAG_USER", object));
    if (scope == "GROUP") lines.push_back(param("KVT_TAG_GROUP", object));
    for (const std::string& line :
         {param("KVT_TAG_LOCALE", "EN_US"), param("KVT_TAG_KVTUSER", "alice"),
          param("KVT_TAG_KVTUSERNAME", fullName), param("KVT_TAG_KEY", request.form["KVT_TAG_KEY"]),
          param("user.home.server", "kvt.example"), param("cabinets", "com/brindle/jars/admin.cab"),
          param("KVT_TAG_KVTPORT", "8080"), param("KVT_TAG_KVTCGI", "/tesquill/cgi-bin/kvtcgfat.exe")})
      lines.push_back(line);
    return lines;
  }
  static std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines) out += l;
    return out;
  }

  PageRequest request;
};

TEST_F(OfficePageTest, TheParametersDescribeEachScope) {
  // bob's own startup file names him; alice has none, so her name is her account's.
  request.tree.file("tessel/userbase/users/bob/startup.kvt",
                    ucs2Template("SET FULL_NAME Bob \"the\" <User>\r\n"));
  struct Case {
    const char* scope;
    const char* object;
    std::vector<std::string> userLines;  // behind the fixed series
  } cases[] = {
      {"SYSTEM", "", {}},
      {"GROUP", "staff", {}},
      {"TERM", "t1", {}},
      {"GENERAL", "", {}},
      {"USER",
       "bob",
       {param("KVT_TAG_USERNAME", "Bob &quot;the&quot; &lt;User&gt;"), param("KVT_TAG_GROUP_COUNT", "2"),
        param("KVT_TAG_GROUP_1", "kvtuser"), param("KVT_TAG_GROUP_2", "staff")}},
      {"USER", "carol", {param("KVT_TAG_USERNAME", "carol"), param("KVT_TAG_GROUP_COUNT", "1"),
                         param("KVT_TAG_GROUP_1", "kvtuser")}},
  };
  for (const Case& c : cases) {
    at("alice", "YES", c.scope, c.object);
    std::string scopeWord = std::string(c.scope) == "TERM" ? "GENERAL" : c.scope;
    std::vector<std::string> expected = fixed(scopeWord, c.object);
    expected.insert(expected.end(), c.userLines.begin(), c.userLines.end());
    std::string text = body(page());
    ASSERT_EQ(text.front(), '[') << text;
    ASSERT_EQ(text.back(), ']') << text;
    EXPECT_EQ(linesOf(text.substr(1, text.size() - 2)), linesOf(joined(expected))) << c.scope;
  }
}

TEST_F(OfficePageTest, SettingsOverrideFixedValuesAndFollowThem) {
  request.tree.file(kSettings, ucs2Template("OFFICE_A: one\n"
                                            "KVT_TAG_KVTPORT:   8443  \n"
                                            "cabinets:\n"
                                            "OFFICE_B: say \"hi\" <now>\n"
                                            "OFFICE_C: \"KVT_SUB_HIDDEN\"\n"
                                            "OFFICE_D: four\n"));
  at("alice", "YES", "GROUP", "staff");
  std::vector<std::string> expected = fixed("GROUP", "staff");
  // The port line is the setting's, stripped, and is not repeated; the blank cabinets
  // setting overrides nothing and follows with its own blank value.
  expected[8] = param("KVT_TAG_KVTPORT", "8443");
  for (const std::string& line :
       {param("OFFICE_A", "one"), param("cabinets", ""),
        param("OFFICE_B", "say &quot;hi&quot; &lt;now&gt;"),
        param("OFFICE_C", "&quot;KVT_SUB_HIDDEN&quot;"), param("OFFICE_D", "four")})
    expected.push_back(line);
  std::string text = body(page());
  EXPECT_EQ(text, "[" + joined(expected) + "]");

  // A settings file that is not UCS-2 text adds nothing and overrides nothing.
  request.tree.file(kSettings, "\xFE\xFF\xD8");
  text = body(page());
  EXPECT_EQ(text, "[" + joined(fixed("GROUP", "staff")) + "]");
}

TEST(OfficeHomeServer, TheHostBetweenMarkerAndQuote) {
  struct Case {
    const char* text;
    const char* host;
  } cases[] = {
      {"X=\"-Duser.home.server= myhost \"", "myhost"},
      {"OPTS=\"-Xmx64m -Duser.home.server=files.example -Dz=1\"\n", "files.example -Dz=1"},
      {"X=\"-Duser.home.server=0.0.0.0\"", "fallback"},
      {"X=\"-Duser.home.server=\"", ""},
      {"X=-Duser.home.server=nohost", "fallback"},
      {"nothing here", "fallback"},
      {"", "fallback"},
      {"a \"-Duser.home.server=first\" \"-Duser.home.server=second\"", "first"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(std::string(TLQuorraAdminCgi::homeServerFrom(KVTString(c.text), KVTString("fallback"))),
              c.host)
        << c.text;
  }
}

TEST_F(OfficePageTest, TheHomeServerFileNamesTheServer) {
  request.tree.file(kHomeServer, "OPTS=\"-Duser.home.server=files.example\"\n");
  at("alice", "YES", "SYSTEM", "");
  EXPECT_NE(body(page()).find(param("user.home.server", "files.example")), std::string::npos);
}

TEST_F(OfficePageTest, TagsAreFilledOnceAndValuesNeverExpanded) {
  request.tree.file(kTemplate, ucs2Template("<!--\"KVT_SUB_HIDDEN\"-->|<!--\"KVT_SUB_HIDDEN\"-->|"
                                            "\"KVT_SUB_OTHER\"|<!--\"KVT_SUB_SERVER\"-->|"
                                            "<!--\"KVT_SUB_APPLET_TABLE\"-->|"
                                            "<!--\"KVT_SUB_STOP\"-->\"KVT_SUB_HIDDEN\""));
  request.tree.file(kSettings, ucs2Template("OFFICE_C: \"KVT_SUB_SERVER\"\n"));
  at("alice", "YES", "USER", "bob");
  std::string text = body(page());
  std::vector<std::string> parts;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, '|');) parts.push_back(part);
  ASSERT_EQ(parts.size(), 6u) << text;
  // Each form gets the fields once.
  EXPECT_EQ(parts[0], parts[1]);
  EXPECT_EQ(occurrences(parts[0], "NAME=\"KVT_TAG_KEY\""), 1);
  EXPECT_NE(parts[0].find("<INPUT TYPE=\"HIDDEN\" NAME=\"KVT_TAG_SCOPE\" VALUE=\"USER\">\n"
                          "<INPUT TYPE=\"HIDDEN\" NAME=\"KVT_TAG_USER\" VALUE=\"bob\">\n"
                          "<INPUT TYPE=\"HIDDEN\" NAME=\"KVT_TAG_KVTUSER\" VALUE=\"alice\">\n"),
            std::string::npos)
      << parts[0];
  EXPECT_NE(parts[0].find("NAME=\"KVT_TAG_CLIENT\" VALUE=\"BRINDLE\">"), std::string::npos);
  EXPECT_EQ(parts[2], "\"KVT_SUB_OTHER\"");
  EXPECT_EQ(parts[3], "<BASE HREF=http://kvt.example:8080/tesquill/EN_US/>");
  // The table shows every parameter but the key; a value holding a tag stays text.
  EXPECT_NE(parts[4].find("<tr><th scope=\"row\">KVT_TAG_KEY</th><td>(the sign-on key, not shown)"),
            std::string::npos);
  EXPECT_EQ(parts[4].find(request.form["KVT_TAG_KEY"]), std::string::npos);
  EXPECT_NE(parts[4].find("<tr><th scope=\"row\">KVT_TAG_GROUP_2</th><td>staff</td></tr>"),
            std::string::npos);
  EXPECT_NE(parts[4].find("<td>&quot;KVT_SUB_SERVER&quot;</td>"), std::string::npos) << parts[4];
  EXPECT_EQ(parts[5], "<!--\"KVT_SUB_STOP\"-->\"KVT_SUB_HIDDEN\"");
}

// A user without a startup file of their own is named by the account, whatever the
// levels above set; the list of the variables' names is still needed, and its absence
// refused.
TEST_F(OfficePageTest, AUserWithoutAFileOfTheirOwnIsNamedByTheAccount) {
  request.tree.file("tessel/userbase/SysDef/startup.kvt", ucs2Template("SET FULL_NAME System Name\r\n"));
  request.tree.file("tessel/userbase/groups/kvtuser/startup.kvt", ucs2Template("SET FULL_NAME Group Name\r\n"));
  at("alice", "YES", "USER", "carol");
  std::string text = body(page());
  EXPECT_NE(text.find(param("KVT_TAG_USERNAME", "carol")), std::string::npos) << text;
  EXPECT_NE(text.find(param("KVT_TAG_KVTUSERNAME", "alice")), std::string::npos) << text;

  std::filesystem::remove(request.tree.root + "/tessel/prodbase/SysDef/inetvars.kvt");
  const PageRun refused = page();
  EXPECT_NE(refused.output.find("KVT7028"), std::string::npos) << refused.output;
  EXPECT_EQ(refused.output.find("KVT_TAG_USERNAME"), std::string::npos) << refused.output;
}

TEST_F(OfficePageTest, ThePageReadsAndWritesNothing) {
  at("alice", "YES", "USER", "bob");
  body(page());
  // Neither the system's environment-variable file nor a user's folder is made.
  EXPECT_FALSE(std::filesystem::exists(request.tree.root + "/tessel/userbase/SysDef/envvars.kvt"));
  EXPECT_FALSE(std::filesystem::exists(request.tree.root + "/tessel/userbase/users/bob"));
  EXPECT_FALSE(std::filesystem::exists(request.tree.root + "/tessel/userbase/users/alice"));
}

TEST_F(OfficePageTest, ThePageRefusesAllButAnAdministratorsSignedRequest) {
  struct Case {
    const char* what;
    std::function<void(PageRequest&)> change;
    const char* message;
  } cases[] = {
      {"no key", [](PageRequest& r) { r.form.erase("KVT_TAG_KEY"); }, "KVT7002"},
      {"a password in the key's place",
       [](PageRequest& r) {
         r.form.erase("KVT_TAG_KEY");
         r.form["KVT_PW"] = "alice-secret-1";
       },
       "KVT7002"},
      {"a forged key", [](PageRequest& r) { r.form["KVT_TAG_KEY"].back() ^= 1; }, "KVT7002"},
      {"another user's key",
       [](PageRequest& r) {
         std::string key;
         kvt::issueSignKey("bob", std::time(nullptr), key);
         r.form["KVT_TAG_KEY"] = key;
       },
       "KVT7002"},
      {"a cross-site post", [](PageRequest& r) { r.env["HTTP_ORIGIN"] = "http://evil.example"; }, "KVT7062"},
      {"not a POST", [](PageRequest& r) { r.env["REQUEST_METHOD"] = "GET"; }, "KVT7004"},
      {"an empty form", [](PageRequest& r) { r.form.clear(); }, "KVT7002"},
      {"a user of the web server other than the signed-on one",
       [](PageRequest& r) { r.env["REMOTE_USER"] = "mallory"; }, "KVT7002"},
      {"a KVTUser member", [this](PageRequest&) { at("bob", "NO", "SYSTEM", ""); }, "KVT7020"},
      {"a KVTUser member claiming to be an administrator",
       [this](PageRequest&) { at("bob", "YES", "SYSTEM", ""); }, "KVT7020"},
      {"a user name that leaves its folder",
       [](PageRequest& r) {
         r.form["KVT_TAG_SCOPE"] = "USER";
         r.form["KVT_TAG_USER"] = "x..y";
       },
       "KVT7002"},
      {"an unknown user", [](PageRequest& r) {
         r.form["KVT_TAG_SCOPE"] = "USER";
         r.form["KVT_TAG_USER"] = "nosuch";
       }, "KVT7034"},
      {"no verify flag", [](PageRequest& r) { r.form.erase("KVT_TAG_VERIFY"); }, "KVT7002"},
      {"a client without a page", [](PageRequest& r) { r.form["KVT_TAG_CLIENT"] = "TL5250"; }, "KVT7001"},
  };
  for (const Case& c : cases) {
    at("alice", "YES", "SYSTEM", "");
    c.change(request);
    PageRun r = page();
    EXPECT_TRUE(PageRequest::refused(r, c.message)) << c.what;
    EXPECT_EQ(r.output.find("PARAM"), std::string::npos) << c.what;
  }
}

// ---------------------------------------------------------------------------
// The plain-text reply

class OfficeReplyTest : public OfficePageTest {
 public:  // the cases' changes reach the request through the fixture
  // The fields the applet posts for the signed-on user.
  void applet(const char* user) {
    request.signOn(user, "YES");
    std::map<std::string, std::string> form;
    for (const char* name : {"KVT_TAG_LOCALE", "KVT_TAG_KVTUSER", "KVT_TAG_KVTIPADDR", "KVT_TAG_KEY"})
      form[name] = request.form[name];
    form["KVT_TAG_CLIENT"] = "BRINDLE_GET_INFO";
    request.form = form;
  }
  std::string reply(const std::string& text) { return std::string(PageRequest::kHeader) + text; }
};

TEST_F(OfficeReplyTest, TheListsOfTheSystemByteForByte) {
  applet("alice");
  PageRun r = page();
  EXPECT_EQ(r.status, 0);
  // The lists' rule: root is a system account and group; mallory is in neither
  // product group. No scope, object, language directory or server is asked for.
  EXPECT_EQ(r.output, reply("BRINDLE_GET_INFO\nKVT_OK\n"
                            "GROUPS_START\n\"kvtadmin\"\n\"kvtuser\"\n\"staff\"\nGROUPS_END\n"
                            "USERS_START\n"
                            "\"alice\"\nUGROUP_START\n\"kvtadmin\"\n\"staff\"\nUGROUP_END\n"
                            "\"bob\"\nUGROUP_START\n\"kvtuser\"\n\"staff\"\nUGROUP_END\n"
                            "\"carol\"\nUGROUP_START\n\"kvtuser\"\nUGROUP_END\n"
                            "USERS_END\n"));
}

TEST_F(OfficeReplyTest, RefusalsAndFailuresAreTheTwoLineReply) {
  struct Case {
    const char* what;
    std::function<void(OfficeReplyTest&)> change;
    const char* message;
  } cases[] = {
      {"no key", [](OfficeReplyTest& t) { t.request.form.erase("KVT_TAG_KEY"); }, "KVT7002"},
      {"only a password",
       [](OfficeReplyTest& t) {
         t.request.form.erase("KVT_TAG_KEY");
         t.request.form["KVT_PW"] = "alice-secret-1";
       },
       "KVT7002"},
      {"a forged key", [](OfficeReplyTest& t) { t.request.form["KVT_TAG_KEY"].back() ^= 1; }, "KVT7002"},
      {"a KVTUser member's valid key", [](OfficeReplyTest& t) { t.applet("bob"); }, "KVT7020"},
      {"another web server user", [](OfficeReplyTest& t) { t.request.env["REMOTE_USER"] = "bob"; },
       "KVT7002"},
      {"a cross-site post",
       [](OfficeReplyTest& t) { t.request.env["HTTP_SEC_FETCH_SITE"] = "cross-site"; }, "KVT7062"},
      {"no language", [](OfficeReplyTest& t) { t.request.form.erase("KVT_TAG_LOCALE"); }, "KVT7002"},
      // The folder the users' settings live in cannot be read: no partial list.
      {"no users folder", [](OfficeReplyTest& t) { t.request.tree.remove("tessel/userbase/users"); },
       "KVT7011"},
      {"no groups folder", [](OfficeReplyTest& t) { t.request.tree.remove("tessel/userbase/groups"); },
       "KVT7040"},
  };
  for (const Case& c : cases) {
    request.tree.mkdirs("tessel/userbase/users");
    request.tree.mkdirs("tessel/userbase/groups");
    applet("alice");
    c.change(*this);
    PageRun r = page();
    EXPECT_EQ(r.status, 255) << c.what;
    EXPECT_EQ(r.output, reply(std::string("BRINDLE_GET_INFO\n") + c.message + "\n")) << c.what;
  }
  // A request that is not a POST is refused before its client is known: the page.
  applet("alice");
  request.env["REQUEST_METHOD"] = "GET";
  EXPECT_TRUE(PageRequest::refused(page(), "KVT7004"));
}

}  // namespace
