/*
 * Runs the name checks over accepted and refused examples, with the length limits and embedded NUL
 * bytes among them.
 */
#include "pages/framework/kvt_name_rules.h"

#include <gtest/gtest.h>

namespace {

TEST(NameRules, AccountNames) {
  // The last name has 20 characters, the longest allowed; the refused list ends with one of 21.
  for (const char* good : {"alice", "john.doe", "a", "Domain-User_1", "x.y.z", "12345678901234567890"})
    EXPECT_EQ(kvtIsValidAccountName(good), 1) << good;
  for (const char* bad : {"", ".", "..", "a..b", "../etc", "a/b", "a\\b", "a b", "a:b", "a;b",
                          "a*", "a?", "a\"b", "<a>", "[a]", "a|b", "a,b", "a+b", "\t",
                          "123456789012345678901"})
    EXPECT_EQ(kvtIsValidAccountName(bad), 0) << bad;
  // The explicit length keeps the NUL and the "b" in the name; without it only the valid "a" would
  // be tested.
  EXPECT_EQ(kvtIsValidAccountName(KVTString("a\0b", 3)), 0);
  EXPECT_EQ(kvtIsValidAccountName(KVTString("a\x7f")), 0);
}

TEST(NameRules, TerminalNames) {
  for (const char* good : {"term1", "abcdef012345", "t-1_a", "host.example.com"})
    EXPECT_EQ(kvtIsValidTerminalName(good), 1) << good;
  for (const char* bad : {"", ".t", "t.", "a..b", "..", "ab:cd", "a/b", "a b", "a%2e"})
    EXPECT_EQ(kvtIsValidTerminalName(bad), 0) << bad;
  EXPECT_EQ(kvtIsValidTerminalNameWithColons("ab:cd:ef"), 1);
  EXPECT_EQ(kvtIsValidTerminalNameWithColons("ab:cd/.."), 0);
  // One character over the limit of 255, with every byte permitted, so only the length can refuse
  // it.
  EXPECT_EQ(kvtIsValidTerminalName(KVTString(std::string(256, 'a').c_str())), 0);
}

}  // namespace
