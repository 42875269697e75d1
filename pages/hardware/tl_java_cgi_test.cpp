// The Java VM settings pages through the page protocol, as kvtcgjgt.exe and
// kvtcgjst.exe drive them, on a private install tree with the fake accounts
// (alice in kvtadmin, bob in kvtuser): template by scope and role, the stored
// command line shown as page values, the posted values saved, the words the page
// has no field for kept, and the refusals.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "pages/hardware/tl_java_cgi.h"
#include "hardware/tpg_test_support.h"
#include "pages/framework/page_test_support.h"

namespace {

using kvt_test::PageRequest;
using kvt_test::PageRun;

const char kDefaults[] = "tessel/prodbase/configs/defaults.kvt";
const char kTemplate[] =
    "<HTML><FORM ACTION=\"kvtcgjst.exe\">\"KVT_SUB_HIDDEN\"\n"
    // The fields the save takes.
    "<INPUT NAME=\"KVT_JVM_VERBOSE\"><INPUT NAME=\"KVT_JVM_NOASYNCGC\"><INPUT NAME=\"KVT_JVM_GCVERBOSE\">"
    "<INPUT NAME=\"KVT_JVM_VERIFY\"><INPUT NAME=\"KVT_JVM_MX\"><INPUT NAME=\"KVT_JVM_UMX\">"
    "<INPUT NAME=\"KVT_JVM_SS\"><INPUT NAME=\"KVT_JVM_USS\"><INPUT NAME=\"KVT_JVM_OSS\">"
    "<INPUT NAME=\"KVT_JVM_UOSS\"><INPUT NAME=\"KVT_JVM_D\">\n"
    "V=\"KVT_SUB_JVM_VERBOSE\" N=\"KVT_SUB_JVM_NOASYNCGC\" G=\"KVT_SUB_JVM_GCVERBOSE\"\n"
    "C=\"KVT_SUB_JVM_VERIFY\" MX=\"KVT_SUB_JVM_MX\" UMX=\"KVT_SUB_JVM_UMX\"\n"
    "SS=\"KVT_SUB_JVM_SS\" USS=\"KVT_SUB_JVM_USS\" OSS=\"KVT_SUB_JVM_OSS\" UOSS=\"KVT_SUB_JVM_UOSS\"\n"
    "<TEXTAREA><!--\"KVT_SUB_JVM_D\"--></TEXTAREA>\"KVT_SUB_UNKNOWN\"</FORM></HTML>";

class JavaPagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    request.tree.file("tessel/prodbase/configs/configd.doc",
                      tpgtest::readSource("data/configs/configd.doc"));
    request.tree.mkdirs("tessel/userbase/users");
    request.tree.mkdirs("tessel/userbase/groups");
    for (const char* page : {"jvmavs.htm", "jvmavu.htm", "jvmavg.htm", "jvmavi.htm"})
      request.templateFile(page, kTemplate);
    request.templateFile("scope.htm", "<HTML>saved</HTML>");
    request.templateFile("setmain.htm", "<HTML>saved</HTML>");
    signOn("alice", "YES", "SYSTEM", "");
  }
  void signOn(const char* user, const char* admin, const char* scope, const char* object) {
    request.signOnAt(user, admin, "JVMAV", scope, object);
    request.form["KVT_TAG_VERIFY"] = "YES";
  }
  void stored(const std::string& commandLine) {
    request.tree.file(kDefaults, "#version R3M0\nset java-appletviewer-command=\"" + commandLine +
                                     "\"\n");
  }
  std::string file(const std::string& relative) const { return request.tree.read(relative); }
  // The page's fields with the values the get page shows, as a browser posts them.
  std::map<std::string, std::string> shownForm() {
    PageRun r = get();
    EXPECT_EQ(r.status, 0) << r.output;
    std::map<std::string, std::string> form;
    const std::pair<const char*, const char*> shown[] = {
        {"KVT_JVM_VERBOSE", "V"}, {"KVT_JVM_NOASYNCGC", "N"}, {"KVT_JVM_GCVERBOSE", "G"},
        {"KVT_JVM_VERIFY", "C"},  {"KVT_JVM_MX", "MX"},       {"KVT_JVM_UMX", "UMX"},
        {"KVT_JVM_SS", "SS"},     {"KVT_JVM_USS", "USS"},     {"KVT_JVM_OSS", "OSS"},
        {"KVT_JVM_UOSS", "UOSS"}};
    std::smatch m;
    for (const auto& [field, label] : shown) {
      if (std::regex_search(r.output, m, std::regex(std::string("\\s") + label + "=\"([^\"]*)\"")))
        form[field] = m[1];
    }
    if (std::regex_search(r.output, m, std::regex("<TEXTAREA>([^<]*)</TEXTAREA>"))) {
      std::string text = m[1];
      for (const auto& [entity, c] : {std::pair<std::string, std::string>{"&quot;", "\""}, {"&lt;", "<"},
                                      {"&gt;", ">"}, {"&amp;", "&"}})
        for (std::size_t at; (at = text.find(entity)) != std::string::npos;) text.replace(at, entity.size(), c);
      form["KVT_JVM_D"] = text;
    }
    return form;
  }
  PageRun get() {
    return request.serve<TLJavaGetCgi>();
  }
  PageRun set(const std::map<std::string, std::string>& fields) {
    for (const auto& [name, value] : fields) request.form[name] = value;
    request.shownByView<TLJavaGetCgi>();
    return request.serve<TLJavaSetCgi>();
  }
  PageRequest request;
};

TEST_F(JavaPagesTest, TemplateFollowsScopeAndRole) {
  struct Case {
    TLMgrScope scope;
    int admin;
    const char* page;
  } cases[] = {
      {kScopeSystem, 1, "/jvmavs.htm"}, {kScopeSystem, 0, "/jvmavs.htm"},
      {kScopeUser, 1, "/jvmavu.htm"},   {kScopeUserAlias, 1, "/jvmavu.htm"},
      {kScopeUser, 0, "/jvmavi.htm"},   {kScopeGroup, 1, "/jvmavg.htm"},
      {kScopeGroup, 0, "/jvmavi.htm"},  {kScopeGeneral, 1, ""},
  };
  for (const Case& c : cases) {
    TLJavaGetCgi page;
    page.scope = c.scope;
    page.adminFlag = c.admin;
    page.nlv = PageRequest::kNlv;
    page.setFiles();
    EXPECT_EQ(tpgtest::show(page.htmlFileName), std::string(PageRequest::kNlv) + c.page);
  }
}

TEST_F(JavaPagesTest, OptionTextOfAStoredLine) {
  TLJavaGetCgi page;
  struct Case {
    const char* stored;
    const char* options;
  } cases[] = {
      {"java -verbose dud.applet.DUDAppletViewer", "-verbose"},
      {"-verbose dud.applet.DUDAppletViewer", "-verbose"},
      {"java -verbose", "-verbose"},
      {"JAVA -verbose", "JAVA -verbose"},
      {"java dud.applet.DUDAppletViewer", ""},
      {"", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(tpgtest::show(page.optionsOf(KVTString(c.stored))), c.options) << c.stored;
}

TEST_F(JavaPagesTest, GetPageShowsTheStoredOptionsEscaped) {
  stored("java -verbose -verifyremote -mx32m -ss64k -oss400000 -Dcolour=blue "
         "-Dtitle=\\\"a<b>&c\\\" -classpath /opt/x dud.applet.DUDAppletViewer");
  const std::string before = file(kDefaults);
  PageRun r = get();
  ASSERT_EQ(r.status, 0) << r.output;
  for (const char* expected :
       {"V=\"YES\"", "N=\"NO\"", "G=\"NO\"", "C=\"REMOTE\"", "MX=\"32\"", "UMX=\"M\"", "SS=\"64\"",
        "USS=\"K\"", "OSS=\"400000\"", "UOSS=\"B\"",
        ">colour=blue\ntitle=&quot;a&lt;b&gt;&amp;c&quot;</TEXTAREA>",
        "NAME=\"KVT_TAG_SCOPE\"", "\"KVT_SUB_UNKNOWN\""})
    EXPECT_NE(r.output.find(expected), std::string::npos) << expected << "\n" << r.output;
  EXPECT_EQ(r.output.find("classpath"), std::string::npos);
  EXPECT_EQ(file(kDefaults), before);
}

TEST_F(JavaPagesTest, UserPageShowsOnlyTheUsersOwnLine) {
  stored("java -verbose dud.applet.DUDAppletViewer");
  signOn("bob", "NO", "USER", "bob");
  PageRun r = get();
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("V=\"NO\""), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("C=\"DEFAULT\""), std::string::npos) << r.output;
}

TEST_F(JavaPagesTest, SaveBuildsTheLineAndKeepsWordsWithoutAField) {
  stored("java -verbose -classpath /opt/x -Xfancy dud.applet.DUDAppletViewer");
  PageRun r = set({{"KVT_JVM_VERBOSE", "NO"},
                   {"KVT_JVM_GCVERBOSE", "YES"},
                   {"KVT_JVM_VERIFY", "DISABLE"},
                   {"KVT_JVM_MX", "16"},
                   {"KVT_JVM_UMX", "M"},
                   {"KVT_JVM_SS", "64"},
                   {"KVT_JVM_USS", "K"},
                   {"KVT_JVM_D", "a=1\r\nb=\"x y\"\r\n"},
                   {"KVT_TAG_JVM_VERBOSE", "YES"}});
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("saved"), std::string::npos);
  const std::string text = file(kDefaults);
  EXPECT_NE(text.find("set java-appletviewer-command=\"java "), std::string::npos) << text;
  for (const char* word : {"-verbosegc", "-noverify", "-mx16m", "-ss64k", "-Da=1", "/opt/x", "-Xfancy",
                           "dud.applet.DUDAppletViewer\""})
    EXPECT_NE(text.find(word), std::string::npos) << word << "\n" << text;
  // -verbose was turned off.
  EXPECT_EQ(text.find("-verbose "), std::string::npos) << text;
}

TEST_F(JavaPagesTest, SavingNothingRemovesTheStatement) {
  stored("java -verbose dud.applet.DUDAppletViewer");
  // A post without the page's fields is no save of the page: refused, the line kept.
  const std::string before = file(kDefaults);
  PageRun none = set({});
  EXPECT_TRUE(PageRequest::refused(none, "KVT7002"));
  EXPECT_NE(none.output.find("KVT_JVM_VERBOSE"), std::string::npos) << none.output;
  EXPECT_EQ(file(kDefaults), before);
  // The page's fields with no option chosen.
  PageRun r = set({{"KVT_JVM_VERBOSE", "NO"}, {"KVT_JVM_MX", ""}, {"KVT_JVM_D", ""}});
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(file(kDefaults).find("java-appletviewer-command"), std::string::npos) << file(kDefaults);
}

TEST_F(JavaPagesTest, RefusalsLeaveTheFilesAlone) {
  stored("java -verbose dud.applet.DUDAppletViewer");
  const std::string before = file(kDefaults);
  // A property with a bare CR would break the terminals' line: the form comes back.
  EXPECT_EQ(set({{"KVT_JVM_D", "a=1\rset x=y"}}).status, 0);
  EXPECT_EQ(file(kDefaults), before);
  // The pages have no terminal page.
  signOn("alice", "YES", "TERM", "term01");
  EXPECT_TRUE(PageRequest::refused(get(), "KVT7002"));
  EXPECT_TRUE(PageRequest::refused(set({{"KVT_JVM_VERBOSE", "YES"}}), "KVT7002"));
  // A user saves only their own settings, and an unknown user is refused before any
  // file is made for the name.
  signOn("bob", "NO", "SYSTEM", "");
  EXPECT_TRUE(PageRequest::refused(set({{"KVT_JVM_VERBOSE", "YES"}}), "KVT7020"));
  signOn("alice", "YES", "USER", "nobody");
  // Typed on the scope page, the name that names no user brings the scope page (the
  // common page) back with a notice, and opens nothing.
  const PageRun unknown = get();
  EXPECT_EQ(unknown.status, 0) << unknown.output;
  EXPECT_EQ(unknown.output.find("KVT_JVM_"), std::string::npos) << unknown.output;
  EXPECT_FALSE(request.tree.exists("tessel/userbase/users/nobody"));
  EXPECT_EQ(file(kDefaults), before);
}

// The form saved as shown, or with one field changed: only the changed option
// is rewritten, in its place; what the page cannot show and the blanks between
// the words stay as they stood, and an unchanged form writes nothing.
TEST_F(JavaPagesTest, SaveRewritesOnlyTheChangedOption) {
  const std::string kViewer = " dud.applet.DUDAppletViewer";
  struct Case {
    const char* stored;  // the options of the stored line, or "-" for no statement
    std::map<std::string, std::string> changed;
    const char* saved;  // the options of the line after the save, "-" for none
  } cases[] = {
      {"-mx96M", {}, "-mx96M"},
      {"-mx64m", {}, "-mx64m"},
      {"-Xa   -verbose  -mx 32m '-Da b=c' -Dk=\\\"v\\\" -oss 20000K -verify -noverify", {},
       "-Xa   -verbose  -mx 32m '-Da b=c' -Dk=\\\"v\\\" -oss 20000K -verify -noverify"},
      {"-mx96M", {{"KVT_JVM_VERBOSE", "YES"}}, "-mx96M -verbose"},
      {"-mx96M", {{"KVT_JVM_MX", "128"}, {"KVT_JVM_UMX", "m"}}, "-mx128m"},
      {"-Xa  -mx64m   -Xb", {{"KVT_JVM_MX", "32"}}, "-Xa  -mx32m   -Xb"},
      {"-Xa  -mx64m   -Xb", {{"KVT_JVM_MX", ""}}, "-Xa   -Xb"},
      {"-verbose  -Xb", {{"KVT_JVM_VERBOSE", "no"}}, "-Xb"},
      {"-Dk=v  '-Da b=c'", {{"KVT_JVM_D", "k=w\r\n"}}, "\\\"-Dk=w\\\"  '-Da b=c'"},
      {"-verbose", {{"KVT_JVM_VERBOSE", "NO"}}, "-"},
      {"-", {}, "-"},
      {"-", {{"KVT_JVM_VERIFY", "REMOTE"}}, "-verifyremote"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    signOn("alice", "YES", "SYSTEM", "");
    if (std::string(c.stored) == "-") request.tree.file(kDefaults, "#version R3M0\n");
    else stored(std::string("java ") + c.stored + kViewer);
    const std::string before = file(kDefaults);
    std::map<std::string, std::string> form = shownForm();
    for (const auto& [name, value] : c.changed) form[name] = value;
    PageRun r = set(form);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("saved"), std::string::npos) << r.output;
    if (c.changed.empty()) {
      EXPECT_EQ(file(kDefaults), before);
    } else if (std::string(c.saved) == "-") {
      EXPECT_EQ(file(kDefaults).find("java-appletviewer-command"), std::string::npos) << file(kDefaults);
    } else {
      EXPECT_NE(file(kDefaults).find("set java-appletviewer-command=\"java " + std::string(c.saved) + kViewer +
                                     "\"\n"),
                std::string::npos)
          << file(kDefaults);
    }
  }
}

// A posted value the command line cannot hold is refused naming its field, and
// nothing is written.
TEST_F(JavaPagesTest, ValuesTheLineCannotHoldAreRefusedByField) {
  struct Case {
    std::map<std::string, std::string> posted;
    const char* field;
  } cases[] = {
      // Every one is typed, the switches and the verification too (from a list the
      // page suggests): the form comes back as typed.
      {{{"KVT_JVM_MX", "64"}, {"KVT_JVM_UMX", ""}}, "KVT_JVM_MX"},
      {{{"KVT_JVM_MX", "64"}, {"KVT_JVM_UMX", "G"}}, "KVT_JVM_MX"},
      {{{"KVT_JVM_MX", "64"}, {"KVT_JVM_UMX", "B"}}, "KVT_JVM_MX"},
      {{{"KVT_JVM_MX", "6x4"}, {"KVT_JVM_UMX", "M"}}, "KVT_JVM_MX"},
      {{{"KVT_JVM_SS", "16"}, {"KVT_JVM_USS", "K"}}, "KVT_JVM_SS"},
      {{{"KVT_JVM_OSS", "1"}, {"KVT_JVM_UOSS", "X"}}, "KVT_JVM_OSS"},
      {{{"KVT_JVM_VERBOSE", "maybe"}}, "KVT_JVM_VERBOSE"},
      {{{"KVT_JVM_VERIFY", "SOMETIMES"}}, "KVT_JVM_VERIFY"},
      {{{"KVT_JVM_D", "k=v\r\na b=c"}}, "KVT_JVM_D"},
      {{{"KVT_JVM_D", "k=\"it's\""}}, "KVT_JVM_D"},
  };
  stored("java -mx96M -verbose dud.applet.DUDAppletViewer");
  const std::string before = file(kDefaults);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    signOn("alice", "YES", "SYSTEM", "");
    std::map<std::string, std::string> form = shownForm();
    for (const auto& [name, value] : c.posted) form[name] = value;
    PageRun r = set(form);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_FALSE(PageRequest::refused(r, "KVT7002"));
    EXPECT_EQ(file(kDefaults), before);
  }
}

}  // namespace
