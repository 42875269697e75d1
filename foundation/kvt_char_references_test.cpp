#include "foundation/kvt_char_references.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/kvt_factory.h"
#include "foundation/kvt_platform_utils.h"

namespace {

std::string str(const KVTString& s) { return std::string(static_cast<const char*>(s), s.length()); }
KVTString kvt(const std::string& s) { return KVTString(s.data(), static_cast<unsigned>(s.size())); }

// The UCS-2 (big-endian) units of a UTF-16 text given as code units.
std::string units(std::u16string text) {
  std::string out;
  for (char16_t u : text) {
    out += static_cast<char>(u >> 8);
    out += static_cast<char>(u & 0xFF);
  }
  return out;
}

// The converters of a WINDOWS-1252 page, as the pages make them.
class CharReferencesTest : public ::testing::Test {
 protected:
  void TearDown() override {
    KVTFactory::deleteConverter(fromUcs2);
    KVTFactory::deleteConverter(toUcs2);
  }
  Converter* fromUcs2 = getUCS2ToTargetConverter("CP1252");
  Converter* toUcs2 = getTargetToUCS2Converter("CP1252");
};

// Which references stand for a character, and what the files and the page make of
// them: "é" is in the code page (a browser never sends "&#233;"), "Ł", "日" and
// "😀" are not; C0 controls, DEL and malformed references are text as typed.
TEST_F(CharReferencesTest, ReferencesToCharactersTheCodePageLacks) {
  struct Case {
    std::string text;            // in the code page, as posted
    std::u16string file;         // what a UCS-2 file holds
    bool unstorableInUcs2;       // beyond UCS-2
    bool unstorableInCodePage;   // any character reference
    std::string html;            // as page text
  } cases[] = {
      {"J\xFCrgen &#321;\xF3" "d&#378; &#26085;", u"J\u00FCrgen \u0141\u00F3d\u017A \u65E5", false, true,
       "J\xFCrgen &#321;\xF3" "d&#378; &#26085;"},
      {"&#x141;&#X141;", u"\u0141\u0141", false, true, "&#x141;&#X141;"},
      {"&#65;&#233;&#10;&#0;&#127;", u"&#65;&#233;&#10;&#0;&#127;", false, false,
       "&amp;#65;&amp;#233;&amp;#10;&amp;#0;&amp;#127;"},
      // A C1 control an editor left in a UCS-2 file: read as its reference and written
      // back as the same character (the pages refuse one typed anew).
      {"&#128;&#133;", u"\u0080\u0085", false, true, "&#128;&#133;"},
      {"&#321 &#;&#x;&#1114112;&#55296;", u"&#321 &#;&#x;&#1114112;&#55296;", false, false,
       "&amp;#321 &amp;#;&amp;#x;&amp;#1114112;&amp;#55296;"},
      // Beyond UCS-2: never taken from a form, but what a file holds as a pair is
      // read as its reference and written back as the same pair.
      {"&#128512;", u"\U0001F600", true, true, "&#128512;"},
      {"&&#321;;", u"&\u0141;", false, true, "&amp;&#321;;"},
  };
  KvtCharReferenceConverter writer(KvtCharReferenceConverter::kToUcs2, toUcs2, fromUcs2);
  KvtCharReferenceConverter reader(KvtCharReferenceConverter::kFromUcs2, toUcs2, fromUcs2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    KVTString text = kvt(c.text), file, back;
    int rc = 0;
    ASSERT_EQ(writer.Convert(text, file, rc), 0);
    EXPECT_EQ(str(file), units(c.file));
    ASSERT_EQ(reader.Convert(file, back, rc), 0);
    // What the file holds reads back as what was posted, in the reference's
    // decimal form.
    KVTString again;
    ASSERT_EQ(writer.Convert(back, again, rc), 0);
    EXPECT_EQ(str(again), str(file));
    EXPECT_EQ(kvtHoldsUnstorableReference(text, fromUcs2, true), c.unstorableInUcs2);
    EXPECT_EQ(kvtHoldsUnstorableReference(text, fromUcs2, false), c.unstorableInCodePage);
    EXPECT_EQ(str(kvtHtmlEscapeKeepingReferences(text, fromUcs2)), c.html);
  }
}

// A file edited by hand with characters the code page lacks reads as references,
// and is written back unchanged; without converters nothing is a reference.
// The first character a file cannot hold, and how a page names it: for a UCS-2 file
// only one beyond UCS-2 counts, for a file in the code page any the code page lacks;
// a reference to a character the code page holds is text.
TEST_F(CharReferencesTest, FirstCharacterAFileCannotHold) {
  struct Case {
    const char* text;
    unsigned long ucs2File;
    unsigned long codePageFile;
  } cases[] = {
      {"plain", 0, 0},
      {"&#233; is in the code page", 0, 0},
      {"a &#321; then &#128512;", 128512, 321},
      {"&#x1F600;&#321;", 0x1F600, 0x1F600},
      {"&#128512", 0, 0},  // no ";": typed text
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(kvtFirstUnstorableCharacter(KVTString(c.text), fromUcs2, true), c.ucs2File);
    EXPECT_EQ(kvtFirstUnstorableCharacter(KVTString(c.text), fromUcs2, false), c.codePageFile);
  }
  EXPECT_EQ(std::string(static_cast<const char*>(kvtShownCharacter(321))), "&#321; (U+0141)");
  EXPECT_EQ(std::string(static_cast<const char*>(kvtShownCharacter(0x1F600))), "&#128512; (U+1F600)");
}

TEST_F(CharReferencesTest, HandEditedFilesReadAsReferences) {
  KvtCharReferenceConverter reader(KvtCharReferenceConverter::kFromUcs2, toUcs2, fromUcs2);
  KvtCharReferenceConverter writer(KvtCharReferenceConverter::kToUcs2, toUcs2, fromUcs2);
  KVTString file = kvt(units(u"SET FULL_NAME \"\u00C9mile \u0141\u00F3d\u017A\"\r\n")), text, back;
  int rc = 0;
  ASSERT_EQ(reader.Convert(file, text, rc), 0);
  EXPECT_EQ(str(text), "SET FULL_NAME \"\xC9mile &#321;\xF3" "d&#378;\"\r\n");
  ASSERT_EQ(writer.Convert(text, back, rc), 0);
  EXPECT_EQ(str(back), str(file));
  EXPECT_FALSE(kvtIsCharacterReference(0x141, nullptr));
  EXPECT_EQ(str(kvtHtmlEscapeKeepingReferences("&#321;<", nullptr)), "&amp;#321;&lt;");
}

}  // namespace
