/*
 * Runs converters made by KVTFactory on known byte strings and compares the result code, rc, the
 * output text and, where failure matters, the event records left behind. The fixture opens a fresh
 * test log before a converter test and frees the converters afterwards, so the tests themselves
 * free nothing. Events add up within a test, so a count covers the calls made so far and the order
 * of steps matters. The last test stands apart from the fixture and checks the exception that
 * carries a file name.
 */
#include "foundation/kvt_converter.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "foundation/kvt_conversion_exception.h"
#include "foundation/kvt_factory.h"
#include "foundation/kvt_message_test_log.h"
#include "foundation/kvt_string.h"
#include "ntshim/eventlog/eventlog.h"

namespace {

// Built from pointer and length, because UCS-2 text holds zero bytes and a NUL-terminated copy of
// "\0a" would come out empty.
std::string str(const KVTString& s) { return std::string(static_cast<const char*>(s), s.length()); }
KVTString kvt(const std::string& s) { return KVTString(s.data(), static_cast<unsigned>(s.size())); }

constexpr const char* kShiftJis = "WINDOWS-31J";

class ConverterTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(kvtOpenTestLog(log_)); }
  void TearDown() override {
    // The loop variable is a reference because deleteConverter nulls the pointer it is given,
    // which leaves no stale entry in made_.
    for (Converter*& c : made_) KVTFactory::deleteConverter(c);
    kvtCloseTestLog(log_);
  }
  // The fixture keeps ownership: a test uses the returned pointer and must not delete it, or
  // TearDown would free it again.
  Converter* make(const char* to, const char* from) {
    made_.push_back(KVTFactory::createConverter(to, from));
    return made_.back();
  }
  // Converts text; returns the result and sets out and rc.
  int convert(Converter* c, const std::string& text, std::string& out, int& rc) {
    KVTString in = kvt(text);
    // Starts with the caller's text, so a failure that leaves the result alone shows up as the old
    // value, such as "before".
    KVTString result = kvt(out);
    const int r = c->Convert(in, result, rc);
    out = str(result);
    return r;
  }
  std::vector<ntshim::EventRecord> events() {
    std::vector<ntshim::EventRecord> records;
    EXPECT_EQ(ntshim::readEvents("kvtcgi", records), 0);
    return records;
  }
  KvtTestLog log_;
  std::vector<Converter*> made_;
};

TEST_F(ConverterTest, RoundTripsBetweenCp1252Ucs2AndShiftJis) {
  struct Case {
    const char* codeSet;
    std::string text;
    std::string ucs2;
  };
  // The Latin-1 literal is split after DF because a hex escape swallows the hex digits that follow
  // it, and the letter e is one. The UCS-2 texts need explicit lengths because of their zero
  // bytes: 7 characters give 14 bytes and 8 give 16.
  const Case cases[] = {
      {kKvtLatin1CodeSet, "Gr\xFC\xDF" "e \x80", std::string("\0G\0r\0\xFC\0\xDF\0e\0 \x20\xAC", 14)},
      {kShiftJis, "\x93\xFA\x96\x7B abc \x83\x65", std::string("\x65\xE5\x67\x2C\0 \0a\0b\0c\0 \x30\xC6", 16)},
  };
  for (const auto& c : cases) {
    Converter* toUcs2 = make(kKvtUcs2CodeSet, c.codeSet);
    Converter* back = make(c.codeSet, kKvtUcs2CodeSet);
    std::string ucs2, text;
    // 99 is not a success value, so the check below shows that Convert itself stored 0.
    int rc = 99;
    ASSERT_EQ(convert(toUcs2, c.text, ucs2, rc), 0) << c.codeSet;
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(ucs2, c.ucs2) << c.codeSet;
    ASSERT_EQ(convert(back, ucs2, text, rc), 0) << c.codeSet;
    EXPECT_EQ(text, c.text) << c.codeSet;
  }
  // CP1252 to Shift-JIS and back, in place.
  Converter* toSjis = make(kShiftJis, kKvtLatin1CodeSet);
  Converter* toLatin = make(kKvtLatin1CodeSet, kShiftJis);
  // One object serves as source and result. ASCII letters and the space have the same bytes in
  // both code sets, so the text must survive both steps.
  KVTString s("plain ascii");
  int rc = 0;
  EXPECT_EQ(toSjis->Convert(s, s, rc), 0);
  EXPECT_EQ(toLatin->Convert(s, s, rc), 0);
  EXPECT_EQ(str(s), "plain ascii");
  EXPECT_TRUE(events().empty());
}

TEST_F(ConverterTest, UnmappableCharactersAreSubstitutedAndCounted) {
  Converter* c = make(kKvtLatin1CodeSet, kKvtUcs2CodeSet);
  std::string out;
  int rc = 0;
  // The middle character, 65E5, has no place in CP1252. The call answers -2 with rc -1, yet the
  // whole text is delivered with ? in that position.
  EXPECT_EQ(convert(c, std::string("\0a\x65\xE5\0b", 6), out, rc), -2);
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(out, "a?b");
  Converter* sjis = make(kShiftJis, kKvtLatin1CodeSet);
  EXPECT_EQ(convert(sjis, "x\xE9y", out, rc), -2);  // e-acute has no Shift-JIS form
  EXPECT_EQ(out, "x?y");
  EXPECT_TRUE(events().empty());  // substitutions are not reported
}

TEST_F(ConverterTest, TruncatedInputFailsAndIsReported) {
  Converter* c = make(kKvtUcs2CodeSet, kShiftJis);
  std::string out = "before";
  int rc = 0;
  // 93 begins a two-byte Shift-JIS character whose second byte is absent, which iconv reports as
  // EINVAL. The letters a and b before it are not delivered either, since a failed string
  // conversion leaves out as it was.
  EXPECT_EQ(convert(c, "ab\x93", out, rc), -1);
  EXPECT_EQ(rc, EINVAL);
  EXPECT_EQ(out, "before");
  // The first-failure entry, the errno as KVT7501 and KVT7012.
  const auto records = events();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].eventId, 100u);
  // The last digit of the number agrees with the where value of LogConversionErr: 2 here for a
  // conversion call, 1 in the set-up failure test below.
  EXPECT_EQ(records[0].inserts, (std::vector<std::string>{"unknown", "ICONVFAIL", "49150002"}));
  EXPECT_EQ(records[1].eventId, 99u);
  EXPECT_EQ(records[1].inserts, (std::vector<std::string>{"rc=" + std::to_string(EINVAL)}));
  EXPECT_EQ(records[2].eventId, 11u);
  ASSERT_EQ(records[2].inserts.size(), 3u);
  EXPECT_EQ(records[2].inserts[0], "unknown");

  // Malformed input (an odd UCS-2 byte count) fails too.
  Converter* odd = make(kKvtLatin1CodeSet, kKvtUcs2CodeSet);
  // Three bytes are one whole character, 0061, and half of another. Both failing calls in this
  // test left out alone, so it still reads "before".
  EXPECT_EQ(convert(odd, std::string("\0a\0", 3), out, rc), -1);
  EXPECT_EQ(out, "before");
}

TEST_F(ConverterTest, BrokenConverterFailsEveryCall) {
  // The factory returns an object even for an unknown code set, and the failure is kept inside it,
  // so callers must look at isOpenFailed or at the conversion result rather than test for null.
  Converter* c = make("NO-SUCH-CODE-SET", kKvtLatin1CodeSet);
  ASSERT_EQ(c->isOpenFailed(), 1);
  EXPECT_EQ(c->getOpenError(), EINVAL);
  const auto records = events();  // reported once, at construction
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].inserts[2], "49150001");
  std::string out = "kept";
  int rc = 0;
  EXPECT_EQ(convert(c, "abc", out, rc), -1);
  EXPECT_EQ(rc, EINVAL);
  EXPECT_EQ(out, "kept");
  char in[] = "x";
  char buffer[4];
  int inLen = 1, outLen = 4;
  EXPECT_EQ(c->Convert(in, inLen, buffer, outLen, rc), -1);
  // Nothing was consumed, so the input length keeps its value of 1.
  EXPECT_EQ(inLen, 1);
  // Still the three records from construction: neither the string call nor the buffer call on a
  // broken converter logs again.
  EXPECT_EQ(events().size(), 3u);
  // A null code-set name counts as a set-up failure and still yields an object.
  Converter* unnamed = make(nullptr, kKvtLatin1CodeSet);
  EXPECT_EQ(unnamed->isOpenFailed(), 1);
}

TEST_F(ConverterTest, BufferFormCountsWhatIsLeft) {
  Converter* c = make(kKvtUcs2CodeSet, kKvtLatin1CodeSet);
  char in[] = "abc";
  char out[16];
  // Three letters become six UCS-2 bytes, so 16 - 6 = 10 bytes of out stay free. rc starts at 9 to
  // show that success resets it.
  int inLen = 3, outLen = 16, rc = 9;
  EXPECT_EQ(c->Convert(in, inLen, out, outLen, rc), 0);
  EXPECT_EQ(inLen, 0);
  EXPECT_EQ(outLen, 10);  // the unused part, not the bytes written
  EXPECT_EQ(rc, 0);
  inLen = 0;
  outLen = 16;
  // Empty input succeeds and writes nothing, not even a byte-order mark, so all 16 bytes stay
  // free.
  EXPECT_EQ(c->Convert(in, inLen, out, outLen, rc), 0);
  EXPECT_EQ(outLen, 16);

  std::string empty = "x";
  // Empty input is a success, so the old "x" is replaced by empty text, where a failure would have
  // kept it.
  EXPECT_EQ(convert(c, "", empty, rc), 0);
  EXPECT_EQ(empty, "");
}

TEST(ConversionException, NamesTheFile) {
  try {
    // The string is a temporary that is gone before the handler runs, so the exception has to
    // carry its own copy of the name.
    throw KvtConversionException(KVTString("tessel/prodbase/a.kvt"));
  } catch (const KvtConversionException& e) {
    EXPECT_EQ(str(e.getConvFile()), "tessel/prodbase/a.kvt");
  }
}

}  // namespace
