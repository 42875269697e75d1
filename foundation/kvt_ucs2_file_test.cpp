// UCS-2 files as the pages read them: the order of a file without the mark, and the
// files whose bytes no page can take, refused with what is wrong and where.
#include <gtest/gtest.h>

#include <string>

#include "foundation/file_test_support.h"
#include "foundation/kvt_conversion_exception.h"
#include "foundation/kvt_factory.h"
#include "foundation/kvt_file.h"
#include "foundation/kvt_platform_utils.h"
#include "foundation/kvt_ucs2_file_converters.h"
#include "foundation/kvt_ucs2_file_text.h"
#include "tests/support/kvt_ucs2_units.h"

namespace {

using namespace std::string_literals;

std::string str(const KVTString& s) { return std::string(static_cast<const char*>(s), s.length()); }
KVTString kstr(const std::string& s) { return KVTString(s.data(), static_cast<unsigned>(s.size())); }

// File bytes are written as UTF-16 literals: u"A" becomes 00 41 here and 41 00 from littleEndian.
std::string bigEndian(const std::u16string& text) { return kvt::test::ucs2Units(text, true); }
std::string littleEndian(const std::u16string& text) { return kvt::test::ucs2Units(text, false); }

// The cases sit on both sides of the quarter rule. The other-languages line has 19 units, of which
// 15 count as big-endian; each 4E00 looks like a little-endian "N", which makes 2 the other way,
// so 15 wins and 4 * 15 >= 19. In the last case only the line end counts, and 4 * 1 is less than 8
// units. The stray zero byte gives one little-endian unit of 10, which is too few as well.
TEST(Ucs2FileText, OrderOfAFileWithoutTheMark) {
  struct Case {
    const char* what;
    std::string bytes;
    KvtUcs2Order order;
  } cases[] = {
      {"empty", "", KvtUcs2Order::kBigEndian},
      {"big-endian", bigEndian(u"TL5250*Port: 23\n"), KvtUcs2Order::kBigEndian},
      {"little-endian", littleEndian(u"TL5250*Port: 23\n"), KvtUcs2Order::kLittleEndian},
      {"big-endian, other languages", bigEndian(u"NAV*HomePage: \u65E5\u672C\u4E00\u4E00\n"),
       KvtUcs2Order::kBigEndian},
      {"code page", "TL5250*Font: J\xFCrgen\n", KvtUcs2Order::kNotUcs2},
      {"code page, odd", "RUN tl5250\n", KvtUcs2Order::kNotUcs2},
      {"code page with a stray zero byte", "SET A b\0c d e f g h\n"s, KvtUcs2Order::kNotUcs2},
      {"too few ASCII characters to tell", bigEndian(u"\u65E5\u672C\u65E5\u672C\u65E5\u672C\u65E5\n"),
       KvtUcs2Order::kNotUcs2},
  };
  for (const Case& c : cases) EXPECT_EQ(kvtUcs2OrderWithoutMark(c.bytes), c.order) << c.what;
}

// The surrogate check first scans eight bytes at a time on little-endian machines, so the longer
// cases put a lone surrogate into the last unit (DC00) and the first unit (DFFF) of the second
// stretch. The final case must pass: 00D8 has D8 only in its second byte, and D7FF and E000 lie
// just outside the surrogate range.
TEST(Ucs2FileText, FaultsNameWhatAndWhere) {
  struct Case {
    std::string units;
    std::string fault;
  } cases[] = {
      {"", ""},
      {bigEndian(u"a\U0001F600b"), ""},
      {"\0a\0"s, "an odd number of bytes, so it is no UCS-2 text"},
      {"\0a\xD8\x3D\0b"s, "a surrogate without its pair, D83D at byte 4"},
      {"\0a\xDE\x00"s, "a surrogate without its pair, DE00 at byte 4"},
      {"\0a\xD8\x3D"s, "a surrogate without its pair, D83D at byte 4"},
      // Past the first eight bytes, and in each place of an eight-byte stretch.
      {bigEndian(u"abcdefgh\U0001F600"), ""},
      {bigEndian(u"abcdefg") + "\xDC\x00"s, "a surrogate without its pair, DC00 at byte 16"},
      {bigEndian(u"abcd") + "\xDF\xFF"s + bigEndian(u"ef"), "a surrogate without its pair, DFFF at byte 10"},
      {bigEndian(u"abc\u00D8\uD7FF\uE000"), ""},
  };
  // The 2 is the place of the text's first byte, as behind a two-byte mark: a surrogate at index 2
  // is reported at byte 4, and one at index 14 at byte 16.
  for (const Case& c : cases) EXPECT_EQ(kvtUcs2TextFault(c.units, 2), c.fault) << c.fault;
}

// Reads through the converters of a WINDOWS-1252 page: the text, or the exception's
// reason prefixed with "!".
class Ucs2FileReadTest : public ::testing::Test {
 protected:
  // The converters in files borrow this pair, so nothing may be read through them after this
  // point.
  void TearDown() override {
    KVTFactory::deleteConverter(fromUcs2);
    KVTFactory::deleteConverter(toUcs2);
  }
  // With withReferences false the plain converter is set instead of the wrapping one, which turns
  // a surrogate pair from a numeric reference into a refusal.
  std::string read(const std::string& bytes, bool withReferences = true) {
    filetest::writeBytes(path, bytes);
    KvtFile* file = KVTFactory::createApplPrefFile(kstr(path), nullptr);
    // The file is only read here, so it gets no write converter.
    file->setConverters(withReferences ? files.reader(toUcs2, fromUcs2) : fromUcs2, nullptr);
    int rc = 0, got = 0;
    KVTString text;
    std::string result;
    // EXPECT is used because gtest's ASSERT macros return without a value and do not compile in a
    // function that returns a string.
    EXPECT_EQ(1, file->openFile(1, rc, 0, 0, 0, 0, 0, KVTString(), OWNER_NONE)) << rc;
    // openFile stays outside the try: unfit bytes are to be reported by readAllFile, and a
    // conversion exception from the opening would fail the test.
    try {
      EXPECT_EQ(1, file->readAllFile(text, got, rc)) << rc;
      result = str(text);
    } catch (const KvtConversionException& e) {
      EXPECT_EQ(str(e.getConvFile()), path);
      result = "!" + str(e.getReason());
    }
    // The catch does not return, so the file object is deleted after a refusal too.
    KVTFactory::deleteKvtFile(file);
    return result;
  }

  // dir must be declared before path, whose initialiser uses it; members are initialised in the
  // order of declaration.
  filetest::TempDir dir;
  std::string path = dir.path() + "/pref";
  Converter* fromUcs2 = getUCS2ToTargetConverter("CP1252");
  Converter* toUcs2 = getTargetToUCS2Converter("CP1252");
  KvtUcs2FileConverters files;
};

// Byte places count from the start of the stored file: the lone DC00 follows the mark and one
// unit, so it is at byte 4, while D83D without a mark follows five units and is at byte 10. The
// pair D83D DE00 is 65536 + 61 * 1024 + 512 = 128512, the number in the expected reference. In the
// unmarked files four of the five units are ASCII, enough to tell the order; 00FC is not counted.
TEST_F(Ucs2FileReadTest, FilesWithAndWithoutTheMark) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string read;
  } cases[] = {
      {"marked", "\xFE\xFF"s + bigEndian(u"A: \u00FC\n"), "A: \xFC\n"},
      {"big-endian without the mark", bigEndian(u"A: \u00FC\n"), "A: \xFC\n"},
      {"little-endian without the mark", littleEndian(u"A: \u00FC\n"), "A: \xFC\n"},
      {"a mark's first byte alone", "\xFE", ""},
      {"code page", "A: \xFC\n",
       "!it has no mark FE FF and its bytes are no UCS-2 text, but perhaps text in a code page"},
      {"one code-page character", "A",
       "!it has no mark FE FF and its bytes are no UCS-2 text, but perhaps text in a code page"},
      {"odd", "\xFE\xFF\0A\0"s, "!an odd number of bytes, so it is no UCS-2 text"},
      {"a lone surrogate", "\xFE\xFF\0A\xDC\0"s, "!a surrogate without its pair, DC00 at byte 4"},
      {"a lone surrogate without the mark", bigEndian(u"A: b\n") + "\xD8\x3D"s,
       "!a surrogate without its pair, D83D at byte 10"},
      {"beyond UCS-2", "\xFE\xFF"s + bigEndian(u"A: \U0001F600\n"), "A: &#128512;\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(read(c.bytes), c.read) << c.what;
  // Converters that cannot show a character beyond UCS-2 say so.
  EXPECT_EQ(read("\xFE\xFF"s + bigEndian(u"A: \U0001F600\n"), false),
            "!a character beyond UCS-2 (a surrogate pair) that cannot be shown, from D83D at byte 8");
}

// An update, or a write that replaces the file, writes it in its own form (order, and
// the mark or none), its first character kept; an empty one gets the mark and the
// big-endian order, as a new one.
TEST_F(Ucs2FileReadTest, AnUpdateKeepsTheFilesOrderAndMark) {
  struct Case {
    const char* what;
    std::string before;
    std::string after;
  } cases[] = {
      {"big-endian without the mark", bigEndian(u"L: 1\n"), bigEndian(u"L: 1\nM: \u00FC\n")},
      {"little-endian without the mark", littleEndian(u"L: 1\n"), littleEndian(u"L: 1\nM: \u00FC\n")},
      {"little-endian with the mark", "\xFF\xFE"s + littleEndian(u"L: 1\n"),
       "\xFF\xFE"s + littleEndian(u"L: 1\nM: \u00FC\n")},
      {"big-endian with the mark", "\xFE\xFF"s + bigEndian(u"L: 1\n"),
       "\xFE\xFF"s + bigEndian(u"L: 1\nM: \u00FC\n")},
      {"empty", "", "\xFE\xFF"s + bigEndian(u"M: \u00FC\n")},
  };
  // Each case runs once per mode, and both must leave the same bytes.
  for (const Case& c : cases)
  for (const int mode : {3, 2}) {  // read and rewritten, or replaced by a text read before
    SCOPED_TRACE(std::string(c.what) + (mode == 3 ? ", rewritten" : ", replaced"));
    // The round before has changed the file, so its starting bytes are stored again.
    filetest::writeBytes(path, c.before);
    KvtFile* file = KVTFactory::createApplPrefFile(kstr(path), nullptr);
    file->setConverters(files.reader(toUcs2, fromUcs2), files.writer(toUcs2, fromUcs2));
    int rc = 0, got = 0;
    // In mode 2 this is the text that gets written, as if it had been read earlier. In mode 3 the
    // read replaces it, since the expected file holds "L: 1" once.
    KVTString text(c.before.empty() ? "" : "L: 1\n");
    ASSERT_EQ(1, file->openFile(mode, rc, 0, 0, 0, 0, 0, KVTString(), OWNER_NONE)) << rc;
    // Mode 2 skips the read, so the file's order and mark have to be kept without the caller
    // having read it.
    if (mode == 3) {
      ASSERT_EQ(1, file->readAllFile(text, got, rc)) << rc;
    }
    // FC is the WINDOWS-1252 byte of U+00FC, so the writer has to convert it to 00 FC or FC 00,
    // depending on the file's order.
    text += "M: \xFC\n";
    int written = 0;
    ASSERT_EQ(1, file->writeFile(text, written, rc)) << rc;
    // The bytes are compared only after a successful close, so that nothing written is still held
    // back in a buffer.
    ASSERT_EQ(1, file->closeFile(rc)) << rc;
    KVTFactory::deleteKvtFile(file);
    EXPECT_EQ(filetest::readBytes(path), c.after);
  }
}

}  // namespace
