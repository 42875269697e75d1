/*
 * Compares deferred converters with plain ones from KVTFactory, which serve as the reference for
 * result, rc and text. The first test gets its converters from the page's factory functions, which
 * may wrap them, so it looks at the actual type before deciding what it can check. The second
 * builds a deferred converter directly and uses differences in the event count to show when a
 * set-up failure is logged.
 */
#include "foundation/kvt_deferred_converter.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/kvt_ascii_run_converter.h"
#include "foundation/kvt_factory.h"
#include "foundation/kvt_message_test_log.h"
#include "foundation/kvt_platform_utils.h"
#include "foundation/kvt_string.h"
#include "ntshim/eventlog/eventlog.h"

namespace {

std::string str(const KVTString& s) { return std::string(static_cast<const char*>(s), s.length()); }

// Gives the total so far, not the new records, so callers subtract a count taken earlier.
std::size_t eventCount() {
  std::vector<ntshim::EventRecord> records;
  EXPECT_EQ(ntshim::readEvents("kvtcgi", records), 0);
  return records.size();
}

class DeferredConverterTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(kvtOpenTestLog(log_)); }
  void TearDown() override { kvtCloseTestLog(log_); }
  KvtTestLog log_;
};

// The converters a page makes for its language open nothing until they convert, and then
// convert as the plain converter does: exactly, with substitutes, and refusing bad input.
TEST_F(DeferredConverterTest, PageConvertersOpenOnFirstUseAndConvertAsPlain) {
  // to and from are for the plain reference converter; the page's function takes one code set
  // only. The texts include an exact conversion (E9 to UCS-2), a character with no counterpart
  // (0100 in CP1252) and a GBK lead byte with nothing after it.
  struct Case {
    const char* what;
    Converter* (*make)(const KVTString&);
    const char* to;
    const char* from;
    std::string text;
  } cases[] = {
      {"to UCS-2", getTargetToUCS2Converter, "UCS-2BE", "CP1252", "caf\xE9"},
      {"to Latin-1", getTargetToLatin1Converter, "CP1252", "CP1250", "\xB9 z"},  // no CP1252 a-ogonek
      {"to UCS-2, malformed", getTargetToUCS2Converter, "UCS-2BE", "GBK", "a\x81"},
      {"from UCS-2", getUCS2ToTargetConverter, "CP1252", "UCS-2BE", std::string("\0a\x01\x00", 4)},
      {"from Latin-1", getLatin1ToTargetConverter, "CP1251", "CP1252", "\x80 euro \xE9"},
  };
  for (const Case& c : cases) {
    // The page's own code set is the source for the two getTargetTo functions and the destination
    // for the others: GBK comes from from, CP1251 from to.
    const std::string target = std::string(c.make == getTargetToUCS2Converter || c.make == getTargetToLatin1Converter
                                               ? c.from
                                               : c.to);
    Converter* page = c.make(KVTString(target.c_str()));
    ASSERT_NE(page, nullptr) << c.what;
    auto* deferred = dynamic_cast<KvtDeferredConverter*>(page);
    // A wrapper is not itself a KvtDeferredConverter, so the cast above gives null and isOpened
    // cannot be asked. This branch checks the converted ASCII text instead.
    if (dynamic_cast<KvtAsciiRunConverter*>(page) || dynamic_cast<KvtAsciiTextConverter*>(page)) {
      ASSERT_EQ(deferred, nullptr);
      // The wrapped converter is the deferred one: ASCII alone leaves it closed.
      auto inCodeSet = [](const char* codeSet) {
        std::string text;
        for (char ch : std::string("plain text")) {
          // In big-endian UCS-2 an ASCII letter is a zero byte and then the letter, so p becomes
          // 00 70. The other code sets in the table keep the single byte.
          if (std::string(codeSet) == "UCS-2BE") text.push_back('\0');
          text.push_back(ch);
        }
        return text;
      };
      const std::string text = inCodeSet(c.from);
      KVTString ascii(text.data(), static_cast<unsigned>(text.size()));
      KVTString out;
      int rc = 0;
      EXPECT_EQ(page->Convert(ascii, out, rc), 0) << c.what;
      EXPECT_EQ(str(out), inCodeSet(c.to)) << c.what;
    } else {
      ASSERT_NE(deferred, nullptr) << c.what;
      EXPECT_FALSE(deferred->isOpened()) << c.what;
    }
    Converter* plain = KVTFactory::createConverter(c.to, c.from);
    // Convert takes its input and output by non-const reference, so each converter gets its own
    // pair. The starting values "unchanged" and 77 would show a converter that failed to store
    // what the other one stored.
    KVTString in1(c.text.data(), static_cast<unsigned>(c.text.size())), in2 = in1;
    KVTString out1("unchanged"), out2("unchanged");
    int rc1 = 77, rc2 = 77;
    const int r1 = page->Convert(in1, out1, rc1);
    const int r2 = plain->Convert(in2, out2, rc2);
    // Comparing the two converters covers failures as well: for the malformed GBK text both must
    // give -1 and leave "unchanged" in place.
    EXPECT_EQ(r1, r2) << c.what;
    EXPECT_EQ(rc1, rc2) << c.what;
    EXPECT_EQ(str(out1), str(out2)) << c.what;
    if (deferred != nullptr) {
      EXPECT_TRUE(deferred->isOpened()) << c.what;
    }
    KVTFactory::deleteConverter(plain);
    KVTFactory::deleteConverter(page);
  }
}

// A code set that does not open fails at the first conversion and is logged then, as the
// plain converter logs it when made; later conversions fail without logging again.
TEST_F(DeferredConverterTest, SetUpFailureIsReportedAtFirstUse) {
  std::size_t before = eventCount();
  Converter* plain = KVTFactory::createConverter("KVT-NO-SUCH-SET", "CP1252");
  // The number of records for one set-up failure is measured rather than written down, so the test
  // holds whatever that number is.
  const std::size_t plainEvents = eventCount() - before;
  ASSERT_GT(plainEvents, 0u);
  // Built directly because the test needs a code set that cannot open. deleteConverter frees it
  // all the same, through the Converter base.
  Converter* c = new KvtDeferredConverter("KVT-NO-SUCH-SET", "CP1252");
  // Taken again so that the plain converter's records stay out of the difference.
  before = eventCount();
  EXPECT_EQ(c->isOpenFailed(), 0);  // nothing tried yet
  // Round 0 opens the converter and logs the failure. In round 1 open() returns the same broken
  // converter, which fails silently, so the difference must still equal plainEvents.
  for (int round = 0; round < 2; ++round) {
    KVTString in("abc"), out("unchanged"), plainOut("unchanged");
    int rc = 0, plainRc = 0;
    EXPECT_EQ(c->Convert(in, out, rc), plain->Convert(in, plainOut, plainRc));
    EXPECT_EQ(rc, plainRc);
    EXPECT_EQ(str(out), "unchanged");
    EXPECT_EQ(c->isOpenFailed(), 1);
    EXPECT_EQ(eventCount() - before, plainEvents) << "round " << round;
  }
  KVTFactory::deleteConverter(c);
  KVTFactory::deleteConverter(plain);
}

}  // namespace
