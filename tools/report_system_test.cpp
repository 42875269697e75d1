/*
 * Pins how the output mode is chosen and how the writer and its formatting helpers shape a value.
 * The mode cases run through a fake system filled from a table, while the writer tests compare
 * whole strings collected in string streams. A changed marker, escape or rounding therefore shows
 * up as a differing mode or string.
 */
#include "tools/report_system.h"

#include <gtest/gtest.h>

#include <sstream>

#include "tools/fake_report_system.h"

namespace kvttools {
namespace {

TEST(ReportMode, HtmlForACgiRequestOrTheHtmlArgument) {
  struct Case {
    std::map<std::string, std::string> vars;
    std::vector<const char*> args;
    ReportMode mode;
    // Kept apart from mode because "-html" gives HTML without making the run a CGI request.
    bool cgi;
  };
  const Case cases[] = {
      {{}, {"kvtsvctool"}, ReportMode::kText, false},
      {{}, {"kvtsvctool", "-html"}, ReportMode::kHtml, false},
      {{}, {"kvtsvctool", "-HTML"}, ReportMode::kHtml, false},
      {{}, {"kvtsvctool", "-htm"}, ReportMode::kText, false},
      {{}, {"kvtsvctool", "x", "-html"}, ReportMode::kText, false},
      {{{"SERVER_PROTOCOL", "HTTP/1.1"}}, {"kvtsvctool"}, ReportMode::kHtml, true},
      {{{"GATEWAY_INTERFACE", "CGI/1.1"}}, {"kvtsvctool"}, ReportMode::kHtml, true},
      {{{"REQUEST_METHOD", "GET"}}, {"kvtsvctool"}, ReportMode::kHtml, true},
      {{{"SERVER_NAME", "tessel"}}, {"kvtsvctool"}, ReportMode::kText, false},
  };
  for (const auto& c : cases) {
    // A new system for each case, so no variable carries over from the case before.
    testing::FakeReportSystem system;
    system.vars = c.vars;
    EXPECT_EQ(selectMode(static_cast<int>(c.args.size()), c.args.data(), system), c.mode);
    EXPECT_EQ(isCgiRequest(system), c.cgi);
  }
}

TEST(ReportWriter, EscapesOutsideTextOnlyInHtml) {
  std::ostringstream html, text;
  ReportWriter(html, ReportMode::kHtml).markup("<TD>").text("a<b>&\"c'").markup("</TD>");
  ReportWriter(text, ReportMode::kText).markup("<TD>").text("a<b>&\"c'").markup("</TD>");
  EXPECT_EQ(html.str(), "<TD>a&lt;b&gt;&amp;&quot;c&#39;</TD>");
  EXPECT_EQ(text.str(), "<TD>a<b>&\"c'</TD>");
}

TEST(ReportWriter, FormatsLikeTheReportsPrintfFields) {
  EXPECT_EQ(fixedWidth("abc", 5), "  abc");
  EXPECT_EQ(fixedWidth("abcdefgh", 5), "abcde");
  // 5000 MB is 5,242,880,000 bytes, more than 32 bits hold, and the ull suffix keeps the product
  // itself from overflowing int.
  EXPECT_EQ(formatMegabytes(5000ull * 1024 * 1024), "5000.00");  // beyond 4 GB
  EXPECT_EQ(formatMegabytes(1536ull * 1024), "1.50");
  EXPECT_EQ(formatMegabytes(0), "0.00");
}

}  // namespace
}  // namespace kvttools
