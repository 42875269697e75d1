#include "loginsvc/tll_refusals.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>

#include "loginsvc/tll_limits.h"
#include "loginsvc/tll_messages.h"
#include "loginsvc/tll_platform.h"
#include "ntshim/registry/registry.h"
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

  EXPECT_FALSE(log.takeEnded(60999).has_value());  // the period is not over yet
  const auto ended = log.takeEnded(61000);
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(ended->top, "10.0.0.1");
  EXPECT_EQ(ended->count, 6);
  EXPECT_EQ(ended->kinds, "TLL7024 (5), TLL7138 (1)");
  EXPECT_EQ(ended->clients, "10.0.0.1 (6)");
  EXPECT_FALSE(log.takeEnded(200000).has_value());

  // A new period logs the first refusal in full again.
  EXPECT_TRUE(log.admit(kA, TLL7024, 62000));
  // A period with nothing counted has no summary.
  EXPECT_FALSE(log.takeEnded(122000).has_value());
}

// Past the addresses a period keeps apart, refusals are counted together as "other
// addresses", never as a client of their own; past the records in full it allows,
// every refusal is counted.
TEST(RefusalLog, AddressesAndRecordsInFullAreBounded) {
  RefusalLog log(60, 2);
  EXPECT_TRUE(log.admit(kA, TLL7024, 0));
  EXPECT_TRUE(log.admit(kB, TLL7024, 0));
  for (std::uint32_t a = 3; a < 10; ++a) EXPECT_FALSE(log.admit(0x0A000000 + a, TLL7024, 0));
  const auto ended = log.takeEnded(60000);
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(ended->top, "other addresses");
  EXPECT_EQ(ended->clients, "other addresses (7)");
  EXPECT_EQ(ended->count, 7);

  RefusalLog few(60, 4096, 3);
  int inFull = 0;
  for (std::uint32_t a = 1; a <= 300; ++a) inFull += few.admit(0x0A000000 + a, TLL7007, 0);
  EXPECT_EQ(inFull, 3);
  EXPECT_EQ(few.takeEnded(60000)->count, 297);
}

// One summary a period, for every address: it counts by kind and names the accounts
// and the clients of the refusals it counts, the most frequent first, a bounded number
// of them, the rest summed up.
TEST(RefusalLog, SummaryNamesKindsAccountsAndClients) {
  RefusalLog log(60);
  EXPECT_TRUE(log.admit(kA, TLL7138, 0, "bob"));  // in full, not in the summary
  for (const char* name : {"alice", "bob", "alice", "alice"}) log.admit(kA, TLL7138, 0, name);
  EXPECT_TRUE(log.admit(kA, TLL7024, 0));  // names no account
  EXPECT_TRUE(log.admit(kB, TLL7024, 0));
  for (std::uint32_t a : {3u, 4u, 3u}) {
    log.admit(0x0A000000 + a, TLL7007, 0);
    log.admit(0x0A000000 + a, TLL7007, 0);
  }
  for (std::uint32_t a = 10; a < 20; ++a) {
    log.admit(0x0A000000 + a, TLL7162, 0);
    log.admit(0x0A000000 + a, TLL7162, 0);
  }
  const std::string many = "x" + std::string(100, 'y');
  log.admit(kB, TLL7138, 0, "root");
  for (int i = 0; i < 40; ++i)
    log.admit(kB, TLL7138, 0, i < 3 ? "root" : ("user" + std::to_string(i)).c_str());
  log.admit(kB, TLL7138, 0, many.c_str());

  const auto s = log.takeEnded(60000);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->count, 4 + 4 + 10 + 41);
  EXPECT_EQ(s->top, "10.0.0.2");
  EXPECT_EQ(s->kinds, "TLL7138 (45), TLL7162 (10), TLL7007 (4)");
  EXPECT_EQ(s->clients,
            "10.0.0.2 (41), 10.0.0.1 (4), 10.0.0.3 (3), 10.0.0.10 (1), 10.0.0.11 (1), 9 more (9)");
  EXPECT_EQ(s->accounts,
            "alice (3), root (3), bob (1), user3 (1), user4 (1), more (36)");

  // Neither an account nor an address: "-"; a long name is cut.
  RefusalLog other(60);
  other.admit(kA, TLL7024, 0);
  other.admit(kA, TLL7024, 0);
  other.admit(kA, TLL7138, 0, "a");
  other.admit(kA, TLL7138, 0, many.c_str());
  // A name escaped for the log is never cut inside an escape.
  const std::string escapedAtTheCut = std::string(RefusalLog::kNameBytes - 2, 'z') + "\\x0a";
  other.admit(kA, TLL7138, 0, escapedAtTheCut.c_str());
  const auto cut = other.takeEnded(60000);
  ASSERT_TRUE(cut.has_value());
  EXPECT_EQ(cut->accounts, "x" + std::string(RefusalLog::kNameBytes - 1, 'y') + "... (1), " +
                               std::string(RefusalLog::kNameBytes - 2, 'z') + "... (1)");
}

// What a logged refusal names reaches the summary: the account is its first insert.
TEST(RefusalLog, LoggedRefusalsTellTheirAccount) {
  RefusalLog log(60);
  tllSetRefusalLog(&log);
  {
    RefusalScope scope(kA);
    for (const char* name : {"bob", "bob\nforged", "mallory"}) tllLog(TLL7138, name);
    tllLog(TLL7015, "bob", 1);
    tllLog(TLL7015, "bob", 1);
  }
  tllSetRefusalLog(nullptr);
  const auto ended = log.takeEnded(tllMonotonicMs() + 61000);
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(ended->accounts, "bob\\x0aforged (1), mallory (1), bob (1)");
  // The account is read as the first insert: it must be a text.
  for (int n = 0; n < kTllMessageCount; ++n) {
    if (!refusalNamesAccount(n)) continue;
    EXPECT_EQ(std::string(tllMessageDefs()[n].insertFormat).rfind("%s", 0), 0u) << n;
  }
}

// A message that names its client has the client as its last insert, which tllLog
// adds: its insert format ends in a text, its first line in "Client: %N.".
TEST(RefusalLog, MessagesOfAClientNameIt) {
  int named = 0;
  for (int n = 0; n < kTllMessageCount; ++n) {
    if (!tllMessageNamesClient(n)) continue;
    ++named;
    const TllMessageDef& d = tllMessageDefs()[n];
    SCOPED_TRACE(d.id);
    const std::string format = d.insertFormat;
    std::size_t count = format.empty() ? 0 : 1;
    for (std::size_t at = format.find("%%%%"); at != std::string::npos; at = format.find("%%%%", at + 4))
      ++count;
    EXPECT_EQ(format.substr(format.size() - 2), "%s");
    const std::string text = d.builtinText;
    const std::string first = text.substr(0, text.find('\n'));
    EXPECT_NE(first.find("Client: %" + std::to_string(count) + "."), std::string::npos) << first;
  }
  EXPECT_GE(named, 10);
  RefusalScope scope(kA);
  EXPECT_STREQ(tllScopeClient(), "10.0.0.1");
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
      {"bob\nTLL7001: forged", "bob\\x0aTLL7001: forged"},
      {"a\rb\tc\x1B[2J\x7F", "a\\x0db\\x09c\\x1b[2J\\x7f"},
      {"dom\\bob %1 %%", "dom\\x5cbob %1 %%"},
      {"bob\\x0a", "bob\\x5cx0a"},  // four characters: never read as a line feed
      {"say \"hi\"", "say \\x22hi\\x22"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"", ""},
      {"bob\x85TLL7001: forged", "bob\\x85TLL7001: forged"},
      {"\x80\x9B" "31m\x9F", "\\x80\\x9b31m\\x9f"},
      {"\xC2\x85", "\\xc2\\x85"},    // U+0085 in UTF-8
      {"\xC3\x85sa", "\xC3\x85sa"},    // U+00C5, its second byte 0x85, is a letter
      {"\xA0\xFF", "\\xa0\\xff"},    // Latin-1 bytes are no UTF-8
      {"\xC3" "A\x85", "\\xc3A\\x85"},  // not a sequence: each byte on its own
  };
  for (const auto& c : cases) EXPECT_EQ(tllEscapeInsert(c.in), c.out) << c.in;
  EXPECT_EQ(tllEscapeInsert(nullptr), "");
}

TEST(ConnectionLimits, RegistryValuesInRangeOrDefaults) {
  kvt::test::TempDir temp{"tlld_limits_"};
  setenv("KVT_REGISTRY", temp.file("registry.ini").c_str(), 1);
  const ConnectionLimits defaults;
  EXPECT_EQ(ntshim::regSetDword(ntshim::kTlldKey, "MaxConnectionsPerAddress", 4), ntshim::kRegOk);
  EXPECT_EQ(ntshim::regSetDword(ntshim::kTlldKey, "ConnectionLifetime", 0), ntshim::kRegOk);      // out of range
  EXPECT_EQ(ntshim::regSetDword(ntshim::kTlldKey, "WorkerThreads", 100000), ntshim::kRegOk);      // out of range
  EXPECT_EQ(ntshim::regSetString(ntshim::kTlldKey, "MaxAnnouncesPerConnection", "9"), ntshim::kRegOk);  // not a DWORD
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
