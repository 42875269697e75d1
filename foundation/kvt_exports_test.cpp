/*
 * Checks the exported globals as they stand at load, before a program's start-up has set them, and
 * the layout of the version text.
 */
#include "foundation/kvt_exports.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(KvtExportsTest, InitialValues) {
  EXPECT_STREQ(cgiFileName, "unknown");
  EXPECT_EQ(pMessageTable, nullptr);
  EXPECT_EQ(htmlHeaderSent, 0);
  EXPECT_EQ(ErrorMsgHtml, 0);
  EXPECT_EQ(KVTBrindleWebServer, 0);
  EXPECT_EQ(gIsTraceOn, 1);
  for (char c : STAGE1_PROD_SHIPPED_STARTUP) ASSERT_EQ(c, '\0');
  for (char c : STAGE1_USER_ADMIN_STARTUP) ASSERT_EQ(c, '\0');
  EXPECT_EQ(kvtEmptyString().length(), 0u);
  EXPECT_TRUE(kvtEmptyString() == "");
}

TEST(KvtExportsTest, VersionTextCarriesTheBuildDateAndTime) {
  ASSERT_NE(dllDisplayVersionString, nullptr);
  const std::string text(dllDisplayVersionString);
  const std::string prefix = "7710-K42, NT KVT R3.11, Compiled on: ";
  ASSERT_EQ(text.compare(0, prefix.size(), prefix), 0);
  // "Mmm dd yyyy hh:mm:ss"
  const std::string stamp = text.substr(prefix.size());
  // __DATE__ has 11 characters and __TIME__ has 8, so with the space between them the total is 20.
  // A day below 10 is padded with a space, which keeps the positions below fixed.
  ASSERT_EQ(stamp.size(), 20u);
  EXPECT_EQ(stamp[3], ' ');
  EXPECT_EQ(stamp[6], ' ');
  EXPECT_EQ(stamp[11], ' ');
  EXPECT_EQ(stamp[14], ':');
  EXPECT_EQ(stamp[17], ':');
}

}  // namespace
