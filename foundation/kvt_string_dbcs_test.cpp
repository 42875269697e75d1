// KVTString in DBCS mode under a Shift-JIS locale built for the test. In
// Shift-JIS the second byte of many double-byte characters is 0x5C ("\"), so a
// byte search would find a "\" inside a character.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "foundation/kvt_platform_string.h"
#include "foundation/kvt_string.h"
#include "foundation/kvt_string_set.h"
#include "tests/support/kvt_temp_dir.h"

namespace {

// Shift-JIS characters.
constexpr const char* kHyou = "\x95\x5C";        // U+8868, trail byte 0x5C
constexpr const char* kSo = "\x83\x5C";          // U+30BD, trail byte 0x5C
constexpr const char* kIdeoSpace = "\x81\x40";   // U+3000
constexpr const char* kFullA = "\x82\x81";       // U+FF41
constexpr const char* kFullCapA = "\x82\x60";    // U+FF21
constexpr const char* kFullCapB = "\x82\x61";    // U+FF22

std::string bytes(const KVTString& s) { return std::string(static_cast<const char*>(s), s.length()); }
std::string cat(std::initializer_list<std::string> parts) {
  std::string out;
  for (const auto& p : parts) out += p;
  return out;
}
KVTString K(const std::string& s) { return KVTString(s.data(), static_cast<unsigned>(s.size())); }

class KVTStringDbcsTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    tempDir_ = std::make_unique<kvt::test::TempDir>("kvt_sjis_");
    localeDir_ = tempDir_->path();
    // localedef warns (exit 1) that SHIFT_JIS is not ASCII compatible; the
    // built locale is what counts.
    std::string cmd = "localedef -f SHIFT_JIS -i ja_JP " + localeDir_ + "/ja_JP.SJIS >/dev/null 2>&1";
    (void)std::system(cmd.c_str());
    ASSERT_TRUE(std::filesystem::exists(localeDir_ + "/ja_JP.SJIS/LC_CTYPE"));
    setenv("LOCPATH", localeDir_.c_str(), 1);
  }
  static void TearDownTestSuite() {
    std::setlocale(LC_ALL, "C");
    unsetenv("LOCPATH");
    tempDir_.reset();
  }
  void SetUp() override {
    ASSERT_NE(std::setlocale(LC_ALL, "ja_JP.SJIS"), nullptr);
    KvtPlatformString::setDBCSMode(1);
  }
  void TearDown() override {
    KvtPlatformString::setDBCSMode(0);
    std::setlocale(LC_ALL, "C");
  }

  static std::unique_ptr<kvt::test::TempDir> tempDir_;
  static std::string localeDir_;
};

std::unique_ptr<kvt::test::TempDir> KVTStringDbcsTest::tempDir_;
std::string KVTStringDbcsTest::localeDir_;

TEST_F(KVTStringDbcsTest, SearchesNeverMatchInsideADoubleByteCharacter) {
  KVTString s = K(cat({kHyou, "\\x"}));
  EXPECT_EQ(s.indexOf('\\'), 3u);
  EXPECT_EQ(s.indexOf("\\"), 3u);
  EXPECT_EQ(s.indexOf(KVTString("\\x")), 3u);
  EXPECT_EQ(s.indexOfWithinSBCS('\\'), 2u);  // the plain byte search, whatever the mode
  EXPECT_EQ(s.indexOfWithinSBCS("\\"), 2u);
  EXPECT_EQ(s.indexOf(kHyou), 1u);
  EXPECT_EQ(s.indexOf('\\', 4), 0u);
  EXPECT_EQ(K(cat({kHyou, "/"})).indexOfAnyOf("\\/"), 3u);
  EXPECT_EQ(K(cat({"\\", kSo})).lastIndexOf('\\'), 1u);
  EXPECT_EQ(K(cat({"\\", kSo})).lastIndexOf("\\"), 1u);
  EXPECT_EQ(K(cat({"a", kSo, kSo})).lastIndexOf(kSo), 4u);
  EXPECT_EQ(K(cat({"a", kSo, "\\"})).lastIndexOfAnyBut("\\"), 2u);

  // The byte search outside DBCS mode does find the trail byte.
  KvtPlatformString::setDBCSMode(0);
  EXPECT_EQ(s.indexOf('\\'), 2u);
}

TEST_F(KVTStringDbcsTest, InvalidSequencesAreSteppedOverAByteAtATime) {
  EXPECT_EQ(KVTString("\xFF\\").indexOf('\\'), 2u);
  EXPECT_EQ(KVTString("\xFD\xFE" "ab").indexOf("ab"), 3u);
  KVTString truncated("ab\x95");  // a lead byte with nothing behind it
  EXPECT_EQ(truncated.indexOf('b'), 2u);
  EXPECT_EQ(truncated.indexOf('\x95'), 3u);
  EXPECT_EQ(truncated.numWords(), 1u);
  EXPECT_EQ(KVTString("a\0b c", 5).numWords(), 2u);  // a NUL neither ends nor stalls a word
}

TEST_F(KVTStringDbcsTest, EditsUseTheCharacterAwareSearch) {
  KVTString path = K(cat({kHyou, "\\dir\\", kSo}));
  path.change("\\", "/");
  EXPECT_EQ(bytes(path), cat({kHyou, "/dir/", kSo}));

  KVTString list = K(cat({kHyou, "\\rest"}));
  KVTString token;
  list.parse(token, '\\');
  EXPECT_EQ(bytes(token), kHyou);
  EXPECT_EQ(bytes(list), "rest");

  KVTString chars = K(cat({kSo, "\\"}));
  chars.change('\\', '/');
  EXPECT_EQ(bytes(chars), cat({kSo, "/"}));
}

TEST_F(KVTStringDbcsTest, StripsOfCharactersAboveTheBlankRespectCharacters) {
  EXPECT_EQ(bytes(K(cat({kSo, "\\\\"})).stripTrailing('\\')), kSo);
  EXPECT_EQ(bytes(K(cat({"\\\\", kSo})).stripLeading('\\')), kSo);
  // The byte form strips the trail byte too.
  EXPECT_EQ(bytes(K(cat({kSo, "\\"})).stripTrailingSBCS('\\')), "\x83");
}

TEST_F(KVTStringDbcsTest, CaseMappingAndJustification) {
  EXPECT_EQ(bytes(K(cat({kFullA, "a"})).upperCase()), cat({kFullCapA, "A"}));
  EXPECT_EQ(bytes(K(cat({kFullCapA, "B"})).lowerCase()), cat({kFullA, "b"}));
  EXPECT_EQ(bytes(K(cat({"a", kHyou, "b"})).leftJustify(3)), cat({"a", kHyou}));
  EXPECT_EQ(bytes(K(cat({"a", kHyou, "b"})).leftJustify(2)), "a ");  // split character: blank
}

TEST_F(KVTStringDbcsTest, MultibyteWhiteSpaceSeparatesWords) {
  KVTString s = K(cat({kHyou, kIdeoSpace, kSo, " x"}));
  EXPECT_EQ(s.numWords(), 3u);
  EXPECT_EQ(bytes(s.word(2)), kSo);
  EXPECT_EQ(s.indexOfWord(2), 5u);
  EXPECT_EQ(s.wordIndexOfPhrase(KVTString("x")), 3u);
  EXPECT_EQ(bytes(s.words(1, 2)), cat({kHyou, kIdeoSpace, kSo}));
}

TEST_F(KVTStringDbcsTest, StringSetSortsWithTheLocalesCaseMapping) {
  // Fullwidth "a" sorts before fullwidth "B" only when it is upper-cased
  // through the locale: its raw bytes are greater.
  KvtStringSet set(200);
  set.addString(kFullCapB, nullptr, -1);
  set.addString(kFullA, nullptr, -1);
  set.sort();
  KvtStringSet::Cursor c(set);
  EXPECT_EQ(std::string(c.text()), kFullA);
  c.setToNext();
  EXPECT_EQ(std::string(c.text()), kFullCapB);
}

}  // namespace
