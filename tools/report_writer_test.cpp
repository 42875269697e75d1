// What the report writer makes of gathered text in each mode.
#include "tools/report_writer.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace kvttools {
namespace {

// One gathered value and its expected outputs; HTML needs a single field because text() and
// lines() escape alike there.
struct Case {
  const char* gathered;
  const char* asText;   // text() in text mode
  const char* asLines;  // lines() in text mode
  const char* asHtml;   // either in HTML mode
};

// The rows pair a valid UTF-8 C1 character with a raw 0x9b byte: text mode writes both as "\xhh",
// byte by byte, while the valid letter in "caf\xc3\xa9" passes unchanged.
TEST(ReportWriterTest, GatheredTextIsEscapedForItsReaderInEachMode) {
  // A doubled backslash stands for the four visible characters the escaper writes, a single one
  // for the byte itself. A hex escape in a literal takes in every hex digit after it, so the
  // character that follows must not be one.
  const Case cases[] = {
      {"plain C:\\path", "plain C:\\path", "plain C:\\path", "plain C:\\path"},
      {"rep\x1b]0;T\x07\x1b[2Jdir", "rep\\x1b]0;T\\x07\\x1b[2Jdir", "rep\\x1b]0;T\\x07\\x1b[2Jdir",
       "rep\x1b]0;T\x07\x1b[2Jdir"},
      {"a\nb\n", "a\\x0ab\\x0a", "a\nb\n", "a\nb\n"},
      {"tab\there\r", "tab\\x09here\\x0d", "tab\\x09here\\x0d", "tab\there\r"},
      {"c1 \xc2\x9b raw \x9b", "c1 \\xc2\\x9b raw \\x9b", "c1 \\xc2\\x9b raw \\x9b", "c1 \xc2\x9b raw \x9b"},
      {"rtl \xe2\x80\xae end", "rtl \\xe2\\x80\\xae end", "rtl \\xe2\\x80\\xae end", "rtl \xe2\x80\xae end"},
      {"caf\xc3\xa9 <b>&", "caf\xc3\xa9 <b>&", "caf\xc3\xa9 <b>&", "caf\xc3\xa9 &lt;b&gt;&amp;"},
  };
  for (const Case& c : cases) {
    std::ostringstream text, lines, html;
    ReportWriter(text, ReportMode::kText).text(c.gathered);
    ReportWriter(lines, ReportMode::kText).lines(c.gathered);
    ReportWriter(html, ReportMode::kHtml).text(c.gathered);
    EXPECT_EQ(text.str(), c.asText) << c.gathered;
    EXPECT_EQ(lines.str(), c.asLines) << c.gathered;
    EXPECT_EQ(html.str(), c.asHtml) << c.gathered;
    std::ostringstream htmlLines;
    ReportWriter(htmlLines, ReportMode::kHtml).lines(c.gathered);
    EXPECT_EQ(htmlLines.str(), html.str());
  }
}

// The tabs show that markup() skips escaping, as text() would write each as "\x09"; either() takes
// its second argument in text mode.
TEST(ReportWriterTest, TheReportsOwnTextGoesOutAsItStands) {
  std::ostringstream text;
  ReportWriter(text, ReportMode::kText).markup("Execution time:\t\t\t").either("<br>", "\n");
  EXPECT_EQ(text.str(), "Execution time:\t\t\t\n");
}

}  // namespace
}  // namespace kvttools
