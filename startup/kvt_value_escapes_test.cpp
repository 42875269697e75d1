/*
 * Checks the value transforms, the continuation-mark functions and the character walk against
 * literal inputs and results. Plain strings are converted to KVTString, run through the function
 * under test and converted back, so a failed comparison prints readable text. The first tests work
 * on single-byte text; the fixture then builds a Shift-JIS locale and switches DBCS mode on around
 * its test, where a byte equal to the backslash may be half of a character.
 */
#include "startup/kvt_value_escapes.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "foundation/kvt_platform_string.h"
#include "startup/startup_test_support.h"
#include "tests/support/kvt_temp_dir.h"

namespace {

using startuptest::kvt;
using startuptest::str;

const KVTString kQuote("\"");
const KVTString kBackslash("\\");
const KVTString kEntity("&quot;");

// Overload resolution picks this form for the transforms that take just the backslash. They change
// their argument in place, so the copy s carries the result out.
std::string applied(void (*f)(KVTString&, const KVTString&), const std::string& in) {
  KVTString s = kvt(in);
  f(s, kBackslash);
  return str(s);
}

// The quote is fixed here; b is the entity for the quote changes and the backslash for the escape
// functions.
std::string applied(void (*f)(KVTString&, const KVTString&, const KVTString&), const std::string& in,
                    const KVTString& b) {
  KVTString s = kvt(in);
  f(s, kQuote, b);
  return str(s);
}

// A line runs on at an odd run of backslashes; pairs are escaped backslashes.
TEST(KvtValueEscapesTest, ContinuationMarks) {
  const struct {
    const char* text;
    bool continues;
    const char* ended;  // as a statement writes the line
  } lines[] = {
      {"RUN a", false, "RUN a"},         {"RUN a \\", true, "RUN a \\\\"},
      {"RUN a\\  ", true, "RUN a\\\\"},   {"RUN a\\\\", false, "RUN a\\\\"},
      {"RUN a\\\\\\", true, "RUN a\\\\\\\\"}, {"", false, ""},
  };
  for (const auto& l : lines) {
    SCOPED_TRACE(l.text);
    EXPECT_EQ(kvtEndsInContinuation(kvt(l.text), kBackslash), l.continues);
    EXPECT_EQ(str(kvtEndedWithoutContinuation(kvt(l.text), kBackslash)), l.ended);
  }
  // The blank before a mark is absorbed too: "h", blank, mark, line end and two indenting blanks
  // come out as "h -title" with one blank between.
  EXPECT_EQ(str(kvtJoinedContinuations(kvt("RUN tl5250 h \\\r\n  -title \"T\" \\\r\n\t-x \\"), kBackslash)),
            "RUN tl5250 h -title \"T\" -x");
  EXPECT_EQ(str(kvtJoinedContinuations(kvt("RUN a\\\\"), kBackslash)), "RUN a\\\\");
}

// A mark that joins nothing goes with the blanks before it, and the line is left
// ending in no other mark: a java line in no backslash, another in no odd run of them.
TEST(KvtValueEscapesTest, ADanglingMarkGoes) {
  const struct {
    const char* text;
    bool java;
    const char* ended;
    // Counts unchanged leading characters of the input, not the result's length: the third row
    // keeps 7, yet its result has 8 because a backslash is appended to even out the run.
    unsigned kept;
  } lines[] = {
      {"RUN tl5250 h6 \\", false, "RUN tl5250 h6", 13},
      {"RUN a\\\\\\  ", false, "RUN a\\\\", 7},
      {"RUN a \\ \\", false, "RUN a \\\\", 7},
      {"C \\ \\", true, "C", 1},
      {"a\\\\\\", true, "a", 1},
  };
  for (const auto& l : lines) {
    SCOPED_TRACE(l.text);
    unsigned kept = 0;
    EXPECT_EQ(str(kvtWithoutDanglingMark(kvt(l.text), kBackslash, l.java, kept)), l.ended);
    EXPECT_EQ(kept, l.kept);
  }
}

TEST(KvtValueEscapesTest, SingleByteText) {
  EXPECT_EQ(applied(kvtRemoveTwinEscape, "\\\\\\"), "\\\\");
  EXPECT_EQ(applied(kvtRemoveTwinEscape, "\\\\\\\\"), "\\\\");
  EXPECT_EQ(applied(kvtInsertTwinEscape, "a\\b"), "a\\\\b");
  EXPECT_EQ(applied(kvtInsertEscape, "a \"b\" c", kBackslash), "a \\\"b\\\" c");
  EXPECT_EQ(applied(kvtRemoveEscape, "\\\\\"x", kBackslash), "\\\"x");
  // The opening quote has no character before it, so it must come through untouched.
  EXPECT_EQ(applied(kvtRemoveEscape, "\"a\\\" b", kBackslash), "\"a\" b");
  EXPECT_EQ(applied(kvtChangeQuotes, "say \"hi\"", kEntity), "say &quot;hi&quot;");
  EXPECT_EQ(applied(kvtChangeQuotesBack, "say &quot;hi&quot;", kEntity), "say \"hi\"");
  EXPECT_EQ(kvtEndsWithChar("abc\\", kBackslash), 1);
  EXPECT_EQ(kvtEndsWithChar("", kBackslash), 0);
  // The explicit length 3 keeps the NUL and the "b"; built from the bare literal, the string would
  // end at "a".
  EXPECT_EQ(kvtHoldsLineBreakOrNul(kvt(std::string("a\0b", 3))), 1);
  EXPECT_EQ(kvtHoldsLineBreakOrNul("a\rb"), 1);
  EXPECT_EQ(kvtHoldsLineBreakOrNul("a b\t"), 0);
}

// Shift-JIS: the trail byte of these characters is 0x5C, the backslash byte.
class KvtValueEscapesDbcsTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    tempDir_ = std::make_unique<kvt::test::TempDir>("kvt_sjis_escapes_");
    std::string cmd = "localedef -f SHIFT_JIS -i ja_JP " + tempDir_->path() + "/ja_JP.SJIS >/dev/null 2>&1";
    (void)std::system(cmd.c_str());
    // The locale file itself is the test of success, since localedef can exit non-zero for mere
    // warnings after writing its output.
    ASSERT_TRUE(std::filesystem::exists(tempDir_->path() + "/ja_JP.SJIS/LC_CTYPE"));
    // glibc's setlocale looks here for locales, so this must be set before SetUp asks for
    // ja_JP.SJIS.
    setenv("LOCPATH", tempDir_->path().c_str(), 1);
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
    // The mode is set through a static call and outlasts the fixture object, so it is put back for
    // the single-byte tests.
    KvtPlatformString::setDBCSMode(0);
    std::setlocale(LC_ALL, "C");
  }
  static std::unique_ptr<kvt::test::TempDir> tempDir_;
};
std::unique_ptr<kvt::test::TempDir> KvtValueEscapesDbcsTest::tempDir_;

const std::string kHyou = "\x95\x5C";  // U+8868

TEST_F(KvtValueEscapesDbcsTest, TrailBytesAreNotBackslashes) {
  EXPECT_EQ(applied(kvtInsertTwinEscape, kHyou + "a"), kHyou + "a");
  EXPECT_EQ(applied(kvtInsertTwinEscape, kHyou + "\\"), kHyou + "\\\\");
  // The bytes are 95 5C 5C 78: a bytewise scan would take 5C 5C for a pair and drop one.
  EXPECT_EQ(applied(kvtRemoveTwinEscape, kHyou + "\\x"), kHyou + "\\x");
  EXPECT_EQ(applied(kvtRemoveEscape, "a " + kHyou + "\"", kBackslash), "a " + kHyou + "\"");
  EXPECT_EQ(applied(kvtRemoveEscape, "a " + kHyou + "\\\"", kBackslash), "a " + kHyou + "\"");
  EXPECT_EQ(kvtEndsWithChar(kvt("x" + kHyou), kBackslash), 0);
  EXPECT_EQ(kvtEndsWithChar(kvt(kHyou + "\\"), kBackslash), 1);
  // The text is three bytes long, but its last character begins at byte 2.
  EXPECT_EQ(kvtLastCharPos(kvt("x" + kHyou)), 2u);
}

}  // namespace
