// The common page through the page protocol, as the selection program drives it:
// golden renderings of the scope page, its refusals, and the get pages' check of
// the object being edited. Accounts are the fake ones (alice in kvtadmin, bob and
// carol in kvtuser, mallory in neither).
#include "pages/framework/tl_common_cgi.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/kvt_message_services.h"
#include "pages/framework/kvt_accounts.h"
#include "pages/framework/page_test_support.h"

namespace {

using kvt_test::PageRequest;
using kvt_test::PageRun;

// A page text as the page shows it (whatever the catalogue here answers).
std::string pageText(const char* id) {
  KVTString first, second;
  // A failed look-up gives an empty text instead of an error, so an expected string built from it
  // would lose that part unnoticed. ScopePageGolden therefore checks one known text before it
  // builds its expectation.
  if (getMessage(id, nullptr, 0, first, second) != 0) return "";
  first.stripTrailing();
  return std::string(kvtHtmlEscape(first));
}

// The selection program's steps.
void drive(TLCommonCGI& page) {
  // The form comes first because setHtmlTemplate chooses by the administrator flag and the client
  // type that the form supplies, and renderHtml then needs the template's name. The header goes
  // out before rendering, so every expected page begins with kHeader.
  page.processFormInput();
  page.writeContentType();
  page.setupEnvironment();
  page.setHtmlTemplate();
  page.renderHtml();
  page.restoreEnvironment();
}

// Covers both ways of writing a tag, bare in quotes and inside an HTML comment, and one tag used
// in both. It also holds section marks and a misspelt name that must survive, a title tag behind
// the stop mark, and two closing line ends that the expected page lacks.
const char kScopeTemplate[] =
    "<HTML><HEAD><!--\"KVT_SUB_SERVER\"--><TITLE>\"KVT_SUB_TITLE\"</TITLE></HEAD>\n"
    "<IMG SRC=\"KVT_SUB_GRAPHIC\">\n"
    "<P>\"KVT_SUB_SYSTEM_TEXT\"</P><P>\"KVT_SUB_GROUP_TEXT\"</P><P>\"KVT_SUB_USER_TEXT\"</P>\n"
    "<FORM><!--\"KVT_SUB_HIDDEN\"--></FORM>\n"
    "<!--\"KVT_SUB_DBEGIN\"--><B>\"KVT_SUB_SERVER\"</B><!--\"KVT_SUB_DEND\"-->\n"
    "<A HREF=\"KVT_SUB_MISSPELT\">x</A><!--\"KVT_SUB_REND\"-->\n"
    "<!--\"KVT_SUB_STOP\"-->\"KVT_SUB_TITLE\"</HTML>\n\n";

// The request as it stands signs on an administrator whose client leads to scope.htm. A test
// changes only the form fields, sign-on or environment it is about.
class CommonPageTest : public ::testing::Test {
 protected:
  // A refusal ends the process, so the page is built and driven inside request.run, and the test
  // judges the status and output that come back.
  PageRun render() {
    return request.run([] {
      TLCommonCGI page;
      drive(page);
    });
  }
  PageRequest request;
};

TEST_F(CommonPageTest, ScopePageGolden) {
  request.templateFile("scope.htm", kScopeTemplate);
  ASSERT_EQ(pageText("KVT9003"), "5250 Defaults");  // the catalogue is open
  PageRun r = render();
  ASSERT_EQ(r.status, 0) << r.output;
  // The same value is expected in two places. The comment form loses its "<!--" and "-->" with the
  // tag, while the bare form loses only its quotes, which leaves the value directly between <B>
  // and </B>.
  const std::string base = "<BASE HREF=http://kvt.example:8080/tesquill/EN_US/>";
  std::string expected = std::string(PageRequest::kHeader) +
      "<HTML><HEAD>" + base + "<TITLE>" + pageText("KVT9003") + "</TITLE></HEAD>\n"
      "<IMG SRC=\"../image/GB5250.GIF\">\n"
      "<P>" + pageText("KVT9014") + "</P><P>" + pageText("KVT9037") + "</P><P>" +
      pageText("KVT9015") + "</P>\n"
      "<FORM>" + request.hiddenFields() + "</FORM>\n"
      "<!--\"KVT_SUB_DBEGIN\"--><B>" + base + "</B><!--\"KVT_SUB_DEND\"-->\n"
      "<A HREF=\"KVT_SUB_MISSPELT\">x</A><!--\"KVT_SUB_REND\"-->\n"
      "<!--\"KVT_SUB_STOP\"-->\"KVT_SUB_TITLE\"</HTML>";
  EXPECT_EQ(r.output, expected);
}

// The client type chooses the picture, the texts and where the page's Open goes.
TEST_F(CommonPageTest, PicturesTextsAndSettingsPageFollowTheClientType) {
  // The client type also decides which template is read: TERMINAL takes term.htm, PRINTER
  // printer.htm, USRGRP ugrp1.htm and the others scope.htm. All four get the same text so that one
  // expectation fits every case. The brackets make an empty title visible as "[]".
  for (const char* page : {"scope.htm", "term.htm", "printer.htm", "ugrp1.htm"})
    request.templateFile(page, "<IMG SRC=\"KVT_SUB_GRAPHIC\">[\"KVT_SUB_TITLE\"]"
                               "<FORM ACTION=\"KVT_SUB_CLIENT_PAGE\">");
  // The picture carries its own quotes because replacing the tag removes those of the template.
  // The program is the bare name, and the comparison adds the folder and ".exe".
  struct Case {
    const char* client;
    std::string picture;
    std::string title;
    std::string program;
  } cases[] = {
      {"TL5250", "\"../image/GB5250.GIF\"", pageText("KVT9003"), "kvtcgpgt"},
      {"RUN", "\"../image/GBFOLDR.GIF\"", pageText("KVT9005"), "kvtcgsgt"},
      {"SET", "\"../image/GBFOLDR.GIF\"", pageText("KVT9007"), "kvtcgsgt"},
      {"INET", "\"../image/GBINET.GIF\"", pageText("KVT9010"), "kvtcgsgt"},
      {"LANG", "\"../image/GBLANG.GIF\"", pageText("KVT9032"), "kvtcglgt"},
      {"JVMAV", "\"../image/GBJVMAV.GIF\"", pageText("KVT9011"), "kvtcgjgt"},
      {"TERMINAL", "\"../image/GBTERM.GIF\"", "", "kvtcgtgt"},
      {"PRINTER", "\"../image/GBPRINT.GIF\"", "", "kvtcgtgt"},
      {"USRGRP", "\"../image/GBUSERS.GIF\"", "", "kvtcglgt"},
      // No picture of its own and no texts: the product's picture, an empty text.
      {"TLB", "\"../image/tessel.gif\"", "", "kvtcgpgt"},
  };
  for (const Case& c : cases) {
    request.form["KVT_TAG_CLIENT"] = c.client;
    PageRun r = render();
    // For RUN the page must end in <FORM ACTION="../cgi-bin/kvtcgsgt.exe">. The whole output is
    // compared, so an error page fails here too.
    EXPECT_EQ(r.output, std::string(PageRequest::kHeader) + "<IMG SRC=" + c.picture + ">[" +
                            c.title + "]<FORM ACTION=\"../cgi-bin/" + c.program + ".exe\">")
        << c.client;
  }
}

// Of three identical links only the first one behind the hidden fields changes, to kvtcgain.exe.
// The one before the fields and the second one behind them stay as written.
TEST_F(CommonPageTest, OfficeSuiteLinkBehindTheFieldsGoesToSignOn) {
  request.form["KVT_TAG_CLIENT"] = "BRINDLE";
  request.templateFile("brindle.htm",
                       "<A HREF=\"kvtcgfat.exe\">\"KVT_SUB_HIDDEN\"<A HREF=\"kvtcgfat.exe\">"
                       "<A HREF=\"kvtcgfat.exe\">");
  PageRun r = render();
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output, std::string(PageRequest::kHeader) + "<A HREF=\"kvtcgfat.exe\">" +
                          request.hiddenFields() +
                          "<A HREF=\"kvtcgain.exe\"><A HREF=\"kvtcgfat.exe\">");
}

// Without the administrator flag the client type does not matter: TERMINAL gets setmain.htm just
// as TL5250 does. No template files are needed because only the chosen name is compared.
TEST_F(CommonPageTest, TemplateFollowsAdministratorFlagAndClientType) {
  struct Case {
    int admin;
    const char* client;
    const char* file;
  } cases[] = {
      {0, "TL5250", "/setmain.htm"},  {0, "TERMINAL", "/setmain.htm"},
      {1, "TL5250", "/scope.htm"},    {1, "TERMINAL", "/term.htm"},
      {1, "PRINTER", "/printer.htm"}, {1, "USRGRP", "/ugrp1.htm"},
      {1, "BRINDLE", "/brindle.htm"}, {1, "LANG", "/scope.htm"},
  };
  for (const Case& c : cases) {
    TLCommonCGI page;
    // The path starts with the language's folder, so this must be set before setHtmlTemplate runs.
    page.nlv = PageRequest::kNlv;
    page.adminFlag = c.admin;
    page.clientType = c.client;
    page.setHtmlTemplate();
    EXPECT_EQ(std::string(page.htmlFileName), std::string(PageRequest::kNlv) + c.file)
        << c.admin << c.client;
  }
}

TEST_F(CommonPageTest, RequestsOfTheWrongUserAreRefused) {
  request.templateFile("scope.htm", kScopeTemplate);
  // Both selection templates exist, so a missing template cannot be the cause of a refusal below.
  request.templateFile("setmain.htm", kScopeTemplate);
  // A member of neither group is told so.
  request.signOn("mallory", "NO");
  EXPECT_TRUE(PageRequest::refused(render(), "KVT7069"));
  // A user who claims to be an administrator.
  request.signOn("bob", "YES");
  EXPECT_TRUE(PageRequest::refused(render(), "KVT7020"));
  // No posted form.
  request.signOn("bob", "NO");
  // Bob's sign-on is put back to "NO" first, which leaves the request method as the only thing
  // wrong.
  request.env["REQUEST_METHOD"] = "GET";
  EXPECT_TRUE(PageRequest::refused(render(), "KVT7004"));
}

TEST_F(CommonPageTest, RefusedGroupwareLogonEndsInKvt7005) {
  request.templateFile("scope.htm", kScopeTemplate);
  request.env["SERVER_SOFTWARE"] = "Kestrin/4.6";
  request.env["KVT_AUTH_STRING"] = "YWxpY2U6d3Jvbmc=";  // alice:wrong
  PageRun r = request.run([] {
    // The logon has to run in the same process as the page, since the page's own check acts on its
    // outcome.
    KVTLogonUser();  // the start-up's step, before any page exists
    TLCommonCGI page;
    drive(page);
  });
  EXPECT_TRUE(PageRequest::refused(r, "KVT7005"));

  request.env["KVT_AUTH_STRING"] = "YWtvP7U5OBjfU5Eeb6VzygK1EVQ=";  // alice:alice-secret-1
  r = request.run([] {
    KVTLogonUser();
    TLCommonCGI page;
    drive(page);
  });
  // The server setting is unchanged from the refused run, so the logon string alone makes the
  // difference.
  EXPECT_EQ(r.status, 0) << r.output;
}

TEST(ReplaceVariableInBuffer, ReplacesBareAndCommentTags) {
  TLCommonCGI page;
  // Positions count from 1 and point at the first letter of the name, not at its quote. In the
  // first text "<LI>" fills 1 to 4 and the quote is 5, which gives 6; "<!--" moves the name to 10.
  // The third case shows that a second tag of the same name is left alone.
  struct Case {
    std::string text;
    int position;
    std::string result;
  } cases[] = {
      {"<LI>\"KVT_SUB_ROW\"</LI>", 6, "<LI>v</LI>"},
      {"<LI><!--\"KVT_SUB_ROW\"--></LI>", 10, "<LI>v</LI>"},
      {"\"KVT_SUB_ROW\" \"KVT_SUB_ROW\"", 2, "v \"KVT_SUB_ROW\""},
  };
  for (const Case& c : cases) {
    KVTString text(c.text.c_str());
    page.replaceVariableInBuffer(text, KVTString("v"), c.position);
    EXPECT_EQ(std::string(text), c.result) << c.text;
  }
}

// ---------------------------------------------------------------------------
// The get pages' check of the object being edited.

class VerifyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    request.tree.mkdirs("tessel/userbase/users");
    request.tree.mkdirs("tessel/userbase/groups");
    // This file is what makes the terminal term01 known. No file is added for a user or a group.
    request.tree.file("tessel/prodbase/configs/term01.tlt");
  }
  // verifyUpdateObject on a page with the given scope, object and verify field.
  static void prepare(TLCommonCGI& page, TLMgrScope scope, const char* object,
                      const char* verify) {
    page.scope = scope;
    page.updateObject = object;
    // A null verify leaves the field out of the form altogether, whereas "" posts it with an empty
    // value. Both must be refused.
    if (verify != nullptr)
      page.formData.getEntries().add(new POSTentry("KVT_TAG_VERIFY", verify));
  }
  // For cases that end in a refusal, which would otherwise take the test program down. The admin
  // flag matters because an unknown object gets a different message for an administrator than for
  // a user.
  PageRun verifyInChild(TLMgrScope scope, const char* object, const char* verify, int admin) {
    return request.run([=] {
      TLCommonCGI page;
      page.nlv = PageRequest::kNlv;
      page.adminFlag = admin;
      page.createFileConverters(KVTString("EN_US.CP1252"));  // what readLocale makes
      prepare(page, scope, object, verify);
      page.verifyUpdateObject();
    });
  }
  PageRequest request;
};

// With "NO" a name containing colons loses them and becomes lower case, and no warning is set.
// With "YES" the name is looked up: an unknown one keeps its form and sets "TERM", and a known one
// takes the spelling of the list. Nothing here is refused, so the page can run in the test's own
// process.
TEST_F(VerifyTest, TerminalsAreCheckedOrTidied) {
  struct Case {
    const char* object;
    const char* verify;
    const char* after;
    const char* warning;
  } cases[] = {
      {"AB:CD:EF", "NO", "abcdef", ""},
      {"ABCDEF", "NO", "ABCDEF", ""},  // no colon: left as it came
      {"ab:cd", "YES", "ab:cd", "TERM"},
      {"TERM01", "YES", "term01", ""},  // the name as the list writes it
  };
  for (const Case& c : cases) {
    TLCommonCGI page;
    prepare(page, kScopeTerm, c.object, c.verify);
    page.verifyUpdateObject();
    EXPECT_EQ(std::string(page.updateObject), c.after) << c.object;
    EXPECT_EQ(std::string(page.warningText), c.warning) << c.object;
    EXPECT_EQ(page.verify, std::string(c.verify) == "YES" ? 1 : 0);
  }
}

// Users and groups pass with their names unchanged although SetUp stores no settings for them. The
// system and general scopes pass as well.
TEST_F(VerifyTest, KnownUsersAndGroupsPass) {
  struct Case {
    TLMgrScope scope;
    const char* object;
  } cases[] = {{kScopeUser, "bob"}, {kScopeUser, "alice"}, {kScopeGroup, "staff"},
               {kScopeSystem, "SYSTEM"}, {kScopeGeneral, "GENERAL"}};
  for (const Case& c : cases) {
    TLCommonCGI page;
    prepare(page, c.scope, c.object, "YES");
    page.verifyUpdateObject();
    EXPECT_EQ(std::string(page.updateObject), c.object);
    EXPECT_EQ(std::string(page.warningText), "");
  }
}

// User names are compared with their case, so "Bob" is not bob. An administrator gets KVT7034 or
// KVT7039 by the kind of object, any other user KVT7018 for both.
TEST_F(VerifyTest, UnknownObjectsAndMissingFieldsAreRefused) {
  EXPECT_TRUE(PageRequest::refused(verifyInChild(kScopeUser, "mallory", "YES", 1), "KVT7034"));
  EXPECT_TRUE(PageRequest::refused(verifyInChild(kScopeUser, "Bob", "YES", 0), "KVT7018"));
  EXPECT_TRUE(PageRequest::refused(verifyInChild(kScopeGroup, "nosuch", "YES", 1), "KVT7039"));
  EXPECT_TRUE(PageRequest::refused(verifyInChild(kScopeGroup, "nosuch", "NO", 0), "KVT7018"));
  // The system scope passes with "YES", so only the verify field can cause these refusals. Its
  // value must match exactly, and lower-case "yes" does not count.
  for (const char* verify : {static_cast<const char*>(nullptr), "", "yes"})
    EXPECT_TRUE(PageRequest::refused(verifyInChild(kScopeSystem, "SYSTEM", verify, 1), "KVT7002"));
}

// Both bob and staff pass while the folders exist, so the removed folders are the sole reason for
// the refusals. The message tells a list that could not be built from an object that is not in it:
// KVT7023 against KVT7034 for users, KVT7041 against KVT7039 for groups.
TEST_F(VerifyTest, ListsThatCannotBeBuiltAreReportedWithTheirCause) {
  request.tree.remove("tessel/userbase/users");
  request.tree.remove("tessel/userbase/groups");
  PageRun user = verifyInChild(kScopeUser, "bob", "YES", 1);
  EXPECT_TRUE(PageRequest::refused(user, "KVT7023"));
  // The diagnostic is the error number's message (KVT7091, the system's reason).
  EXPECT_NE(user.output.find("[KVT7091]"), std::string::npos) << user.output;
  EXPECT_TRUE(PageRequest::refused(verifyInChild(kScopeGroup, "staff", "YES", 1), "KVT7041"));
}

}  // namespace
