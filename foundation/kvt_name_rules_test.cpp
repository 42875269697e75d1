/*
 * Feeds tables of accepted and refused text to the account, terminal, address and
 * control-character checks and compares each answer with 1 or 0. The checks keep no state between
 * calls, so rows can be added in any order. Rows sit on both sides of a limit where there is one.
 */
#include "foundation/kvt_name_rules.h"

#include <gtest/gtest.h>

namespace {

TEST(NameRules, AccountNames) {
  // The last name has 20 bytes, the longest allowed; the 21-digit one below is refused for its
  // length alone.
  for (const char* good : {"alice", "john.doe", "a", "Domain-User_1", "x.y.z", "12345678901234567890"})
    EXPECT_EQ(kvtIsValidAccountName(good), 1) << good;
  for (const char* bad : {"", ".", "..", "a..b", "../etc", "a/b", "a\\b", "a b", "a:b", "a;b",
                          "a*", "a?", "a\"b", "<a>", "[a]", "a|b", "a,b", "a+b", "\t",
                          "123456789012345678901"})
    EXPECT_EQ(kvtIsValidAccountName(bad), 0) << bad;
  // The explicit length keeps the NUL and the byte after it in the string.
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
  // All letters, so only the 255-byte limit can refuse it.
  EXPECT_EQ(kvtIsValidTerminalName(KVTString(std::string(256, 'a').c_str())), 0);
  // Names of the files the system keeps beside the terminals' files, or ending like
  // them: such a terminal's stub would replace that file. Only the ending counts.
  for (const char* reserved : {"hosts.kvt", "standard.kvt", "defaults.kvt", "defaults.dft", "configd.doc",
                               "kiosks.tll", "tllduser.cfg", "term01.tlt", "term01.trm", "HOSTS.KVT",
                               "a.Tlt"}) {
    EXPECT_EQ(kvtIsValidTerminalName(reserved), 0) << reserved;
    EXPECT_EQ(kvtIsValidTerminalNameWithColons(reserved), 0) << reserved;
  }
  // An ending counts only with its dot and as the last four bytes: "a.kvtx" ends in "kvtx", so it
  // passes.
  for (const char* good : {"kvt", "tlt", "hosts", "a.kvtx", "a.tl", "trm.example"})
    EXPECT_EQ(kvtIsValidTerminalName(good), 1) << good;
}

TEST(NameRules, TerminalAddresses) {
  for (const char* good : {"127.0.0.1", "10.0.0.9", "::1", "fe80::1%eth0", "2001:db8::7",
                           "::ffff:192.0.2.1"})
    EXPECT_EQ(kvtIsIpAddress(good), 1) << good;
  for (const char* bad : {"", "1.2.3", "1.2.3.4.5", "256.1.1.1", "host", "1.2.3.4 ", "<b>",
                          "::1%", "fe80::1%e/th", "1.2.3.4\n", "1.2.3.4%eth0"})
    EXPECT_EQ(kvtIsIpAddress(bad), 0) << bad;
  EXPECT_EQ(kvtIsIpAddress(KVTString("1.2.3.4\0x", 9)), 0);
}

TEST(NameRules, ControlCharacters) {
  EXPECT_EQ(kvtHasControlCharacter("plain text, even <markup> & \xC3\xA9"), 0);
  for (const KVTString& bad : {KVTString("a\0b", 3), KVTString("a\rb"), KVTString("a\nb"),
                               KVTString("\t"), KVTString("a\x7f")})
    EXPECT_EQ(kvtHasControlCharacter(bad), 1);
}

}  // namespace
