// Drives a small page class through the whole page protocol in a child process,
// as a CGI program runs: CGI environment, posted body on standard input, page on
// standard output, exit status. Accounts come from the fake account files
// (alice in kvtadmin, bob and carol in kvtuser, mallory in neither).
#include "pages/framework/tl_mgr_cgi.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <iconv.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/kvt_exports.h"
#include "foundation/kvt_message_test_log.h"
#include "pages/framework/page_test_support.h"
#include "pages/framework/kvt_sign_key.h"
#include "pages/framework/measured_text.h"
#include "tests/support/kvt_temp_dir.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

const char kHeader[] = "PRAGMA: NO-CACHE\nCONTENT-TYPE:TEXT/HTML\n\n";
const char kNlv[] = "tessel/davirizu/Tmpls/EN_US";
// run() mode: fail through the page's error record after the form is read.
constexpr int kEnvironmentError = -2;

// The test page: the common page's reads plus scope and update object, and a
// streaming renderer with one repeat block of two rows.
class TestPage : public TLMgrCGI {
 public:
  void setHtmlTemplate() override { htmlFileName = nlv + "/page.htm"; }

  void processFormInput() override {
    int rc = formData.GetPOSTData();
    if (rc != 0 || formData.PostDataReceived() != 1) refuseField("KVT_TAG_LOCALE");
    readLocale();
    readKvtNLV();
    checkAuthentication();
    readSignOnFields();
    readScopeType();
    readUpdateObject();
    checkHiddenVars();
  }

  void buildHiddenVariables() override {
    appendSignOnFields();
    appendKvtServer();
    appendScopeType();
    appendUpdateObject();
    appendClientType();
  }

  void renderHtml() override {
    buildHiddenVariables();
    readHtmlTemplate(1);
    buffer.init(htmlText, 2 * static_cast<int>(htmlText.length()), outputConverter);
    int pos = 0;
    while ((pos = static_cast<int>(buffer.indexOf(tagPrefix))) != 0) {
      int end = 0;
      char* raw = getVariable(pos, end);
      std::string name(raw);
      delete[] raw;
      if (name == "KVT_SUB_STOP") break;
      if (name == "KVT_SUB_SERVER") {
        replaceVariable(server, pos, end);
      } else if (name == "KVT_SUB_HIDDEN") {
        replaceVariable(hiddenVars, pos, end);
      } else if (name == "KVT_SUB_RBEGIN") {
        renderRows(pos, end);
      } else {
        getVariableBounds(pos, pos, end);
        buffer.copy(end);
      }
    }
    buffer.copy(buffer.length() + 1);
    buffer.writeOutput();
  }

 private:
  // The block runs from behind the RBEGIN tag to the start of the REND marker.
  void renderRows(int pos, int end) {
    replaceVariable("", pos, end);
    int blockEnd = static_cast<int>(buffer.indexOf(KVTString("<!--") + tagPrefix + "REND"));
    buffer.repInit(blockEnd);
    for (const char* row : {"r1", "r<2>"}) {
      int p = 0;
      while ((p = static_cast<int>(buffer.repIndexOf(tagPrefix))) != 0) {
        int e = 0;
        char* raw = getRepVariable(p, e);
        std::string name(raw);
        delete[] raw;
        if (name == "KVT_SUB_ROW") {
          replaceRepVariable(row, p, e);
        } else {
          getRepVariableBounds(p, p, e);
          buffer.repCopy(e);
        }
      }
      buffer.repCopy(buffer.repLength() + 1);
      buffer.repReset();
    }
    buffer.skipRepBlock();
    int tagEnd = 0;
    int tagPos = static_cast<int>(buffer.indexOf(tagPrefix));
    delete[] getVariable(tagPos, tagEnd);
    replaceVariable("", tagPos, tagEnd);  // drop the REND marker
  }
};

using kvt_test::ucs2Template;
using kvt_test::urlEncode;

using Result = kvt_test::PageRun;

class PageProtocolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A log over the EN_US catalogue, so refusals show their texts; its registry
    // file (and event-log folder) is the test's own.
    ASSERT_TRUE(kvtOpenTestLog(log_));
    mkdirs(root_ + "/tessel/davirizu/cgi-bin");
    mkdirs(root_ + "/" + kNlv);
    mkdirs(root_ + "/etc");
    secret_ = root_ + "/etc/kvt_tagkey";
    std::ofstream(secret_, std::ios::binary) << std::string(32, 's');
    chmod(secret_.c_str(), 0600);
    setenv("KVT_TAGKEY_FILE", secret_.c_str(), 1);
    writeTemplate("page.htm",
                  "<HTML><HEAD><!--\"KVT_SUB_SERVER\"--></HEAD><FORM>\n"
                  "<!--\"KVT_SUB_HIDDEN\"-->\n"
                  "<A HREF=\"KVT_SUB_UNKNOWN\">x</A>\n"
                  "<UL><!--\"KVT_SUB_RBEGIN\"--><LI>\"KVT_SUB_ROW\"</LI><!--\"KVT_SUB_REND\"--></UL>\n"
                  "<!--\"KVT_SUB_STOP\"--> \"KVT_SUB_SERVER\"</FORM></HTML>\n  \n");
    writeTemplate("error1.htm",
                  "<HTML><!--\"KVT_SUB_SERVER\"-->[\"KVT_SUB_ESCAPE_ID\"][\"KVT_SUB_ESCAPE_L1\"]"
                  "[\"KVT_SUB_DIAG_ID\"]<FORM>\"KVT_SUB_HIDDEN\"</FORM></HTML>");
    writeTemplate("error2.htm",
                  "<HTML>[\"KVT_SUB_ESCAPE_ID\"][\"KVT_SUB_DIAG_ID\"]</HTML>");
    std::string key;
    ASSERT_TRUE(kvt::issueSignKey("bob", std::time(nullptr), key));
    form_ = {{"KVT_TAG_LOCALE", "EN_US"},
             {"KVT_TAG_NLV", kNlv},
             {"KVT_TAG_KVTUSER", "bob"},
             {"KVT_TAG_KVTTERM", "NO"},
             {"KVT_TAG_KVTIPADDR", "127.0.0.1"},
             {"KVT_TAG_KVTADMIN", "NO"},
             {"KVT_TAG_KEY", key},
             {"KVT_TAG_SERVER", "posted"},
             {"KVT_TAG_CLIENT", "TL5250"},
             {"KVT_TAG_SCOPE", "USER"},
             {"KVT_TAG_USER", "bob"}};
    env_ = {{"REQUEST_METHOD", "POST"}, {"REMOTE_USER", "bob"}, {"HTTP_HOST", "kvt.example:8080"}};
  }

  void TearDown() override {
    unsetenv("KVT_TAGKEY_FILE");
    kvtCloseTestLog(log_);
    unsetenv("KVT_REGISTRY");
  }

  static void mkdirs(const std::string& path) {
    std::system(("mkdir -p '" + path + "'").c_str());
  }

  void writeTemplate(const std::string& name, const std::string& utf8) {
    std::ofstream(root_ + "/" + kNlv + "/" + name, std::ios::binary) << ucs2Template(utf8);
  }

  std::string key(const std::string& user, std::time_t when) {
    std::string k;
    EXPECT_TRUE(kvt::issueSignKey(user, when, k));
    return k;
  }

  // Runs the page protocol in a child process. writes: -1 skips the access
  // check, 0 checks as a get page, 1 as a set page.
  Result run(int writes = 0) {
    return kvt_test::runPageIn(root_, kvt_test::formBody(form_), env_, [&] {
      if (chdir(root_.c_str()) != 0) _exit(3);
      TestPage page;
      page.processFormInput();
      page.writeContentType();
      page.setupEnvironment();
      page.setHtmlTemplate();
      if (writes == kEnvironmentError) {
        page.errorCode.set("KVT7501", "Win32 API error encountered.  GetLastError code = 5");
        page.environmentError();
      }
      if (writes >= 0) page.checkUpdateObjectAccess(writes);
      page.renderHtml();
      page.restoreEnvironment();
    });
  }

  // The refusal's text names the field (the error template shows "[id][text]";
  // the minimal page shows the text after the id).
  void expectRefusedNaming(const Result& r, const std::string& id, const std::string& field) {
    expectRefused(r, id);
    EXPECT_THAT(r.output, HasSubstr("Required information " + field)) << r.output;
  }

  // A cross-site request: said to come from another site, named as the browser
  // named it (escaped), never as a missing key.
  void expectRefusedFromSite(const Result& r, const std::string& site) {
    expectRefused(r, "KVT7062");
    EXPECT_THAT(r.output, HasSubstr("The request came from another site (" + site + ")")) << r.output;
    EXPECT_THAT(r.output, Not(HasSubstr("Required information"))) << r.output;
  }

  void expectRefused(const Result& r, const std::string& id) {
    EXPECT_EQ(r.status, 255);
    // A form not served by these pages is a bad request; a refusal of the account, its
    // rights or another site is forbidden; a name that is no account is not found; the
    // page is the same.
    const bool badRequest = id == "KVT7002" || id == "KVT7004" || id == "KVT7057";
    const bool forbidden = id == "KVT7005" || id == "KVT7020" || id == "KVT7062" || id == "KVT7069" ||
                           id == "KVT7070";
    const bool notFound = id == "KVT7034" || id == "KVT7039" || id == "KVT7018";
    const std::string status = badRequest  ? "Status: 400 Bad Request\n"
                               : forbidden ? "Status: 403 Forbidden\n"
                               : notFound  ? "Status: 404 Not Found\n"
                                           : "Status: 500 Internal Server Error\n";
    EXPECT_THAT(r.output, StartsWith(status + kHeader));
    // The error template of the language, or the minimal page while the
    // language directory is not (yet) a valid one.
    bool inTemplate = r.output.find("[" + id + "]") != std::string::npos;
    bool minimal = r.output.find("<P>" + id + "<P>") != std::string::npos;
    EXPECT_TRUE(inTemplate || minimal) << r.output;
    EXPECT_THAT(r.output, Not(HasSubstr("<UL>")));  // the page itself never came
  }

  KvtTestLog log_;
  kvt::test::TempDir temp_{"kvt_pages_"};
  std::string root_ = temp_.path();
  std::string secret_;
  std::map<std::string, std::string> form_;
  std::map<std::string, std::string> env_;
};

TEST_F(PageProtocolTest, WholeProtocolWritesHeaderHiddenFieldsAndTemplate) {
  Result r = run();
  ASSERT_EQ(r.status, 0) << r.output;
  std::string hidden =
      "<INPUT TYPE=\"HIDDEN\" NAME=\"KVT_TAG_KVTUSER\" VALUE=\"bob\">\n"
      "<INPUT TYPE=\"HIDDEN\" NAME=\"KVT_TAG_KVTIPADDR\" VALUE=\"127.0.0.1\">\n"
      "<INPUT TYPE=\"HIDDEN\" NAME=\"KVT_TAG_KVTTERM\" VALUE=\"NO\">\n"
      "<INPUT TYPE=\"HIDDEN\" NAME=\"KVT_TAG_KVTADMIN\" VALUE=\"NO\">\n"
      "<INPUT TYPE=\"HIDDEN\" NAME=\"KVT_TAG_KEY\" VALUE=\"" + form_["KVT_TAG_KEY"] + "\">\n"
      "<INPUT TYPE=\"HIDDEN\" NAME=\"KVT_TAG_NLV\" VALUE=\"tessel/davirizu/Tmpls/EN_US\">\n"
      "<INPUT TYPE=\"HIDDEN\" NAME=\"KVT_TAG_LOCALE\" VALUE=\"EN_US.CP1252\">\n"
      "<INPUT TYPE=\"HIDDEN\" NAME=\"KVT_TAG_SERVER\" "
      "VALUE=\"&lt;BASE HREF=http://kvt.example:8080/tesquill/EN_US/&gt;\">\n"
      "<INPUT TYPE=\"HIDDEN\" NAME=\"KVT_TAG_SCOPE\" VALUE=\"USER\">\n"
      "<INPUT TYPE=\"HIDDEN\" NAME=\"KVT_TAG_USER\" VALUE=\"bob\">\n"
      "<INPUT TYPE=\"HIDDEN\" NAME=\"KVT_TAG_CLIENT\" VALUE=\"TL5250\">\n";
  std::string expected = std::string(kHeader) +
      "<HTML><HEAD><BASE HREF=http://kvt.example:8080/tesquill/EN_US/></HEAD><FORM>\n" + hidden +
      "\n<A HREF=\"KVT_SUB_UNKNOWN\">x</A>\n"
      "<UL><LI>r1</LI><LI>r<2></LI></UL>\n"
      "<!--\"KVT_SUB_STOP\"--> \"KVT_SUB_SERVER\"</FORM></HTML>";
  EXPECT_EQ(r.output, expected);
}

TEST_F(PageProtocolTest, EachMissingFieldIsRefusedByName) {
  for (const char* field : {"KVT_TAG_LOCALE", "KVT_TAG_NLV", "KVT_TAG_KVTUSER", "KVT_TAG_KVTTERM",
                            "KVT_TAG_KVTIPADDR", "KVT_TAG_KVTADMIN", "KVT_TAG_KEY",
                            "KVT_TAG_SERVER", "KVT_TAG_CLIENT", "KVT_TAG_SCOPE"}) {
    std::string saved = form_[field];
    form_.erase(field);
    Result r = run();
    SCOPED_TRACE(field);
    expectRefusedNaming(r, "KVT7002", field);
    form_[field] = saved;
  }
}

// The name of the user, group or terminal that a choice page asked for, left empty
// or not posted, is asked for in those words rather than as a field the page lost.
TEST_F(PageProtocolTest, EmptyObjectNameAsksForTheName) {
  struct Case {
    const char* scope;
    const char* field;
    const char* text;
  } cases[] = {{"USER", "KVT_TAG_USER", "No user name was typed."},
               {"GROUP", "KVT_TAG_GROUP", "No group name was typed."},
               {"TERM", "KVT_TAG_TERM", "No terminal name was typed."}};
  env_["REMOTE_USER"] = "alice";
  form_["KVT_TAG_KVTUSER"] = "alice";
  form_["KVT_TAG_KVTADMIN"] = "YES";
  form_["KVT_TAG_KEY"] = key("alice", std::time(nullptr));
  form_.erase("KVT_TAG_USER");
  for (const Case& c : cases) {
    form_["KVT_TAG_SCOPE"] = c.scope;
    for (bool posted : {true, false}) {
      SCOPED_TRACE(std::string(c.field) + (posted ? " empty" : " missing"));
      if (posted) form_[c.field] = "";
      else form_.erase(c.field);
      Result r = run();
      expectRefused(r, "KVT7057");
      EXPECT_THAT(r.output, HasSubstr(c.text)) << r.output;
      EXPECT_THAT(r.output, Not(HasSubstr("Required information")));
    }
  }
}

TEST_F(PageProtocolTest, HostileAndWrongValuesAreRefused) {
  struct Case {
    const char* field;
    std::string value;
  } cases[] = {
      {"KVT_TAG_SCOPE", "system"},
      {"KVT_TAG_KVTTERM", "yes"},
      {"KVT_TAG_CLIENT", "TL5250 "},
      {"KVT_TAG_NLV", "tessel/davirizu/Tmpls/../../../etc"},
      {"KVT_TAG_NLV", "/etc"},
      {"KVT_TAG_NLV", " "},
      {"KVT_TAG_LOCALE", "XX_XX"},
      {"KVT_TAG_LOCALE", "C.UTF-8"},
      {"KVT_TAG_USER", "../etc"},
      {"KVT_TAG_USER", "a/b"},
      {"KVT_TAG_KEY", "1700000000"},
      {"KVT_TAG_KEY", key("alice", std::time(nullptr))},       // another user's key
      {"KVT_TAG_KEY", key("bob", std::time(nullptr) - 9 * 3600)},  // too old
  };
  for (const Case& c : cases) {
    std::string saved = form_[c.field];
    form_[c.field] = c.value;
    Result r = run();
    SCOPED_TRACE(std::string(c.field) + "=" + c.value);
    expectRefusedNaming(r, "KVT7002", c.field);
    form_[c.field] = saved;
  }
}

TEST_F(PageProtocolTest, ForeignOriginIsRefused) {
  for (const auto& [name, value] :
       std::vector<std::pair<std::string, std::string>>{{"HTTP_ORIGIN", "http://evil.example"},
                                                         {"HTTP_ORIGIN", "null"},
                                                         {"HTTP_ORIGIN", "http://kvt.example:9090"},
                                                         {"HTTP_ORIGIN", "http://kvt.example:8080/x"},
                                                         {"HTTP_SEC_FETCH_SITE", "cross-site"}}) {
    env_[name] = value;
    SCOPED_TRACE(name + "=" + value);
    expectRefusedFromSite(run(), name == "HTTP_ORIGIN" ? value : "Sec-Fetch-Site: cross-site");
    env_.erase(name);
  }
  env_["HTTP_ORIGIN"] = "http://KVT.example:8080";
  env_["HTTP_SEC_FETCH_SITE"] = "same-origin";
  EXPECT_EQ(run().status, 0);
}

// A browser that sends no Origin still names the page the form came from; a foreign
// one is refused like a foreign Origin, and no Referer at all is accepted.
TEST_F(PageProtocolTest, ForeignRefererIsRefused) {
  const struct {
    const char* referer;
    bool accepted;
  } cases[] = {
      {"http://kvt.example:8080/tesquill/EN_US/x.htm", true},
      {"http://KVT.example:8080", true},
      {"http://kvt.example:8080?a=1", true},
      {"http://evil.example/tesquill/", false},
      {"http://evil.example/http://kvt.example:8080/", false},
      {"http://kvt.example:9090/tesquill/", false},
      {"http://kvt.example:8080@evil.example/", false},
      {"http://user@kvt.example:8080/", false},
      {"ftp://kvt.example:8080/", false},
      {"kvt.example:8080/tesquill/", false},
      {"about:blank", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.referer);
    env_["HTTP_REFERER"] = c.referer;
    if (c.accepted) {
      EXPECT_EQ(run().status, 0);
    } else {
      expectRefusedFromSite(run(), c.referer);
    }
  }
  env_.erase("HTTP_REFERER");
  EXPECT_EQ(run().status, 0);
  // A same-site Origin does not cover a foreign Referer.
  env_["HTTP_ORIGIN"] = "http://kvt.example:8080";
  env_["HTTP_REFERER"] = "http://evil.example/";
  expectRefusedFromSite(run(), "http://evil.example/");
}

TEST_F(PageProtocolTest, UserAndMembershipChecks) {
  // The web server's user differs from the hidden user: the page names the signed-on
  // account and the one its form named.
  env_["REMOTE_USER"] = "carol";
  form_["KVT_TAG_KEY"] = key("carol", std::time(nullptr));
  const Result other = run();
  expectRefused(other, "KVT7070");
  EXPECT_THAT(other.output, HasSubstr("The account carol sent a form made out for the account ")) << other.output;
  struct Case {
    const char* user;
    const char* adminFlag;
    const char* refusal;
  } cases[] = {
      // mallory is in neither group, whichever mode the form claims: told so.
      {"mallory", "NO", "KVT7069"},
      {"mallory", "YES", "KVT7069"},
      // bob claims administrator mode.
      {"bob", "YES", "KVT7020"},
      // alice, an administrator outside the user group, in user mode.
      {"alice", "NO", "KVT7005"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.user) + " " + c.adminFlag);
    env_["REMOTE_USER"] = c.user;
    form_["KVT_TAG_KVTUSER"] = form_["KVT_TAG_USER"] = c.user;
    form_["KVT_TAG_KEY"] = key(c.user, std::time(nullptr));
    form_["KVT_TAG_KVTADMIN"] = c.adminFlag;
    const Result r = run();
    expectRefused(r, c.refusal);
    if (std::string(c.refusal) == "KVT7069") {
      EXPECT_THAT(r.output, HasSubstr("The account mallory is not a member")) << r.output;
    }
  }
}

TEST_F(PageProtocolTest, NonAdministratorReachesOnlyWhatIsTheirs) {
  struct Case {
    const char* scope;
    const char* field;
    const char* object;
    int writes;
    const char* refusal;  // nullptr: allowed
  } cases[] = {
      {"USER", "KVT_TAG_USER", "bob", 1, nullptr},
      {"USER", "KVT_TAG_USER", "carol", 0, "KVT7020"},
      {"GROUP", "KVT_TAG_GROUP", "bob", 0, nullptr},
      {"GROUP", "KVT_TAG_GROUP", "bob", 1, "KVT7020"},
      {"GROUP", "KVT_TAG_GROUP", "kvtuser", 0, "KVT7020"},
      {"SYSTEM", "KVT_TAG_USER", "", 0, nullptr},
      {"SYSTEM", "KVT_TAG_USER", "", 1, "KVT7020"},
      {"GENERAL", "KVT_TAG_USER", "", 1, "KVT7020"},
      {"TERM", "KVT_TAG_TERM", "term1", 0, nullptr},
      {"TERM", "KVT_TAG_TERM", "term1", 1, "KVT7020"},
      {"TERM", "KVT_TAG_TERM", "ab:cd", 0, "KVT7002"},  // colons not removed
  };
  for (const Case& c : cases) {
    form_.erase("KVT_TAG_USER");
    form_["KVT_TAG_SCOPE"] = c.scope;
    if (*c.object) form_[c.field] = c.object;
    SCOPED_TRACE(std::string(c.scope) + " " + c.object + (c.writes ? " write" : " read"));
    Result r = run(c.writes);
    if (c.refusal == nullptr) {
      EXPECT_EQ(r.status, 0) << r.output;
    } else {
      expectRefused(r, c.refusal);
    }
    form_.erase(c.field);
  }
}

TEST_F(PageProtocolTest, AdministratorMayEditAnyObject) {
  env_["REMOTE_USER"] = "alice";
  form_["KVT_TAG_KVTUSER"] = "alice";
  form_["KVT_TAG_KVTADMIN"] = "YES";
  form_["KVT_TAG_KEY"] = key("alice", std::time(nullptr));
  form_["KVT_TAG_USER"] = "carol";
  EXPECT_EQ(run(1).status, 0);
  form_.erase("KVT_TAG_USER");
  form_["KVT_TAG_SCOPE"] = "GROUP";
  form_["KVT_TAG_GROUP"] = "kvtuser";
  EXPECT_EQ(run(1).status, 0);
}

// The address a page carries is an IP address and nothing else: markup, tags and
// NUL bytes in it are refused, and never reach the page.
TEST_F(PageProtocolTest, PostedMarkupInTheAddressIsRefusedAndNeverShown) {
  for (const std::string& posted : {std::string("\"><script>x</script>\"KVT_SUB_SERVER\""),
                                    std::string("1\0" "2", 3), std::string("10.0.0.9\0x", 10)}) {
    form_["KVT_TAG_KVTIPADDR"] = posted;
    Result r = run();
    expectRefusedNaming(r, "KVT7002", "KVT_TAG_KVTIPADDR");
    EXPECT_THAT(r.output, Not(HasSubstr("<script>")));
    EXPECT_THAT(r.output, HasSubstr("</HTML>"));
  }
}

TEST_F(PageProtocolTest, ServerReferenceIsBuiltFromTheValidatedHost) {
  env_["HTTP_HOST"] = "evil\"><x";
  env_["SERVER_NAME"] = "srv.local";
  env_["SERVER_PORT"] = "80";
  Result r = run();
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_THAT(r.output, HasSubstr("<BASE HREF=http://srv.local/tesquill/EN_US/>"));
  EXPECT_THAT(r.output, Not(HasSubstr("evil")));
  // A request that came over TLS keeps its scheme in the base reference.
  env_["HTTPS"] = "on";
  r = run();
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_THAT(r.output, HasSubstr("<BASE HREF=https://srv.local/tesquill/EN_US/>"));
  env_.erase("HTTPS");
  env_["SERVER_NAME"] = "bad host";
  expectRefused(run(), "KVT7002");
}

TEST_F(PageProtocolTest, GetRequestAndMissingTemplates) {
  env_["REQUEST_METHOD"] = "GET";
  Result r = run();
  // A request without the form: a bad request, with its page.
  expectRefused(r, "KVT7002");
  env_["REQUEST_METHOD"] = "POST";
  // Without the page template: "KVT7001" with the file error as diagnostic,
  // shown through "/error2.htm".
  unlink((root_ + "/" + kNlv + "/page.htm").c_str());
  r = run();
  EXPECT_EQ(r.status, 255);
  EXPECT_THAT(r.output, HasSubstr("[KVT7001]"));
  // Without the error template either: the minimal page, header once, answered as
  // the server's failure, the file system's refusal named by its reason (no internal
  // program error).
  unlink((root_ + "/" + kNlv + "/error2.htm").c_str());
  r = run();
  EXPECT_EQ(r.status, 255);
  EXPECT_THAT(r.output, StartsWith(std::string("Status: 500 Internal Server Error\n") + kHeader + "<HTML>"));
  EXPECT_THAT(r.output, HasSubstr("KVT7091"));
  EXPECT_EQ(r.output.find("KVT7501"), std::string::npos);
  EXPECT_THAT(r.output, HasSubstr("KVT7001"));
  EXPECT_EQ(r.output.find(kHeader, r.output.find(kHeader) + 1), std::string::npos);
}

TEST_F(PageProtocolTest, ErrorRecordBecomesTheErrorPage) {
  Result r = run(kEnvironmentError);
  EXPECT_EQ(r.status, 255);
  EXPECT_THAT(r.output, HasSubstr("[KVT7501]"));
}

TEST_F(PageProtocolTest, JavaClientGetsTwoPlainLines) {
  form_["KVT_TAG_CLIENT"] = "BRINDLE_GET_INFO";
  form_.erase("KVT_TAG_SCOPE");
  Result r = run();
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.output, std::string(kHeader) + "BRINDLE_GET_INFO\nKVT7002\n");
}

// ---------------------------------------------------------------------------
// Operations that need no child process.

class BarePage : public TLMgrCGI {
 public:
  void setHtmlTemplate() override {}
  void processFormInput() override {}
  void renderHtml() override {}
  void buildHiddenVariables() override {}
};

TEST(TLMgrCGI, ProcessReplText) {
  BarePage page;
  struct Case {
    const char* in;
    int flag;
    const char* out;
  } cases[] = {{" a\"b ", 1, "a&quot;b"},   {"\"x\"y\"", 0, "\"x&quot;y\""},
               {"\"\"", 0, "\"\""},         {"\"", 0, "\""},
               {"", 0, ""},                 {"\"\"", 1, "&quot;&quot;"}};
  for (const Case& c : cases) {
    KVTString text(c.in);
    page.processReplText(text, c.flag);
    EXPECT_EQ(std::string(static_cast<const char*>(text)), c.out) << c.in;
  }
}

TEST(TLMgrCGI, RemoveLineFeeds) {
  BarePage page;
  KVTString text("\n\n\n");
  page.removeLineFeeds(text);
  EXPECT_EQ(text.length(), 0u);
  KVTString mixed("a\r\nb\n");
  page.removeLineFeeds(mixed);
  EXPECT_EQ(std::string(static_cast<const char*>(mixed)), "a\rb");
}

TEST(TLMgrCGI, HiddenElementsAreEscapedInOrder) {
  BarePage page;
  page.scope = kScopeGeneral;
  page.updateObject = "GENERAL";
  page.appendScopeType();
  page.appendUpdateObject();
  page.scope = kScopeNone;
  page.appendScopeType();
  page.scope = kScopeUser;
  page.updateObject = " a\"b ";
  page.appendUpdateObject();
  page.kvtUser = "x\"y";
  page.appendKvtUser();
  EXPECT_EQ(std::string(static_cast<const char*>(page.hiddenVars)),
            "<INPUT TYPE=\"HIDDEN\" NAME=\"KVT_TAG_SCOPE\" VALUE=\"GENERAL\">\n"
            "<INPUT TYPE=\"HIDDEN\" NAME=\"\" VALUE=\"GENERAL\">\n"
            "<INPUT TYPE=\"HIDDEN\" NAME=\"KVT_TAG_SCOPE\" VALUE=\"\">\n"
            "<INPUT TYPE=\"HIDDEN\" NAME=\"KVT_TAG_USER\" VALUE=\"a&quot;b\">\n"
            "<INPUT TYPE=\"HIDDEN\" NAME=\"KVT_TAG_KVTUSER\" VALUE=\"x&quot;y\">\n");
}

TEST(TLMgrCGI, WholeTextTagsBothFormsAndResumeBehindValues) {
  BarePage page;
  page.htmlText = "\"KVT_SUB_A\"<!--\"KVT_SUB_A\"-->-\"KVT_SUB_B\" \"KVT_SUB_STOP\" \"KVT_SUB_A\"";
  page.substituteWholeText([](const KVTString& name, KVTString& value) {
    if (name == "KVT_SUB_A") value = "\"KVT_SUB_A\"";  // a value holding a tag
    else if (name == "KVT_SUB_B") value = "b";
    else return 0;
    return 1;
  });
  EXPECT_EQ(std::string(static_cast<const char*>(page.htmlText)),
            "\"KVT_SUB_A\"\"KVT_SUB_A\"-b \"KVT_SUB_STOP\" \"KVT_SUB_A\"");
  // A tag at the very start with a "-" two bytes before its name cannot reach
  // before position 1.
  page.htmlText = "-\"KVT_SUB_A\"";
  EXPECT_EQ(std::string(static_cast<const char*>(page.getVariable(2))), "KVT_SUB_A");
  page.replaceVariable(KVTString("v"), 3);
  EXPECT_EQ(std::string(static_cast<const char*>(page.htmlText)), "-v");
}

TEST(TLMgrCGI, StreamingBoundsOfBothForms) {
  BarePage page;
  KVTString text("<!--\"KVT_SUB_A\"--> -\"KVT_SUB_B\"");
  page.buffer.init(text, 10, nullptr);
  int pos = static_cast<int>(page.buffer.indexOf(page.tagPrefix));
  int end = 0;
  delete[] page.getVariable(pos, end);
  int start = 0;
  page.getVariableBounds(pos, start, end);
  EXPECT_EQ(start, 1);
  EXPECT_EQ(end, 19);  // one past "-->"
  pos = static_cast<int>(page.buffer.indexOf(page.tagPrefix, 19));
  delete[] page.getVariable(pos, end);
  page.getVariableBounds(pos, start, end);
  EXPECT_EQ(start, 21);  // "-" without "<" before it: bare
  EXPECT_EQ(end, 32);
}

// Over a text measured once, the bounds are those of the text's own searches.
TEST(TLMgrCGI, MeasuredTagBoundsAreThePlainOnes) {
  const char* const texts[] = {
      "<!--\"KVT_SUB_A\"--> -\"KVT_SUB_B\"",
      "\"KVT_SUB_A\"-x>y \"KVT_SUB_B",   // up to the next ">"; no closing quote
      "-\"KVT_SUB_A\"-",                   // a "-" with no ">" behind it
      "ab<!--\"KVT_SUB_A",
  };
  BarePage page;
  for (const char* t : texts) {
    const KVTString text(t);
    const std::string_view measured = searchable(text);
    for (unsigned namePos = 0; namePos <= text.length() + 2; ++namePos) {
      unsigned start = 0, end = 0, mStart = 0, mEnd = 0;
      bool comment = false, mComment = false;
      const bool found = TLMgrCGI::tagBounds(text, page.quote, namePos, start, end, &comment);
      ASSERT_EQ(TLMgrCGI::tagBounds(text, measured, page.quote, namePos, mStart, mEnd, &mComment), found)
          << t << " at " << namePos;
      if (!found) continue;
      EXPECT_EQ(mStart, start) << t << " at " << namePos;
      EXPECT_EQ(mEnd, end) << t << " at " << namePos;
      EXPECT_EQ(mComment, comment) << t << " at " << namePos;
    }
  }
}

// A name read into a kept string is the one getVariable hands out, in the template
// and in a repeat block, up to a NUL byte inside it as the new[] text reads.
TEST(TLMgrCGI, NamesReadInPlaceMatchTheNewTexts) {
  BarePage page;
  static const char kRaw[] = "x\"KVT_SUB_A\" \"KVT_SUB_B\0C\" \"";
  const std::string raw(kRaw, sizeof kRaw - 1);
  const KVTString text(raw.data(), static_cast<unsigned>(raw.size()));
  page.buffer.init(text, 100, nullptr);
  KVTString name("a longer name than any of the text's");
  for (bool inBlock : {false, true}) {
    if (inBlock) page.buffer.repInit(static_cast<int>(text.length()) + 1);
    for (int pos = 0; pos <= static_cast<int>(text.length()) + 1; ++pos) {
      int start = pos, end = 0, inStart = pos, inEnd = 0;
      char* made = inBlock ? page.getRepVariable(start, end) : page.getVariable(start, end);
      if (inBlock) {
        page.readRepVariable(inStart, inEnd, name);
      } else {
        page.readVariable(inStart, inEnd, name);
      }
      EXPECT_EQ(std::string(static_cast<const char*>(name), name.length()), std::string(made))
          << pos << (inBlock ? " in the block" : "");
      EXPECT_EQ(inStart, start);
      EXPECT_EQ(inEnd, end);
      delete[] made;
    }
  }
}

TEST(TLMgrCGI, HeaderOncePerProcess) {
  std::fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    char path[] = "/tmp/kvt_header_XXXXXX";
    int fd = mkstemp(path);
    dup2(fd, 1);
    htmlHeaderSent = 0;
    BarePage page;
    page.writeContentType();
    page.writeContentType();
    // Held until the body starts, then sent once.
    page.writeString(KVTString("x"));
    page.writeContentType();
    std::fflush(stdout);
    struct stat st {};
    fstat(1, &st);
    unlink(path);
    _exit(st.st_size == 42 ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace

// Every page states the character set it goes out in: the browser's code page of
// the locale (the ISO stand-in for some locales when the browser is not on
// Windows), on the page itself and on the error page.
TEST_F(PageProtocolTest, PagesStateTheCharacterSetTheyAreSentIn) {
  writeTemplate("page.htm", "<HTML><HEAD><META CHARSET=\"KVT_SUB_CHARSET\"></HEAD>x</HTML>");
  writeTemplate("error1.htm", "<HTML><HEAD><META CHARSET=\"KVT_SUB_CHARSET\"></HEAD>"
                              "[\"KVT_SUB_ESCAPE_ID\"]</HTML>");
  struct Case {
    const char* locale;
    const char* agent;
    const char* charset;
  } cases[] = {{"EN_US", "Mozilla/5.0 (X11; Linux x86_64)", "WINDOWS-1252"},
               {"RU_RU", "Mozilla/5.0 (X11; Linux x86_64)", "ISO-8859-5"},
               {"RU_RU", "Mozilla/5.0 (Windows NT 10.0)", "WINDOWS-1251"},
               {"JA_JP", "Mozilla/5.0 (X11; Linux x86_64)", "SHIFT_JIS"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale + std::string(" ") + c.agent);
    form_["KVT_TAG_LOCALE"] = c.locale;
    env_["HTTP_USER_AGENT"] = c.agent;
    const std::string meta = std::string("<META CHARSET=\"") + c.charset + "\">";
    Result page = run();
    EXPECT_EQ(page.output, std::string(kHeader) + "<HTML><HEAD>" + meta + "</HEAD>x</HTML>");
    form_["KVT_TAG_SCOPE"] = "nonsense";
    Result refused = run();
    form_["KVT_TAG_SCOPE"] = "USER";
    EXPECT_THAT(refused.output, HasSubstr("<HTML><HEAD>" + meta + "</HEAD>[KVT7002]"));
  }
}

// A form's fingerprint tells every change of the files it was shown from (a file
// made, emptied, changed, removed) and nothing else; a FIFO at a file's name is read
// as no file, at once.
TEST(FilesFingerprintTest, TellsEveryChangeAndWaitsOnNothing) {
  kvt::test::TempDir dir{"kvt_fingerprint_"};
  const std::string a = dir.path() + "/a.kvt", b = dir.path() + "/b.kvt";
  const std::vector<KVTString> files{KVTString(a.c_str()), KVTString(b.c_str())};
  auto print = [&] { return std::string(static_cast<const char*>(TLMgrCGI::filesFingerprint(files))); };
  auto put = [](const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; };
  std::vector<std::string> seen{print()};  // both absent
  put(a, "");
  seen.push_back(print());
  put(a, "x");
  seen.push_back(print());
  put(b, "x");
  seen.push_back(print());
  put(a, "");
  put(b, "x");
  seen.push_back(print());
  EXPECT_EQ(print(), seen.back()) << "the same bytes, the same print";
  unlink(b.c_str());
  ASSERT_EQ(0, mkfifo(b.c_str(), 0600));
  seen.push_back(print());
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(64u, seen[i].size());
    for (std::size_t j = 0; j < i; ++j) EXPECT_NE(seen[i], seen[j]) << i << " " << j;
  }
}

// The rule of each kind of field, as every page's save applies it: a table of what each
// kind takes and refuses, and why.
TEST(FieldKinds, EachKindTakesItsValues) {
  using Kind = TLMgrCGI::StoredAs;
  using Why = TLMgrCGI::RefusedWhy;
  const struct {
    Kind kind;
    std::string value;
    bool refused;
    Why why;
  } cases[] = {
      {Kind::kText, "two words, any text", false, Why::kControl},
      {Kind::kText, "tab\there", true, Why::kControl},
      {Kind::kText, std::string("nul\0", 4), true, Why::kControl},
      {Kind::kText, "del\x7F", true, Why::kControl},
      {Kind::kText, "C1 typed as &#133;", true, Why::kControl},
      {Kind::kText, "a character &#321; as its reference", false, Why::kControl},
      {Kind::kLines, "a=b\r\nc=d", false, Why::kControl},
      {Kind::kLines, "a=b\tc", true, Why::kControl},
      {Kind::kWord, "  fr_CH  ", false, Why::kControl},
      {Kind::kWord, "", false, Why::kControl},
      {Kind::kWord, "fr ch", true, Why::kBlank},
      {Kind::kWord, "fr\rch", true, Why::kControl},
      {Kind::kName, "usbhid", false, Why::kControl},
      {Kind::kName, "../../etc/x", true, Why::kName},
      {Kind::kName, "a\\b", true, Why::kName},
      {Kind::kName, "usb hid", true, Why::kBlank},
      {Kind::kVariableName, "MY_VAR2", false, Why::kControl},
      {Kind::kVariableName, "MY VAR", true, Why::kVariableName},
      {Kind::kVariableName, "2VAR", true, Why::kVariableName},
      {Kind::kVariableName, "MY-VAR", true, Why::kVariableName},
      {Kind::kLocaleName, "EN_US", false, Why::kControl},
      {Kind::kLocaleName, "de_CH.UTF-8", false, Why::kControl},
      {Kind::kLocaleName, "sr_RS@latin", false, Why::kControl},
      {Kind::kLocaleName, "<b>x</b>", true, Why::kLocaleName},
      {Kind::kLocaleName, "_EN", true, Why::kLocaleName},
      {Kind::kLocaleName, "EN/US", true, Why::kLocaleName},
      {Kind::kLocaleName, "\xC5\x81\xC3\xB3" "d", true, Why::kLocaleName},
      {Kind::kPath, "/tesvane/prodbase/SysDef/tiles.xbm", false, Why::kControl},
      {Kind::kPath, "pictures/..hidden.xbm", false, Why::kControl},
      {Kind::kPath, "../../etc/passwd", true, Why::kPath},
      {Kind::kPath, "C:\\..\\x", true, Why::kPath},
      {Kind::kPath, "my picture.xbm", true, Why::kBlank},
      {Kind::kNumber, "-3", false, Why::kControl},
      {Kind::kNumber, " 75 ", false, Why::kControl},
      {Kind::kNumber, "7O", true, Why::kNumber},
      {Kind::kNumber, "1234567890", true, Why::kNumber},
      {Kind::kNumber, "-", true, Why::kNumber},
      // A choice is taken from its list only: the kind alone refuses every value.
      {Kind::kChoice, "true", true, Why::kChoice},
      {Kind::kChoice, "", true, Why::kChoice},
      {Kind::kChoice, "tr\nue", true, Why::kControl},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    SCOPED_TRACE(c.value);
    Why why = Why::kRowKey;
    const bool refused =
        TLMgrCGI::breaksKind(KVTString(c.value.data(), static_cast<unsigned>(c.value.size())), c.kind, why);
    EXPECT_EQ(refused, c.refused);
    if (c.refused) {
      EXPECT_EQ(static_cast<int>(why), static_cast<int>(c.why));
    }
  }
}
