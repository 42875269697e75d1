/*
 * Checks the parts of the sign-on page that depend only on its own fields and the CGI environment:
 * blanking the start page's digit run, recognizing terminal browsers, and building the site
 * address and base reference. The environment tests set their variables through a scoped helper
 * that restores them, so cases do not affect one another. Pages are used without a signed-on user,
 * and no form is posted.
 */
#include "programs/zrbkmain/tl_signon_cgi.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// Sets environment variables for one test and puts the old values back.
class ScopedEnv {
 public:
  // A null value removes the variable for the test. The old value is copied before the change, as
  // setenv may invalidate the pointer getenv returned.
  ScopedEnv(std::initializer_list<std::pair<const char*, const char*>> vars) {
    for (auto& [name, value] : vars) {
      const char* old = std::getenv(name);
      saved_.push_back({name, old ? std::string(old) : std::string(), old != nullptr});
      if (value) setenv(name, value, 1); else unsetenv(name);
    }
  }
  ~ScopedEnv() {
    // Values go back in the order they were saved, so a name belongs in the list only once.
    for (auto& s : saved_) {
      if (s.had) setenv(s.name.c_str(), s.value.c_str(), 1); else unsetenv(s.name.c_str());
    }
  }

 private:
  struct Saved {
    std::string name;
    std::string value;
    // Tells a variable that was unset from one that was set but empty.
    bool had;
  };
  std::vector<Saved> saved_;
};

TEST(SignonStartPage, OnlyTheFirstDigitRunBecomesBlanks) {
  struct Case {
    const char* before;
    const char* after;
  } cases[] = {
      {"a 0123456789 b 0123456789", "a            b 0123456789"},
      {"no digits here", "no digits here"},
      {"012345678", "012345678"},
  };
  for (const Case& c : cases) {
    TLSignonCgi page;
    // With kvtUser empty, buildHiddenVariables takes its start-page branch. In the first case the
    // run at positions 3 to 12 turns blank and the second run stays.
    page.htmlText = c.before;
    page.buildHiddenVariables();
    EXPECT_EQ(std::string(static_cast<const char*>(page.htmlText)), c.after);
    EXPECT_EQ(page.hiddenVars.length(), 0u);
  }
}

TEST(SignonTerminalBrowser, TlbOrNavCaseSensitive) {
  struct Case {
    const char* agent;
    int flag;
  } cases[] = {{"Mozilla/5.0 TLB", 1}, {"NAV/4.0", 1}, {"nav tlb", 0}, {"Mozilla/5.0", 0},
               {nullptr, 0}};
  for (const Case& c : cases) {
    ScopedEnv env{{"HTTP_USER_AGENT", c.agent}};
    TLSignonCgi page;
    page.checkTermBrowser();
    EXPECT_EQ(page.termFlag, c.flag) << (c.agent ? c.agent : "none");
  }
}

TEST(SignonAddresses, SchemeAndHostOfTheRequest) {
  struct Case {
    const char* https;
    const char* scheme;
    const char* host;
    const char* site;
  } cases[] = {
      {nullptr, nullptr, "kvt.example", "http://kvt.example"},
      {"on", nullptr, "kvt.example:8443", "https://kvt.example:8443"},
      {"ON", nullptr, "kvt.example", "https://kvt.example"},
      {nullptr, "https", "kvt.example", "https://kvt.example"},
      {"off", "http", "[::1]:8080", "http://[::1]:8080"},
  };
  for (const Case& c : cases) {
    ScopedEnv env{{"HTTPS", c.https}, {"REQUEST_SCHEME", c.scheme}, {"HTTP_HOST", c.host},
                  {"SERVER_NAME", "fallback.example"}, {"SERVER_PORT", "80"}};
    EXPECT_EQ(std::string(static_cast<const char*>(TLSignonCgi::siteAddress())), c.site);
    EXPECT_EQ(std::string(static_cast<const char*>(TLSignonCgi::baseReference("EN_US"))),
              std::string("<BASE HREF=") + c.site + "/tesquill/EN_US/>");
  }
}

TEST(SignonAddresses, AMalformedHostFallsBackToTheServerName) {
  ScopedEnv env{{"HTTPS", nullptr}, {"REQUEST_SCHEME", nullptr},
                {"HTTP_HOST", "evil.example\"><script>"}, {"SERVER_NAME", "kvt.example"},
                {"SERVER_PORT", "8080"}};
  // The quote and angle brackets make HTTP_HOST malformed, so SERVER_NAME and SERVER_PORT supply
  // the address.
  EXPECT_EQ(std::string(static_cast<const char*>(TLSignonCgi::siteAddress())),
            "http://kvt.example:8080");
  // A directory that is not a language of the table gives no reference at all.
  EXPECT_EQ(TLSignonCgi::baseReference("../etc").length(), 0u);
}

}  // namespace
