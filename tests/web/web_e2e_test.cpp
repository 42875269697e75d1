// End-to-end: the installed programs behind lighttpd, signed on with the fake
// accounts of tests/fixtures/accounts (alice administrator, bob user, mallory neither).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <regex>

#include "tests/web/web_server.h"

namespace kvt_web_test {
namespace {

using Form = std::vector<std::pair<std::string, std::string>>;

const char kMain[] = "/tesquill/cgi-bin/kvtcgain.exe";
const char kScope[] = "/tesquill/cgi-bin/kvtcgcsp.exe";
const char kList[] = "/tesquill/cgi-bin/kvtcgcls.exe";

struct Account {
  const char* name;
  const char* password;
};
const Account kAlice{"alice", "alice-secret-1"};
const Account kBob{"bob", "bob-secret-2"};
const Account kMallory{"mallory", "mallory-secret-4"};

class WebTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("KVT_WEB_ROOT") == nullptr) GTEST_SKIP() << "needs the web_install fixture";
    ASSERT_TRUE(server_.started()) << server_.errorLog();
  }
  void TearDown() override {
    if (!server_.started()) return;
    // No program may have reported a sanitizer finding on its standard error.
    std::string log = server_.errorLog();
    if (HasFailure()) std::cerr << "web server log:\n" << log;
    EXPECT_EQ(log.find("Sanitizer"), std::string::npos) << log;
    EXPECT_EQ(log.find("runtime error"), std::string::npos) << log;
  }

  std::string site() const { return "http://127.0.0.1:" + std::to_string(server_.port()); }

  // The answer to an account in neither product group: what is wrong and who can mend
  // it, and no button that would only bring the same answer again.
  static void expectOutsiderPage(const Response& r) {
    EXPECT_NE(r.body.find("KVT7069"), std::string::npos) << r.body;
    EXPECT_NE(r.body.find("The account mallory is not a member of the Corvel Tessel Manager&#39;s groups"),
              std::string::npos) << r.body;
    EXPECT_NE(r.body.find("kvtadmin (administrators) and kvtuser (users)"), std::string::npos) << r.body;
    EXPECT_NE(r.body.find("An administrator of this server can add the account to one of the groups"),
              std::string::npos) << r.body;
    EXPECT_NE(r.body.find("usermod --append --groups kvtuser mallory"), std::string::npos) << r.body;
    EXPECT_EQ(r.body.find("<button"), std::string::npos) << r.body;
    EXPECT_EQ(r.body.find("<form"), std::string::npos) << r.body;
    EXPECT_EQ(hiddenValue(r.body, "KVT_TAG_KEY"), "<none>");
    EXPECT_NE(r.body.find("<a href=\"../admin.htm\">Start page</a>"), std::string::npos) << r.body;
  }

  // The records the event log of the pages gained since `from` (a size of its file).
  std::vector<std::string> recordsSince(size_t from) const {
    std::ifstream in(server_.pagesEventLog(), std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> lines;
    std::istringstream text(all.substr(std::min(from, all.size())));
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
  }
  size_t eventLogSize() const {
    std::error_code ec;
    const auto size = std::filesystem::file_size(server_.pagesEventLog(), ec);
    return ec ? 0 : static_cast<size_t>(size);
  }

  // The main menu of a fresh sign-on.
  Response signOn(const Account& a, const std::vector<std::string>& headers = {}) {
    return server_.post(kMain, {{"KVT_USERID", "anything"}}, a.name, a.password, headers);
  }

  // The hidden fields of a page's first form, as a form to post again.
  static Form fieldsOf(const Response& r) {
    Form all = hiddenFields(r.body);
    Form first;
    for (auto& f : all) {
      bool again = false;
      for (auto& g : first) again = again || g.first == f.first;
      if (again) break;
      if (f.first.rfind("KVT_TAG_", 0) == 0) first.push_back(f);
    }
    return first;
  }

  WebServer server_;
};

// ---------------------------------------------------------------------------
// Redirect and static pages

TEST_F(WebTest, RedirectSendsTheBrowserToTheStaticStartPages) {
  struct Case {
    std::string query;
    std::string target;
  } cases[] = {{"", "/tesquill/admin.htm"},
               {"?NOJS", "/tesquill/EN_US/nojs.htm"},
               {"?nojs", "/tesquill/kvtgr.htm"},
               {"?other", "/tesquill/kvtgr.htm"}};
  for (const Case& c : cases) {
    Response r = server_.get(kMain + c.query, kAlice.name, kAlice.password);
    EXPECT_EQ(r.status, 302) << c.query;
    EXPECT_EQ(r.headers["location"], site() + c.target) << c.query;
    Response page = server_.get(c.target);
    EXPECT_EQ(page.status, 200) << c.target;
    EXPECT_NE(page.body.find("Tessel Manager"), std::string::npos) << c.target;
  }
}

TEST_F(WebTest, RedirectBytesAsTheProgramWritesThem) {
  std::string program = server_.tessel() + "/davirizu/cgi-bin/kvtcgain.exe";
  std::vector<std::string> env = {
      "KVT_REGISTRY=" + server_.root() + "/etc/kvt_registry.ini", "REQUEST_METHOD=GET",
      "QUERY_STRING=", "HTTP_HOST=kvt.example:8080", "SERVER_NAME=kvt.example",
      "SERVER_PORT=8080", "REMOTE_USER=alice"};
  int rc = -1;
  std::string out = runProgram({program}, env, "", rc);
  EXPECT_EQ(out, "LOCATION:http://kvt.example:8080/tesquill/admin.htm\n\n");
  EXPECT_EQ(rc, 0);

  // Over TLS the answer keeps the scheme; a malformed host is never echoed.
  env.push_back("HTTPS=on");
  out = runProgram({program}, env, "", rc);
  EXPECT_EQ(out, "LOCATION:https://kvt.example:8080/tesquill/admin.htm\n\n");
  env.pop_back();
  env[3] = "HTTP_HOST=evil.example/<script>";
  out = runProgram({program}, env, "", rc);
  EXPECT_EQ(out, "LOCATION:http://kvt.example:8080/tesquill/admin.htm\n\n");
}

TEST_F(WebTest, ProgramsNeedASignOnAndNothingElseInCgiBinIsServed) {
  EXPECT_EQ(server_.get(kMain).status, 401);
  EXPECT_EQ(server_.get(kMain, kAlice.name, "wrong").status, 401);
  EXPECT_EQ(server_.post(kMain, {{"KVT_USERID", "x"}}, "nobody", "x").status, 401);

  // Any other file beside the programs (a dump an earlier release put there) stays
  // private, as do the programs' bytes.
  std::string dump = "probe" + std::to_string(getpid()) + ".dmp";
  std::string path = server_.tessel() + "/davirizu/cgi-bin/" + dump;
  std::ofstream(path) << "trace data";
  for (const char* way : {"/tesquill/cgi-bin/", "/tesquill/./cgi-bin/",
                          "/tesquill//cgi-bin/", "/tesquill/image/../cgi-bin/"}) {
    Response r = server_.get(std::string(way) + dump, kAlice.name, kAlice.password);
    EXPECT_EQ(r.status, 403) << way;
    EXPECT_EQ(r.body.find("trace data"), std::string::npos) << way;
  }
  std::filesystem::remove(path);
  EXPECT_EQ(server_.get("/tesquill/cgi-bin/kvtcgain.exe/x", kAlice.name, kAlice.password).status,
            403);
  // Outside /tesquill/ there is nothing, and the tree's own files are not reachable.
  EXPECT_EQ(server_.get("/tesquill/../etc/kvt_tagkey").status / 100, 4);
  EXPECT_EQ(server_.get("/tesquill/image/GB5250.GIF").headers["content-type"], "image/gif");
}

// The web server's own refusals are pages of ours: styled, titled, with the way
// to the start page; and the site has an icon.
TEST_F(WebTest, WebServerRefusalsArePagesWithAWayBack) {
  struct Case {
    const char* path;
    bool signedOn;
    int status;
    const char* title;
  } cases[] = {{kMain, false, 401, "Sign-on needed"},
               {"/tesquill/cgi-bin/traceOn", true, 403, "Not allowed"},
               {"/tesquill/nothing-here.htm", false, 404, "Page not found"},
               {"/elsewhere", false, 404, "Page not found"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Response r = c.signedOn ? server_.get(c.path, kAlice.name, kAlice.password)
                            : server_.get(c.path);
    EXPECT_EQ(r.status, c.status);
    // Sent as a page (with "nosniff", a browser would show anything else as text).
    EXPECT_EQ(r.headers["content-type"], "text/html; charset=utf-8");
    EXPECT_NE(r.body.find("<meta charset=\"utf-8\">"), std::string::npos) << r.body;
    EXPECT_NE(r.body.find(std::string("<title>Tessel Manager - ") + c.title + "</title>"),
              std::string::npos)
        << r.body;
    EXPECT_NE(r.body.find("<link rel=\"stylesheet\" href=\"/tesquill/kvt.css\">"),
              std::string::npos);
    EXPECT_NE(r.body.find("<a href=\"/tesquill/admin.htm\">"), std::string::npos);
  }
  EXPECT_EQ(server_.get(kMain).headers["www-authenticate"], "Basic realm=\"Tessel Manager\", charset=\"UTF-8\"");
  Response icon = server_.get("/favicon.ico");
  EXPECT_EQ(icon.status, 200);
  EXPECT_EQ(icon.headers["content-type"], "image/gif");
}

// ---------------------------------------------------------------------------
// Start page and sign-on

TEST_F(WebTest, StartPageCarriesTheSystemValues) {
  Response r = server_.post(kMain, {}, kBob.name, kBob.password);
  ASSERT_EQ(r.status, 200);
  EXPECT_NE(r.body.find("<title>Tessel Manager - Start</title>"), std::string::npos);
  Form expected = {{"KVT_TAG_SERVER", "127.0.0.1"},
                   {"KVT_TAG_NLV", "tessel/davirizu/Tmpls/EN_US"},
                   {"KVT_TAG_LOCALE", hiddenValue(r.body, "KVT_TAG_LOCALE")},
                   {"KVT_TAG_PROD", hiddenValue(r.body, "KVT_TAG_PROD")},
                   {"KVT_TAG_SHOWLOGON", "NO"},
                   {"KVT_TAG_PLATFORM", "NT"},
                   {"KVT_TAG_PREFIX", "*"}};
  EXPECT_EQ(fieldsOf(r), expected);
  EXPECT_NE(hiddenValue(r.body, "KVT_TAG_LOCALE").find("EN_US"), std::string::npos);
  EXPECT_EQ(hiddenValue(r.body, "KVT_TAG_KEY"), "<none>");
  EXPECT_NE(r.body.find("<BASE HREF=" + site() + "/tesquill/EN_US/>"), std::string::npos);
  EXPECT_EQ(r.body.find("0123456789"), std::string::npos);
  // The digits stand in a comment, so their blanks show nothing.
  EXPECT_NE(r.body.find("the ten digits:            -->"), std::string::npos);
  EXPECT_EQ(r.body.find("Session:"), std::string::npos);
}

TEST_F(WebTest, SignOnGivesEachAccountItsMenuOrARefusal) {
  struct Case {
    Account account;
    const char* admin;  // null: refused
  } cases[] = {{kAlice, "YES"}, {kBob, "NO"}, {kMallory, nullptr}};
  for (const Case& c : cases) {
    Response r = signOn(c.account, {"User-Agent: TestBrowser/1.0"});
    ASSERT_EQ(r.status, c.admin == nullptr ? 403 : 200) << c.account.name;
    if (c.admin == nullptr) {
      expectOutsiderPage(r);
      continue;
    }
    std::vector<std::string> names;
    for (auto& [n, v] : hiddenFields(r.body)) names.push_back(n);
    // Every form of the menu carries the same fields; the first set, in order.
    std::vector<std::string> first(names.begin(), names.begin() + std::min<size_t>(12, names.size()));
    EXPECT_EQ(first, (std::vector<std::string>{
                         "KVT_TAG_PROD", "KVT_TAG_KVTUSER", "KVT_TAG_KVTIPADDR",
                         "KVT_TAG_KVTTERM", "KVT_TAG_KVTADMIN", "KVT_TAG_KEY", "KVT_TAG_NLV",
                         "KVT_TAG_LOCALE", "KVT_TAG_SERVER", "KVT_TAG_PREFIX", "KVT_TAG_PROFILE",
                         "KVT_TAG_SHOWBRINDLE"}))
        << c.account.name;
    EXPECT_EQ(hiddenValue(r.body, "KVT_TAG_KVTUSER"), c.account.name);
    EXPECT_EQ(hiddenValue(r.body, "KVT_TAG_KVTADMIN"), c.admin);
    EXPECT_EQ(hiddenValue(r.body, "KVT_TAG_KVTIPADDR"), "127.0.0.1");
    EXPECT_EQ(hiddenValue(r.body, "KVT_TAG_KVTTERM"), "NO");
    EXPECT_EQ(hiddenValue(r.body, "KVT_TAG_NLV"), "tessel/davirizu/Tmpls/EN_US");
    EXPECT_EQ(hiddenValue(r.body, "KVT_TAG_PROFILE"), "USER");
    // The installation ships the office-suite settings, so the office suite is offered.
    EXPECT_EQ(hiddenValue(r.body, "KVT_TAG_SHOWBRINDLE"), "YES");
    EXPECT_EQ(hiddenValue(r.body, "KVT_TAG_SERVER"),
              "<BASE HREF=" + site() + "/tesquill/EN_US/>");
    EXPECT_TRUE(std::regex_match(hiddenValue(r.body, "KVT_TAG_KEY"),
                                 std::regex("[1-9][0-9]*\\.[0-9a-f]{64}")));
    EXPECT_NE(r.body.find("<BASE HREF=" + site() + "/tesquill/EN_US/>"), std::string::npos);
    // The menu opens choice and list pages only: no form of it posts to a settings
    // page or a save program, and the lists are an administrator's.
    struct Target {
      const char* program;
      bool administrator;  // offered to an administrator
      bool user;           // offered to an ordinary user
    } targets[] = {{"kvtcgcsp", true, true},   {"kvtcgcls", true, false},
                   {"kvtcgain", false, false}, {"kvtcgtst", false, false},
                   {"kvtcgsst", false, false}, {"kvtcglst", false, false},
                   {"kvtcgjst", false, false}, {"kvtcgpst", false, false},
                   {"kvtcgfat", false, false}, {"kvtcgpgt", false, false}};
    const bool administrator = std::string(c.admin) == "YES";
    for (const Target& t : targets) {
      const bool offered = r.body.find(std::string("../cgi-bin/") + t.program + ".exe") !=
                           std::string::npos;
      EXPECT_EQ(offered, administrator ? t.administrator : t.user)
          << c.account.name << " " << t.program;
    }
  }
}

TEST_F(WebTest, TerminalBrowserIsRecognised) {
  Response r = signOn(kAlice, {"User-Agent: TLB NAV 4.0"});
  EXPECT_EQ(hiddenValue(r.body, "KVT_TAG_KVTTERM"), "YES");
  EXPECT_EQ(hiddenValue(r.body, "KVT_TAG_SHOWBRINDLE"), "NO");
}

// A cross-site POST is refused at the sign-on too: no key is issued to a page of
// another site (nor to a sandboxed one, whose origin is "null").
TEST_F(WebTest, SignOnFromAnotherSiteIsRefused) {
  struct Case {
    const char* what;
    std::vector<std::string> headers;
  } cases[] = {{"foreign origin", {"Origin: http://evil.example"}},
               {"opaque origin", {"Origin: null"}},
               {"cross-site fetch", {"Sec-Fetch-Site: cross-site"}}};
  for (const Case& c : cases) {
    Response r = signOn(kAlice, c.headers);
    EXPECT_EQ(r.status, 403) << c.what;
    EXPECT_NE(r.body.find("KVT7062"), std::string::npos) << c.what << "\n" << r.body;
    EXPECT_EQ(hiddenValue(r.body, "KVT_TAG_KEY"), "<none>") << c.what;
    EXPECT_EQ(r.body.find("Main menu</title>"), std::string::npos) << c.what;
  }
  // From the server's own pages the sign-on goes on.
  Response ok = signOn(kAlice, {"Origin: " + site(), "Sec-Fetch-Site: same-origin"});
  EXPECT_NE(ok.body.find("Main menu</title>"), std::string::npos) << ok.body;
}

// The web server refuses a body over the programs' own limit (1 MiB) at once,
// whether declared or sent, before any program runs, with the system's own page that
// says so and leads back.
TEST_F(WebTest, OversizedBodiesAreRefusedByTheWebServer) {
  Response declared = server_.postBody(kMain, "KVT_USERID=x", kAlice.name, kAlice.password,
                                       {"Content-Length: 4294967296"});
  EXPECT_EQ(declared.status, 413);
  Response sent = server_.postBody(kMain, "KVT_USERID=" + std::string(2 << 20, 'x'), kAlice.name,
                                   kAlice.password);
  EXPECT_EQ(sent.status, 413);
  for (const Response* r : {&declared, &sent}) {
    EXPECT_NE(r->body.find("Tessel Manager - Form too large"), std::string::npos) << r->body;
    EXPECT_NE(r->body.find("Nothing was saved."), std::string::npos) << r->body;
    EXPECT_NE(r->body.find("Back button"), std::string::npos) << r->body;
    EXPECT_NE(r->body.find("href=\"/tesquill/cgi-bin/kvtcgain.exe\""), std::string::npos) << r->body;
  }
  // A body within the limit still reaches the program.
  Response fits = server_.postBody(kMain, "KVT_USERID=" + std::string(512 << 10, 'x'),
                                   kAlice.name, kAlice.password);
  EXPECT_EQ(fits.status, 200);
}

// ---------------------------------------------------------------------------
// Return request and its refusals

TEST_F(WebTest, ReturnRequestRebuildsTheMenuFromTheHiddenFields) {
  Response menu = signOn(kAlice);
  Response back = server_.post(kMain, fieldsOf(menu), kAlice.name, kAlice.password);
  ASSERT_EQ(back.status, 200);
  EXPECT_NE(back.body.find("Main menu</title>"), std::string::npos) << back.body;
  EXPECT_EQ(hiddenValue(back.body, "KVT_TAG_KEY"), hiddenValue(menu.body, "KVT_TAG_KEY"));
  EXPECT_EQ(hiddenValue(back.body, "KVT_TAG_KVTADMIN"), "YES");
  // A return request writes neither the profile nor the office-suite flag.
  EXPECT_EQ(hiddenValue(back.body, "KVT_TAG_PROFILE"), "<none>");
  EXPECT_EQ(hiddenValue(back.body, "KVT_TAG_SHOWBRINDLE"), "<none>");
}

TEST_F(WebTest, ReturnRequestRefusals) {
  Response aliceMenu = signOn(kAlice);
  Response bobMenu = signOn(kBob);
  auto with = [](Form form, const std::string& name, const std::string& value) {
    for (auto& [n, v] : form)
      if (n == name) v = value;
    return form;
  };
  std::string key = hiddenValue(aliceMenu.body, "KVT_TAG_KEY");
  std::string forged = key.substr(0, key.size() - 1) + (key.back() == '0' ? "1" : "0");
  // Each refusal keeps its page, with the status that fits: a form these pages did not
  // serve is a bad request, a refusal of the account or of another site forbidden.
  struct Case {
    const char* what;
    Form form;
    Account account;
    std::vector<std::string> headers;
    const char* message;
    int status;
  } cases[] = {
      {"altered key", with(fieldsOf(aliceMenu), "KVT_TAG_KEY", forged), kAlice, {}, "KVT7002", 400},
      {"unsigned key", with(fieldsOf(aliceMenu), "KVT_TAG_KEY", "1700000000"), kAlice, {},
       "KVT7002", 400},
      {"another user's key", fieldsOf(aliceMenu), kBob, {}, "KVT7002", 400},
      {"foreign origin", fieldsOf(aliceMenu), kAlice, {"Origin: http://evil.example"},
       "The request came from another site (http://evil.example)", 403},
      {"cross-site fetch", fieldsOf(aliceMenu), kAlice, {"Sec-Fetch-Site: cross-site"},
       "The request came from another site (Sec-Fetch-Site: cross-site)", 403},
      // The signed-on account and the account the form named, not a false word about groups.
      {"user mismatch", with(fieldsOf(bobMenu), "KVT_TAG_KVTUSER", "alice"), kBob, {},
       "The account bob sent a form made out for the account alice", 403},
      {"administrator flag raised", with(fieldsOf(bobMenu), "KVT_TAG_KVTADMIN", "YES"), kBob, {},
       "KVT7020", 403},
      {"NUL in the address", with(fieldsOf(aliceMenu), "KVT_TAG_KVTIPADDR", std::string("1.2.3.4\0x", 9)),
       kAlice, {}, "KVT7002", 400},
      {"line break in the address", with(fieldsOf(aliceMenu), "KVT_TAG_KVTIPADDR", "1.2.3.4\nx"),
       kAlice, {}, "KVT7002", 400},
      {"not an address", with(fieldsOf(aliceMenu), "KVT_TAG_KVTIPADDR", "<b>"), kAlice, {},
       "KVT7002", 400},
      {"NUL in the user", with(fieldsOf(aliceMenu), "KVT_TAG_KVTUSER", std::string("alice\0x", 7)),
       kAlice, {}, "KVT7002", 400},
  };
  for (const Case& c : cases) {
    Response r = server_.post(kMain, c.form, c.account.name, c.account.password, c.headers);
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_NE(r.body.find(c.message), std::string::npos) << c.what << "\n" << r.body;
    EXPECT_EQ(r.body.find("Main menu</title>"), std::string::npos) << c.what;
    // Whatever was posted, every tag of the answer was filled in.
    EXPECT_EQ(r.body.find("\"KVT_SUB_HIDDEN\""), std::string::npos) << c.what << "\n" << r.body;
  }
  // An IPv6 address is an address.
  Response v6 = server_.post(kMain, with(fieldsOf(aliceMenu), "KVT_TAG_KVTIPADDR", "::1"),
                             kAlice.name, kAlice.password);
  EXPECT_NE(v6.body.find("Main menu</title>"), std::string::npos) << v6.body;
  // The same origin is welcome.
  Response ok = server_.post(kMain, fieldsOf(aliceMenu), kAlice.name, kAlice.password,
                             {"Origin: " + site()});
  EXPECT_NE(ok.body.find("Main menu</title>"), std::string::npos) << ok.body;
}

// Every refusal names, in its event-log record and on its page, the account the web
// server signed on and the client's address, beside the account the programs run as.
TEST_F(WebTest, RefusalRecordsNameTheSignedOnAccountAndTheClient) {
  Response aliceMenu = signOn(kAlice);
  Response bobMenu = signOn(kBob);
  auto with = [](Form form, const std::string& name, const std::string& value) {
    bool found = false;
    for (auto& [n, v] : form) {
      if (n == name) v = value;
      found = found || n == name;
    }
    if (!found) form.emplace_back(name, value);
    return form;
  };
  auto without = [](Form form, const std::string& name) {
    std::erase_if(form, [&](const auto& f) { return f.first == name; });
    return form;
  };
  auto scopeFormOf = [](const Response& menu) {
    Form form = fieldsOf(menu);
    form.resize(10);  // the fields every page carries
    form.emplace_back("KVT_TAG_CLIENT", "TL5250");
    return form;
  };
  const Form scopeForm = scopeFormOf(aliceMenu);
  const std::string key = hiddenValue(aliceMenu.body, "KVT_TAG_KEY");
  const std::string forged = key.substr(0, key.size() - 1) + (key.back() == '0' ? "1" : "0");
  struct Case {
    const char* what;
    const char* program;
    Form form;
    Account account;
    std::vector<std::string> headers;
    std::string insert;  // the record's first insert
    bool mainMenu;       // the page leads back to the main menu
    int status;          // 400 for a form not the pages' own, 403 for a refusal of rights
  } cases[] = {
      {"a missing key", kScope, without(scopeForm, "KVT_TAG_KEY"), kAlice, {}, "KVT_TAG_KEY", true, 400},
      {"a forged key", kScope, with(scopeForm, "KVT_TAG_KEY", forged), kAlice, {}, "KVT_TAG_KEY", true, 400},
      {"a tampered scope", kList, with(scopeForm, "KVT_TAG_SCOPE", "EVERYONE"), kAlice, {},
       "KVT_TAG_SCOPE", true, 400},
      {"a forged user", kMain, with(fieldsOf(bobMenu), "KVT_TAG_KVTUSER", "alice"), kBob, {}, "alice",
       false, 403},
      {"a raised administrator flag", kScope,
       with(scopeFormOf(bobMenu), "KVT_TAG_KVTADMIN", "YES"), kBob, {}, "bob", true, 403},
      {"another site", kScope, scopeForm, kAlice, {"Origin: http://evil.example"},
       "http://evil.example", true, 403},
      {"an outsider", kMain, {{"KVT_USERID", "x"}}, kMallory, {}, "mallory", false, 403},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t before = eventLogSize();
    Response r = server_.post(c.program, c.form, c.account.name, c.account.password, c.headers);
    EXPECT_EQ(r.status, c.status);
    const std::string requester = std::string(c.account.name) + " at 127.0.0.1 (program account ";
    EXPECT_NE(r.body.find(" by " + requester), std::string::npos) << r.body;
    // A refusal of the signed-on account itself offers no way round to it again.
    EXPECT_EQ(r.body.find(">Main menu</button>") != std::string::npos, c.mainMenu) << r.body;
    // The record's inserts: the refused field or name, the program, who asked, the pid.
    const std::string program = std::string(c.program).substr(std::string(c.program).rfind('/') + 1);
    bool named = false;
    for (const std::string& record : recordsSince(before))
      named = named || record.find("\t" + c.insert + "\t" + program + "\t" + requester) != std::string::npos;
    EXPECT_TRUE(named) << ::testing::PrintToString(recordsSince(before));
  }
}

// The signed-on account as the web server named it goes into the record as the event
// log writes every insert: control characters escaped, one record a line.
TEST_F(WebTest, RefusalRecordsEscapeTheAccountTheServerNamed) {
  const std::string program = server_.tessel() + "/davirizu/cgi-bin/kvtcgcsp.exe";
  Form form = fieldsOf(signOn(kAlice));
  form.resize(10);
  std::erase_if(form, [](const auto& f) { return f.first == "KVT_TAG_KEY"; });
  form.emplace_back("KVT_TAG_CLIENT", "TL5250");
  std::string body;
  for (auto& [n, v] : form) {
    body += (body.empty() ? "" : "&") + n + "=";
    for (unsigned char ch : v) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", ch);
      body += std::isalnum(ch) ? std::string(1, static_cast<char>(ch)) : std::string(hex);
    }
  }
  const std::string account = "eve\x1b[2J\t<b>\xc2\x85x\nend";
  std::vector<std::string> env = {
      "KVT_REGISTRY=" + server_.root() + "/etc/kvt_registry.ini",
      "KVT_TAGKEY_FILE=" + server_.root() + "/etc/kvt_tagkey",
      "REQUEST_METHOD=POST", "CONTENT_TYPE=application/x-www-form-urlencoded",
      "CONTENT_LENGTH=" + std::to_string(body.size()), "HTTP_HOST=127.0.0.1",
      "SERVER_NAME=127.0.0.1", "SERVER_PORT=80", "AUTH_TYPE=Basic",
      "REMOTE_USER=" + account, "REMOTE_ADDR=2001:db8::7"};
  const size_t before = eventLogSize();
  int rc = 0;
  const std::string page = runProgram({program}, env, body, rc);
  EXPECT_NE(page.find("KVT7002"), std::string::npos) << page;
  // The page escapes it for HTML.
  EXPECT_NE(page.find("by eve\x1b[2J\t&lt;b&gt;"), std::string::npos) << page;
  EXPECT_EQ(page.find("<b>"), std::string::npos) << page;
  const std::string escaped = R"(eve\x1b[2J\t<b>\xc2\x85x\nend at 2001:db8::7 (program account )";
  bool named = false;
  for (const std::string& record : recordsSince(before))
    named = named || record.find("\tKVT_TAG_KEY\tkvtcgcsp.exe\t" + escaped) != std::string::npos;
  EXPECT_TRUE(named) << ::testing::PrintToString(recordsSince(before));
}

// ---------------------------------------------------------------------------
// Scope and list pages

TEST_F(WebTest, ScopePageByRoleAndClient) {
  Response alice = signOn(kAlice);
  Form form = fieldsOf(alice);
  form.resize(10);  // the fields every page carries
  form.emplace_back("KVT_TAG_CLIENT", "TL5250");
  Response scope = server_.post(kScope, form, kAlice.name, kAlice.password);
  ASSERT_EQ(scope.status, 200);
  EXPECT_NE(scope.body.find("Choose the scope</title>"), std::string::npos) << scope.body;
  EXPECT_NE(scope.body.find("src=\"../image/GB5250.GIF\""), std::string::npos);
  EXPECT_EQ(scope.body.find("KVT_SUB_"), std::string::npos);
  EXPECT_EQ(hiddenValue(scope.body, "KVT_TAG_CLIENT"), "TL5250");
  EXPECT_EQ(hiddenValue(scope.body, "KVT_TAG_KEY"), hiddenValue(alice.body, "KVT_TAG_KEY"));

  struct Case {
    const char* client;
    const char* title;
  } pages[] = {{"TERMINAL", "Terminal hardware</title>"},
               {"PRINTER", "Printers</title>"},
               {"USRGRP", "Users and groups</title>"},
               {"BRINDLE", "Office suite</title>"}};
  for (const Case& c : pages) {
    form.back().second = c.client;
    Response r = server_.post(kScope, form, kAlice.name, kAlice.password);
    EXPECT_NE(r.body.find(c.title), std::string::npos) << c.client << r.body;
  }
  // The office-suite page's menu button goes back to the sign-on program.
  form.back().second = "BRINDLE";
  Response brindle = server_.post(kScope, form, kAlice.name, kAlice.password);
  EXPECT_NE(brindle.body.find("formaction=\"../cgi-bin/kvtcgain.exe\">Main menu"),
            std::string::npos)
      << brindle.body;

  Response bob = signOn(kBob);
  Form bobForm = fieldsOf(bob);
  bobForm.resize(10);
  bobForm.emplace_back("KVT_TAG_CLIENT", "TL5250");
  Response own = server_.post(kScope, bobForm, kBob.name, kBob.password);
  EXPECT_NE(own.body.find("Your settings</title>"), std::string::npos) << own.body;
  // Whatever the menu entry, an ordinary user's page has its picture and a heading.
  for (const char* client : {"TL5250", "TERMINAL", "PRINTER", "USRGRP", "BRINDLE", "LANG"}) {
    bobForm.back().second = client;
    Response r = server_.post(kScope, bobForm, kBob.name, kBob.password);
    EXPECT_TRUE(std::regex_search(r.body, std::regex("<img src=\"\\.\\./image/[A-Za-z0-9]+\\.GIF\"")))
        << client << r.body;
    EXPECT_TRUE(std::regex_search(r.body, std::regex("<h1>[^<]+</h1>"))) << client << r.body;
  }
}

// Without scripts the scope page's Open goes to the settings page of the menu entry
// it came from, for an administrator and for an ordinary user; typing a name
// selects its choice (with scripts), and the label says to pick it (without).
TEST_F(WebTest, ScopePageOpensTheEntrysOwnSettingsPage) {
  struct Case {
    const char* client;
    const char* program;
  } cases[] = {{"TL5250", "kvtcgpgt"}, {"RUN", "kvtcgsgt"}, {"MENUITEM", "kvtcgsgt"},
               {"SET", "kvtcgsgt"},    {"INET", "kvtcgsgt"},  {"LANG", "kvtcglgt"},   {"JVMAV", "kvtcgjgt"}, {"NAV", "kvtcgpgt"}};
  for (const Account& account : {kAlice, kBob}) {
    Form form = fieldsOf(signOn(account));
    form.resize(10);
    form.emplace_back("KVT_TAG_CLIENT", "");
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(account.name) + " " + c.client);
      form.back().second = c.client;
      Response r = server_.post(kScope, form, account.name, account.password);
      const std::string open = std::string("<form method=\"post\" action=\"../cgi-bin/") +
                               c.program + ".exe\"";
      EXPECT_NE(r.body.find(open), std::string::npos) << r.body;
      // No button of the form leads anywhere else.
      EXPECT_EQ(r.body.find("formaction="), std::string::npos) << r.body;
    }
  }
  Form form = fieldsOf(signOn(kAlice));
  form.resize(10);
  form.emplace_back("KVT_TAG_CLIENT", "TL5250");
  Response scope = server_.post(kScope, form, kAlice.name, kAlice.password);
  for (const char* choice : {"scope-group", "scope-user"}) {
    EXPECT_TRUE(std::regex_search(
        scope.body, std::regex(std::string("<input type=\"text\" [^>]*data-kvt-choice=\"") +
                               choice + "\"")))
        << choice << scope.body;
  }
  EXPECT_NE(scope.body.find("select this choice as well"), std::string::npos) << scope.body;
}

TEST_F(WebTest, ListPagesShowTheAccountsAndGroups) {
  Response alice = signOn(kAlice);
  Form form = fieldsOf(alice);
  form.resize(10);
  form.emplace_back("KVT_TAG_CLIENT", "TL5250");
  form.emplace_back("KVT_TAG_SCOPE", "USER");
  Response users = server_.post(kList, form, kAlice.name, kAlice.password);
  ASSERT_EQ(users.status, 200);
  EXPECT_NE(users.body.find("Users</title>"), std::string::npos) << users.body;
  for (const char* name : {"alice", "bob", "carol"})
    EXPECT_NE(users.body.find(std::string("<option>") + name + "</option>"), std::string::npos)
        << name << users.body;
  EXPECT_EQ(users.body.find("mallory"), std::string::npos);

  form.back().second = "GROUP";
  Response groups = server_.post(kList, form, kAlice.name, kAlice.password);
  EXPECT_NE(groups.body.find("Groups</title>"), std::string::npos) << groups.body;
  EXPECT_NE(groups.body.find("<option>kvtadmin</option>"), std::string::npos) << groups.body;

  // A NUL in a hidden value is refused; it cannot cut the page's tag search.
  for (auto& [name, value] : form)
    if (name == "KVT_TAG_KVTIPADDR") value = std::string("1.2.3.4\0x", 9);
  Response cut = server_.post(kList, form, kAlice.name, kAlice.password);
  EXPECT_NE(cut.body.find("KVT7002"), std::string::npos) << cut.body;
  EXPECT_EQ(cut.body.find("\"KVT_SUB_HIDDEN\""), std::string::npos) << cut.body;
}

// Every page comes in the shared frame: its character set (the one it is sent in,
// since the header names none), a title, the style sheet, a heading, and, but for
// the start page and the menu itself, the way back to the main menu; no tag is left.
TEST_F(WebTest, EveryPageStatesItsCharacterSetAndHasTheFrame) {
  Response start = server_.post(kMain, {}, kAlice.name, kAlice.password);
  Response alice = signOn(kAlice);
  Form form = fieldsOf(alice);
  form.resize(10);
  form.emplace_back("KVT_TAG_CLIENT", "TL5250");
  Response scope = server_.post(kScope, form, kAlice.name, kAlice.password);
  form.emplace_back("KVT_TAG_SCOPE", "USER");
  Response list = server_.post(kList, form, kAlice.name, kAlice.password);
  form.back().second = "nonsense";
  Response error = server_.post(kList, form, kAlice.name, kAlice.password);
  struct Case {
    const char* what;
    const Response& page;
    bool wayBack;
  } cases[] = {{"start", start, false}, {"menu", alice, false}, {"scope", scope, true},
               {"list", list, true},    {"error", error, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string& body = c.page.body;
    EXPECT_EQ(c.page.status, std::string(c.what) == "error" ? 400 : 200);
    EXPECT_EQ(body.rfind("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n"
                         "<meta charset=\"WINDOWS-1252\">\n<title>Tessel Manager - ", 0), 0u)
        << body;
    EXPECT_NE(body.find("<link rel=\"stylesheet\" href=\"../kvt.css\">"), std::string::npos);
    EXPECT_TRUE(std::regex_search(body, std::regex("<h1>[^<]+</h1>"))) << body;
    // Only the markers that stay by design (list rows, the error page's end) are left.
    EXPECT_FALSE(std::regex_search(std::regex_replace(body, std::regex("<!--\"KVT_SUB_[A-Z]+\"-->"), ""),
                                   std::regex("KVT_SUB_")))
        << body;
    const bool back = std::regex_search(
        body, std::regex("<footer>\n<form method=\"post\" action=\"../cgi-bin/kvtcgain.exe\">\n"
                         "(<INPUT TYPE=\"HIDDEN\"[^\n]*\n)+\n<p><button type=\"submit\">Main menu"));
    EXPECT_EQ(back, c.wayBack) << body;
  }
}

// A program ends its answer before its process ends, and lighttpd sends SIGTERM to a
// program still running once the response is complete: winding down after that is
// neither cut short nor recorded as a failure in the event log.
TEST_F(WebTest, ProgramsWindingDownAfterTheirAnswerAreNotRecordedAsFailing) {
  const std::string events = server_.pagesEventLog();
  // A failure record holds the program's name, where the failure was seen and its point.
  auto failures = [&] {
    std::ifstream in(events);
    std::string line;
    int n = 0;
    while (std::getline(in, line)) n += line.find("\t3\tkvtcgcsp.exe\t") != std::string::npos;
    return n;
  };
  auto running = [] {
    int n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      std::ifstream comm(entry.path() / "comm");
      std::string name;
      n += std::getline(comm, name) && name == "kvtcgcsp.exe";
    }
    return n;
  };
  const int before = failures();
  Response alice = signOn(kAlice);
  Form form = fieldsOf(alice);
  form.resize(10);
  form.emplace_back("KVT_TAG_CLIENT", "TL5250");
  for (int i = 0; i < 5; ++i) {
    Response scope = server_.post(kScope, form, kAlice.name, kAlice.password);
    EXPECT_NE(scope.body.find("Choose the scope</title>"), std::string::npos) << scope.body;
    EXPECT_NE(scope.body.find("</html>"), std::string::npos);  // the whole page came
  }
  // The last programs may still be on their way out.
  for (int wait = 0; wait < 100 && running() > 0; ++wait) usleep(50 * 1000);
  EXPECT_EQ(failures(), before);
}

// A typed or bookmarked program address has no form: the error page comes in the
// installed language's error template, styled, with a title and the way to the
// start page.
TEST_F(WebTest, ProgramsWithoutAFormAnswerWithTheErrorPage) {
  for (const char* path : {kScope, kList}) {
    SCOPED_TRACE(path);
    Response r = server_.get(path, kAlice.name, kAlice.password);
    EXPECT_EQ(r.status, 400);
    EXPECT_NE(r.body.find("<h2>Message KVT7004</h2>"), std::string::npos) << r.body;
    EXPECT_NE(r.body.find("<meta charset=\"WINDOWS-1252\">"), std::string::npos);
    EXPECT_NE(r.body.find("<title>Tessel Manager - Error</title>"), std::string::npos);
    EXPECT_NE(r.body.find("<link rel=\"stylesheet\" href=\"../kvt.css\">"), std::string::npos);
    EXPECT_NE(r.body.find("<a href=\"../admin.htm\">"), std::string::npos) << r.body;
  }
}

// ---------------------------------------------------------------------------
// Language failures, on a tree of the test's own (the programs run directly as CGI)

class LanguageFailureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("KVT_WEB_ROOT") == nullptr) GTEST_SKIP() << "needs the web_install fixture";
    std::filesystem::create_directories(dir_ + "/tessel/davirizu/cgi-bin");
    // The registry names this tree; the catalogue and templates come from the fixture.
    std::string installed = std::string(std::getenv("KVT_WEB_ROOT")) + "/tessel/davirizu";
    std::filesystem::create_directory_symlink(installed + "/NLS", dir_ + "/tessel/davirizu/NLS");
    std::filesystem::create_directory_symlink(installed + "/locale",
                                              dir_ + "/tessel/davirizu/locale");
    std::ofstream(dir_ + "/registry.ini")
        << readText(std::string(std::getenv("KVT_WEB_ROOT")) + "/etc/kvt_registry.ini");
    env_ = {"KVT_REGISTRY=" + dir_ + "/registry.ini", "REMOTE_USER=alice",
            "SERVER_NAME=127.0.0.1", "SERVER_PORT=80", "REMOTE_ADDR=127.0.0.1"};
    // Location: the test's tree ("Location" is the only value rewritten).
    std::string ini = readText(dir_ + "/registry.ini");
    std::string from = std::string(std::getenv("KVT_WEB_ROOT")) + "/tessel";
    for (size_t p = 0; (p = ini.find(from, p)) != std::string::npos; p += dir_.size() + 7)
      ini.replace(p, from.size(), dir_ + "/tessel");
    std::ofstream(dir_ + "/registry.ini", std::ios::trunc) << ini;
  }
  static std::string readText(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::string run(const std::string& method, const std::string& body, int& rc) {
    std::vector<std::string> env = env_;
    env.push_back("REQUEST_METHOD=" + method);
    env.push_back("CONTENT_LENGTH=" + std::to_string(body.size()));
    env.push_back("CONTENT_TYPE=application/x-www-form-urlencoded");
    std::string program = std::string(std::getenv("KVT_WEB_ROOT")) +
                          "/tessel/davirizu/cgi-bin/kvtcgain.exe";
    return runProgram({program}, env, body, rc);
  }

  kvt::test::TempDir temp_{"kvt_weblang_"};
  std::string dir_ = temp_.path();
  std::vector<std::string> env_;
};

TEST_F(LanguageFailureTest, AnOverrideOutsideTheLanguageTableIsKVT7051) {
  std::ofstream(dir_ + "/tessel/davirizu/cgi-bin/kvtlang") << "QQQ\n";
  for (const char* method : {"GET", "POST"}) {
    int rc = 0;
    std::string out = run(method, "", rc);
    EXPECT_NE(out.find("KVT7051"), std::string::npos) << method << out;
    EXPECT_EQ(out.find("LOCATION:"), std::string::npos) << method;
    EXPECT_EQ(rc, 255) << method;
  }
}

TEST_F(LanguageFailureTest, AMissingTemplateFolderIsKVT7032) {
  int rc = 0;
  std::string out = run("POST", "", rc);
  EXPECT_NE(out.find("KVT7032"), std::string::npos) << out;
  EXPECT_EQ(rc, 255);
}

// ---------------------------------------------------------------------------
// Version answers

TEST_F(WebTest, EveryProgramAnswersTheVersionRequest) {
  std::string bin = server_.tessel() + "/davirizu/cgi-bin";
  int programs = 0;
  for (auto& entry : std::filesystem::directory_iterator(bin)) {
    std::string name = entry.path().filename();
    if (!std::regex_match(name, std::regex("kvtcg[a-z]{3}\\.exe"))) continue;
    ++programs;
    int rc = -1;
    std::string text = runProgram({entry.path().string(), "-v"}, {}, "", rc);
    EXPECT_EQ(rc, 0) << name;
    EXPECT_TRUE(std::regex_match(
        text, std::regex("\n" + name + ", 7710-K42, NT KVT R3\\.11, Compiled on: .+\n"
                         "kvtcglb1\\.dll, 7710-K42, NT KVT R3\\.11, Compiled on: .+\n")))
        << text;
    Response r = server_.get("/tesquill/cgi-bin/" + name + "?v", kBob.name, kBob.password);
    EXPECT_EQ(r.status, 200) << name;
    EXPECT_NE(r.body.find("<H2>Version Display</H2>\n" + name + ", 7710-K42"), std::string::npos)
        << r.body;
    // Signed on without a device cookie: the version page hands the browser one, as
    // every answer does.
    EXPECT_EQ(r.headers["set-cookie"].rfind("kvtdevice=", 0), 0u) << name << ": " << r.headers["set-cookie"];
  }
  EXPECT_GE(programs, 3);
}

}  // namespace
}  // namespace kvt_web_test
