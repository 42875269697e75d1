#include "loginsvc/tll_refusals.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>

#include "loginsvc/tll_limits.h"
#include "loginsvc/tll_messages.h"
#include "loginsvc/tll_platform.h"
#include "ntshim/registry.h"
#include "tests/support/kvt_temp_dir.h"

namespace tlld {
namespace {

constexpr std::uint32_t kA = 0x0A000001;  // 10.0.0.1
constexpr std::uint32_t kB = 0x0A000002;

TEST(RefusalLog, FirstOfEachMessageFromAnAddressIsLoggedTheRestCounted) {
  RefusalLog log(60);
  EXPECT_TRUE(log.admit(kA, TLL7024, 1000));
  EXPECT_TRUE(log.admit(kA, TLL7138, 1000));  // another kind of refusal
  EXPECT_TRUE(log.admit(kB, TLL7024, 1000));  // another address
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(log.admit(kA, TLL7024, 2000 + i));
  EXPECT_FALSE(log.admit(kA, TLL7138, 3000));

  EXPECT_TRUE(log.takeEnded(60999).empty());  // the interval is not over yet
  const auto ended = log.takeEnded(61000);
  ASSERT_EQ(ended.size(), 1u);  // B had nothing held back
  EXPECT_EQ(ended[0].address, kA);
  EXPECT_EQ(ended[0].count, 6);
  EXPECT_TRUE(log.takeEnded(200000).empty());

  // A new interval logs the first refusal in full again.
  EXPECT_TRUE(log.admit(kA, TLL7024, 62000));
}

TEST(RefusalLog, AddressesBeyondTheTableAreCountedTogether) {
  RefusalLog log(60, 2);
  EXPECT_TRUE(log.admit(kA, TLL7024, 0));
  EXPECT_TRUE(log.admit(kB, TLL7024, 0));
  for (std::uint32_t a = 3; a < 10; ++a) EXPECT_FALSE(log.admit(0x0A000000 + a, TLL7024, 0));
  const auto ended = log.takeEnded(60000);
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].address, 0u);
  EXPECT_EQ(ended[0].count, 7);
}

// The summary names the accounts and the clients of the refusals it counts, the most
// frequent first, a bounded number of them, the rest summed up.
TEST(RefusalLog, SummaryNamesTheAccountsAndClientsTried) {
  RefusalLog log(60, 2);
  EXPECT_TRUE(log.admit(kA, TLL7138, 0, "bob"));  // in full, not in the summary
  for (const char* name : {"alice", "bob", "alice", "alice"}) log.admit(kA, TLL7138, 0, name);
  EXPECT_TRUE(log.admit(kA, TLL7024, 0));  // names no account
  EXPECT_TRUE(log.admit(kB, TLL7024, 0));
  for (std::uint32_t a : {3u, 4u, 3u}) log.admit(0x0A000000 + a, TLL7138, 0, "carol");

  const std::string many = "x" + std::string(100, 'y');
  for (int i = 0; i < 12; ++i)
    log.admit(kB, TLL7138, 0, i < 3 ? "root" : ("user" + std::to_string(i)).c_str());
  log.admit(kB, TLL7138, 0, many.c_str());

  const struct {
    std::uint32_t address;
    int count;
    const char* accounts;
    const char* clients;
  } expected[] = {
      {0, 3, "carol (3)", "10.0.0.3 (2), 10.0.0.4 (1)"},
      {kA, 4, "alice (3), bob (1)", "10.0.0.1 (4)"},
      {kB, 12, "root (2), user3 (1), user4 (1), user5 (1), user6 (1), more (6)", "10.0.0.2 (12)"},
  };
  auto ended = log.takeEnded(60000);
  std::sort(ended.begin(), ended.end(), [](const auto& x, const auto& y) { return x.address < y.address; });
  ASSERT_EQ(ended.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(ended[i].address, expected[i].address);
    EXPECT_EQ(ended[i].count, expected[i].count);
    EXPECT_EQ(ended[i].accounts, expected[i].accounts);
    EXPECT_EQ(ended[i].clients, expected[i].clients);
  }

  // Neither an account nor an address: "-"; a long name is cut.
  RefusalLog other(60);
  other.admit(kA, TLL7024, 0);
  other.admit(kA, TLL7024, 0);
  other.admit(kA, TLL7138, 0, "a");
  other.admit(kA, TLL7138, 0, many.c_str());
  const auto cut = other.takeEnded(60000);
  ASSERT_EQ(cut.size(), 1u);
  EXPECT_EQ(cut[0].accounts,
            "x" + std::string(RefusalLog::kNameBytes - 1, 'y') + "... (1)");
}

// What a logged refusal names reaches the summary: the account is its first insert.
TEST(RefusalLog, LoggedRefusalsTellTheirAccount) {
  RefusalLog log(60);
  tllSetRefusalLog(&log);
  {
    RefusalScope scope(kA);
    for (const char* name : {"bob", "bob\nforged", "mallory"}) tllLog(TLL7138, name);
    tllLog(TLL7015, "bob", 7);
  }
  tllSetRefusalLog(nullptr);
  const auto ended = log.takeEnded(tllMonotonicMs() + 61000);
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].accounts, "bob\\x0Aforged (1), mallory (1)");
  // The account is read as the first insert: it must be a text.
  for (int n = 0; n < kTllMessageCount; ++n) {
    if (!refusalNamesAccount(n)) continue;
    EXPECT_EQ(std::string(tllMessageDefs()[n].insertFormat).rfind("%s", 0), 0u) << n;
  }
}

TEST(RefusalLog, OnlyRefusalsInsideAScopeAreCounted) {
  RefusalLog log(60);
  tllSetRefusalLog(&log);
  EXPECT_TRUE(tllRefusalAdmitted(TLL7024));  // no client: logged as it comes
  {
    RefusalScope scope(kA);
    EXPECT_TRUE(tllRefusalAdmitted(TLL7024));
    EXPECT_FALSE(tllRefusalAdmitted(TLL7024));
    EXPECT_TRUE(tllRefusalAdmitted(TLL7049));  // not a refusal of a client's request
    EXPECT_TRUE(tllRefusalAdmitted(TLL7049));
  }
  EXPECT_TRUE(tllRefusalAdmitted(TLL7024));
  tllSetRefusalLog(nullptr);
}

// Every control character is escaped: those below 0x20, DEL, and the C1 controls
// U+0080-U+009F (a reader takes U+0085 for a line end, U+009B for the start of a
// control sequence), and so is every byte that is no part of valid UTF-8; letters of
// any script stay as they are.
TEST(LogInserts, ControlCharactersAreEscaped) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"bob", "bob"},
      {"bob\nTLL7001: forged", "bob\\x0ATLL7001: forged"},
      {"a\rb\tc\x1B[2J\x7F", "a\\x0Db\\x09c\\x1B[2J\\x7F"},
      {"dom\\bob %1 %%", "dom\\bob %1 %%"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"", ""},
      {"bob\x85TLL7001: forged", "bob\\x85TLL7001: forged"},
      {"\x80\x9B" "31m\x9F", "\\x80\\x9B31m\\x9F"},
      {"\xC2\x85", "\\xC2\\x85"},    // U+0085 in UTF-8
      {"\xC3\x85sa", "\xC3\x85sa"},    // U+00C5, its second byte 0x85, is a letter
      {"\xA0\xFF", "\\xA0\\xFF"},    // Latin-1 bytes are no UTF-8
      {"\xC3" "A\x85", "\\xC3A\\x85"},  // not a sequence: each byte on its own
  };
  for (const auto& c : cases) EXPECT_EQ(tllEscapeInsert(c.in), c.out) << c.in;
  EXPECT_EQ(tllEscapeInsert(nullptr), "");
}

TEST(ConnectionLimits, RegistryValuesInRangeOrDefaults) {
  kvt::test::TempDir temp{"tlld_limits_"};
  setenv("KVT_REGISTRY", temp.file("registry.ini").c_str(), 1);
  const ConnectionLimits defaults;
  ntshim::regSetDword(ntshim::kTlldKey, "MaxConnectionsPerAddress", 4);
  ntshim::regSetDword(ntshim::kTlldKey, "ConnectionLifetime", 0);      // out of range
  ntshim::regSetDword(ntshim::kTlldKey, "WorkerThreads", 100000);      // out of range
  ntshim::regSetString(ntshim::kTlldKey, "MaxAnnouncesPerConnection", "9");  // not a DWORD
  const ConnectionLimits read = readConnectionLimits();
  EXPECT_EQ(read.maxConnectionsPerAddress, 4);
  EXPECT_EQ(read.lifetimeSeconds, defaults.lifetimeSeconds);
  EXPECT_EQ(read.workerThreads, defaults.workerThreads);
  EXPECT_EQ(read.maxAnnounces, defaults.maxAnnounces);
  EXPECT_EQ(read.maxConnections, defaults.maxConnections);
  unsetenv("KVT_REGISTRY");
}

}  // namespace
}  // namespace tlld
