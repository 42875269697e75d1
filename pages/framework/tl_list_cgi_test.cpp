// The list page through the page protocol, as the list program drives it: golden
// renderings of the user, group and terminal lists over the fake accounts and a
// small install tree, and the page's refusals.
#include "pages/framework/tl_list_cgi.h"

#include <gtest/gtest.h>

#include <string>

#include "pages/framework/page_test_support.h"

namespace {

using kvt_test::PageRequest;
using kvt_test::PageRun;

// Expected text of the server tag: scheme, host and language directory are joined, so the request
// must not look like TLS, or the scheme would be "https".
const std::string kBase = "<BASE HREF=http://kvt.example:8080/tesquill/EN_US/>";

// A list template whose first section is filled by `tag`.
std::string listTemplate(const std::string& tag) {
  // Each tag pins one rule. The row carries its tag twice because only the first is replaced by
  // the name. "KVT_SUB_OTHER" names no list, so its section ends up with no rows. The last
  // "KVT_SUB_SERVER" stands behind "KVT_SUB_STOP" and must stay as it is.
  return "<HTML><HEAD><!--\"KVT_SUB_SERVER\"--></HEAD><FORM ACTION=\"KVT_SUB_CLIENT_PAGE\">\"KVT_SUB_HIDDEN\"\n"
         "<UL><!--\"KVT_SUB_RBEGIN\"--><LI>\"" + tag + "\" \"" + tag + "\"</LI>\n"
         "<!--\"KVT_SUB_REND\"--></UL>\n"
         "<!--\"KVT_SUB_RBEGIN\"--><B>\"KVT_SUB_OTHER\"</B><!--\"KVT_SUB_REND\"-->\n"
         "</FORM>\"KVT_SUB_UNKNOWN\"<!--\"KVT_SUB_STOP\"-->\"KVT_SUB_SERVER\"</HTML>\n";
}

// The page the template gives with the rows shown (each "<LI>name tag</LI>\n").
std::string listPage(PageRequest& request, const std::string& tag,
                     const std::vector<std::string>& rows) {
  // The line break belongs to the row, since the template's row text runs up to the comment that
  // holds "KVT_SUB_REND".
  std::string items;
  for (const std::string& row : rows) items += "<LI>" + row + " \"" + tag + "\"</LI>\n";
  // The section markers stay in the page; only what stands between them changes. The template's
  // final line break is not expected in the output. The program kvtcgpgt is the one for client
  // TL5250, so this text fits only requests for that client.
  return std::string(PageRequest::kHeader) + "<HTML><HEAD>" + kBase +
         "</HEAD><FORM ACTION=\"../cgi-bin/kvtcgpgt.exe\">" +
         request.hiddenFields() + "\n<UL><!--\"KVT_SUB_RBEGIN\"-->" + items +
         "<!--\"KVT_SUB_REND\"--></UL>\n"
         "<!--\"KVT_SUB_RBEGIN\"--><!--\"KVT_SUB_REND\"-->\n"
         "</FORM>\"KVT_SUB_UNKNOWN\"<!--\"KVT_SUB_STOP\"-->\"KVT_SUB_SERVER\"</HTML>";
}

// Gives each test its own request, with a form and an install tree that a test changes before it
// renders. Form entries stay set between two renders of one test.
class ListPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folders must exist even when empty: a missing one is refused, while an empty one just
    // means that no object has settings.
    request.tree.mkdirs("tessel/userbase/users");
    request.tree.mkdirs("tessel/userbase/groups");
    request.tree.mkdirs("tessel/prodbase/configs");
  }
  PageRun render(const char* scope) {
    request.form["KVT_TAG_SCOPE"] = scope;
    // The page is built inside the callback because a refusal ends the process with status 255,
    // and the test still has to read the status and output afterwards.
    return request.run([] {
      TLListCGI page;
      page.processFormInput();
      // This only holds the header; it goes out with the body, so the steps below can still refuse
      // with another status.
      page.writeContentType();
      page.setupEnvironment();
      page.setHtmlTemplate();
      page.renderHtml();
      page.restoreEnvironment();
    });
  }
  PageRequest request;
};

TEST_F(ListPageTest, UserListGolden) {
  request.templateFile("userlist.htm", listTemplate("KVT_SUB_TLUSER"));
  // The file, not the folder, earns the mark: carol moves ahead of alice with "* ", while bob,
  // whose folder is empty, keeps his place unmarked.
  request.tree.file("tessel/userbase/users/carol/TL5250/pref");
  request.tree.mkdirs("tessel/userbase/users/bob");
  PageRun r = render("USER");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output, listPage(request, "KVT_SUB_TLUSER", {"* carol", "alice", "bob"}));
}

TEST_F(ListPageTest, GroupListGolden) {
  request.templateFile("grplist.htm", listTemplate("KVT_SUB_TLGROUP"));
  // By name staff would come last; its preference file puts it before kvtadmin and kvtuser.
  request.tree.file("tessel/userbase/groups/staff/TL5250/pref");
  PageRun r = render("GROUP");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output,
            listPage(request, "KVT_SUB_TLGROUP", {"* staff", "kvtadmin", "kvtuser"}));
}

// Without scripts the list's Open goes to the settings program of the client type
// the list was asked for.
TEST_F(ListPageTest, OpenGoesToTheClientsSettingsProgram) {
  // With no repeated section in the template, the output is just the header and the form tag,
  // whatever groups exist.
  request.templateFile("grplist.htm", "<FORM ACTION=\"KVT_SUB_CLIENT_PAGE\">");
  struct Case {
    const char* client;
    const char* program;
  } cases[] = {{"TL5250", "kvtcgpgt"}, {"RUN", "kvtcgsgt"}, {"INET", "kvtcgsgt"},
               {"SET", "kvtcgsgt"},    {"LANG", "kvtcglgt"}, {"JVMAV", "kvtcgjgt"}};
  for (const Case& c : cases) {
    // Overwrites the client of the previous turn; for "LANG" the expected action is
    // "../cgi-bin/kvtcglgt.exe".
    request.form["KVT_TAG_CLIENT"] = c.client;
    PageRun r = render("GROUP");
    EXPECT_EQ(r.output, std::string(PageRequest::kHeader) + "<FORM ACTION=\"../cgi-bin/" + c.program + ".exe\">")
        << c.client;
  }
}

TEST_F(ListPageTest, TerminalListGoldenEscapesNamesFromFiles) {
  request.templateFile("termlist.htm", listTemplate("KVT_SUB_TLTERM"));
  // The names shown lose ".tlt": "lab one.tlt" gives "lab", and "x&<y>.tlt" gives
  // "x&amp;&lt;y&gt;".
  for (const char* f : {"a.tlt", "lab one.tlt", "x&<y>.tlt"})
    request.tree.file(std::string("tessel/prodbase/configs/") + f);
  PageRun r = render("TERM");
  ASSERT_EQ(r.status, 0) << r.output;
  // Every terminal has preferences; a name with a blank shows its first word.
  EXPECT_EQ(r.output,
            listPage(request, "KVT_SUB_TLTERM", {"* a", "* lab", "* x&amp;&lt;y&gt;"}));
}

TEST_F(ListPageTest, RowTagNotScopeChoosesTheList) {
  // The group page's file gets a row tag for users, so scope and tag disagree. No user has a
  // preference file here, so the names come unmarked.
  request.templateFile("grplist.htm", listTemplate("KVT_SUB_TLUSER"));
  PageRun r = render("GROUP");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output, listPage(request, "KVT_SUB_TLUSER", {"alice", "bob", "carol"}));
}

TEST_F(ListPageTest, TemplateFollowsScope) {
  struct Case {
    TLMgrScope scope;
    const char* file;
  } cases[] = {{kScopeTerm, "/termlist.htm"},   {kScopeGroup, "/grplist.htm"},
               {kScopeUser, "/userlist.htm"},   {kScopeSystem, "/userlist.htm"},
               {kScopeGeneral, "/userlist.htm"}};
  for (const Case& c : cases) {
    // Scope and language path are set by hand in place of processFormInput, so no form is needed.
    // Only the file name is checked, and system and general scope must fall back to the user list.
    TLListCGI page;
    page.nlv = PageRequest::kNlv;
    page.scope = c.scope;
    page.setHtmlTemplate();
    EXPECT_EQ(std::string(page.htmlFileName), std::string(PageRequest::kNlv) + c.file);
  }
}

TEST_F(ListPageTest, ListsThatCannotBeShownAreRefused) {
  // All three templates exist, so the refusals below come from the lists and not from a template
  // that cannot be read.
  request.templateFile("userlist.htm", listTemplate("KVT_SUB_TLUSER"));
  request.templateFile("grplist.htm", listTemplate("KVT_SUB_TLGROUP"));
  request.templateFile("termlist.htm", listTemplate("KVT_SUB_TLTERM"));
  // No terminal folder at all.
  request.tree.remove("tessel/prodbase/configs");
  PageRun terminals = render("TERM");
  EXPECT_TRUE(PageRequest::refused(terminals, "KVT7017"));
  // The page must also carry the cause, KVT7091, beside the message that the list failed.
  EXPECT_NE(terminals.output.find("[KVT7091]"), std::string::npos) << terminals.output;
  // The user and group folders missing.
  request.tree.remove("tessel/userbase/users");
  EXPECT_TRUE(PageRequest::refused(render("USER"), "KVT7011"));
  request.tree.remove("tessel/userbase/groups");
  EXPECT_TRUE(PageRequest::refused(render("GROUP"), "KVT7040"));
  // No scope.
  request.form.erase("KVT_TAG_SCOPE");
  // render would set the scope again, so the page is driven by hand, and only as far as the step
  // that reads the form.
  PageRun noScope = request.run([] {
    TLListCGI page;
    page.processFormInput();
  });
  EXPECT_TRUE(PageRequest::refused(noScope, "KVT7002"));
}

TEST_F(ListPageTest, SectionWithoutEndMarkerNamesTheTemplate) {
  request.templateFile("userlist.htm",
                       "<UL><!--\"KVT_SUB_RBEGIN\"--><LI>\"KVT_SUB_TLUSER\"</LI></UL>");
  PageRun r = render("USER");
  EXPECT_TRUE(PageRequest::refused(r, "KVT7003"));
  // The message has to name the file, so that an administrator knows which template to mend.
  EXPECT_NE(r.output.find("userlist.htm"), std::string::npos) << r.output;
}

TEST_F(ListPageTest, StopBeforeASectionLeavesItUnfilled) {
  // The stop tag comes before the section, so the markers, the row and its tag must all come out
  // exactly as written.
  std::string text = "<!--\"KVT_SUB_STOP\"--><UL><!--\"KVT_SUB_RBEGIN\"-->"
                     "<LI>\"KVT_SUB_TLUSER\"</LI><!--\"KVT_SUB_REND\"--></UL>";
  request.templateFile("userlist.htm", text);
  PageRun r = render("USER");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output, std::string(PageRequest::kHeader) + text);
}

// No terminal configured is no error: the terminals' page says so in its own
// section and keeps its name field, where the administrator types the terminal
// to set up; with a terminal, the section goes and the list shows.
TEST_F(ListPageTest, NoTerminalConfiguredKeepsTheNameField) {
  request.templateFile("termlist.htm",
                       "<HTML><!--\"KVT_SUB_WHEN_NO_TERMINALS\"-->none yet<!--\"KVT_SUB_END_NO_TERMINALS\"-->"
                       "<!--\"KVT_SUB_WHEN_NOT_NO_TERMINALS\"--><UL><!--\"KVT_SUB_RBEGIN\"--><LI>\"KVT_SUB_TLTERM\""
                       "</LI><!--\"KVT_SUB_REND\"--></UL><!--\"KVT_SUB_END_NOT_NO_TERMINALS\"-->"
                       "<INPUT NAME=\"KVT_TAG_TERM\"></HTML>");
  // SetUp made the configs folder and left it empty, which is what separates this case from the
  // refused one with no folder.
  PageRun none = render("TERM");
  ASSERT_EQ(none.status, 0) << none.output;
  EXPECT_EQ(none.output, std::string(PageRequest::kHeader) + "<HTML>none yet<INPUT NAME=\"KVT_TAG_TERM\"></HTML>");
  // One file flips both conditions for the next render: the "none yet" text goes and the list
  // block stays.
  request.tree.file("tessel/prodbase/configs/lab-07.tlt");
  PageRun one = render("TERM");
  ASSERT_EQ(one.status, 0) << one.output;
  // The markers of the conditional sections are removed, while those of the repeated section
  // remain around the single row.
  EXPECT_EQ(one.output, std::string(PageRequest::kHeader) +
                            "<HTML><UL><!--\"KVT_SUB_RBEGIN\"--><LI>* lab-07</LI><!--\"KVT_SUB_REND\"--></UL>"
                            "<INPUT NAME=\"KVT_TAG_TERM\"></HTML>");
}

}  // namespace
