/*
 * Holds the built-in message table to its numbering and text layout, then compares it with the
 * event message file built beside it. Both tests walk the table by message number, so a row moved
 * or left out shows up as a wrong number or id. The second test needs KVT_BINARY_DIR and is
 * skipped without it.
 */
#include "loginsvc/tll_messages.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "ntshim/nls/catalogue.h"
#include "tests/support/kvt_catalogue_words.h"

namespace tlld {
namespace {

TEST(Messages, NumbersIdsAndTexts) {
  const TllMessageDef* defs = tllMessageDefs();
  int informational = 0;
  for (int i = 0; i < kTllMessageCount; ++i) {
    const TllMessageDef& d = defs[i];
    SCOPED_TRACE(d.id);
    EXPECT_EQ(d.number, i);
    const int n = std::stoi(std::string(d.id + 3)) - 7000;
    // The ids jump from TLL7055 to TLL7100 while the positions run on: 7055 gives 55 - 1 = 54, and
    // 7100 gives 100 - 100 + 55 = 55.
    EXPECT_EQ(i, n <= 55 ? n - 1 : n - 100 + 55);
    const std::string text = d.builtinText;
    const std::string start = "Retrieval failed for the message: TLLD_MSG_C_" +
                              std::to_string(n) + ": {TLLD_MSG_INDEX_" + std::to_string(n) +
                              ",0} " + d.id + ": ";
    EXPECT_EQ(text.rfind(start, 0), 0u);
    EXPECT_EQ(text.back(), '\n');
    // A blank line after a space ends the first-level text, where formatMessage cuts it; texts
    // without one have no further paragraphs.
    if (text.find(" \n\n") == std::string::npos) ++informational;
    EXPECT_EQ(kvt::test::catalogueWordFault(text), "") << text;
    EXPECT_TRUE(d.level == kLevelError || d.level == kLevelInfo);
  }
  EXPECT_EQ(informational, 42);
  EXPECT_EQ(defs[TLL7013].number, 12);
  EXPECT_EQ(defs[TLL7014].number, 13);
  EXPECT_EQ(defs[TLL7022].destinations, kToEventLog);
  // Printing turns each "%%%%" into "%%", the mark expandInserts splits the inserts at.
  EXPECT_EQ(std::string(defs[TLL7100].insertFormat), "%s%%%%%s%%%%%d");
}

// The event message file holds, for every message number, the built-in text's
// first-level text led by its id, as the event log's reader shows it.
TEST(Messages, EventMessageFileMatchesTheTable) {
  const char* bin = std::getenv("KVT_BINARY_DIR");
  if (bin == nullptr) GTEST_SKIP() << "KVT_BINARY_DIR not set";
  std::string error;
  auto catalogue = ntshim::MessageCatalogue::open(std::string(bin) + "/data/tlld/tlldmsg.dll", &error);
  ASSERT_TRUE(catalogue.has_value()) << error;
  EXPECT_EQ(catalogue->size(), static_cast<std::size_t>(kTllMessageCount));
  for (int i = 0; i < kTllMessageCount; ++i) {
    const TllMessageDef& d = tllMessageDefs()[i];
    SCOPED_TRACE(d.id);
    const auto text = catalogue->find(static_cast<std::uint32_t>(i));
    ASSERT_TRUE(text.has_value());
    std::string builtin = d.builtinText;
    builtin = builtin.substr(builtin.find(d.id));
    const std::string first = builtin.substr(0, builtin.find('\n'));
    // The space left before the line break is dropped, and only the start is compared, so the
    // file's text may run on.
    EXPECT_EQ(std::string(*text).rfind(first.substr(0, first.size() - (first.back() == ' ')), 0), 0u);
  }
}

}  // namespace
}  // namespace tlld
