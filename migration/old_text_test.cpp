// The check every old file passes before a converter sees it: text of code page 1252 in
// lines, or named with its line and what was found.
#include "migration/old_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using old_text::firstFault;
using old_text::Form;

TEST(OldText, NamesWhatMakesAFileNoTextOfItsForm) {
  using namespace std::string_literals;
  const struct {
    const char* name;
    std::string bytes;
    unsigned line;       // 0: the file is text of its form
    const char* found;   // part of what the fault says
    unsigned codePageLine;  // as carried unparsed (key maps, .usr)
  } cases[] = {
      {"clean, LF", "a: 1\nb: 2\n", 0, "", 0},
      {"clean, CR LF", "a: 1\r\nb: 2\r\n", 0, "", 0},
      {"clean, no last break", "a: 1\r\nb: 2", 0, "", 0},
      {"clean, code page letters", "name: J\xDCRGEN \x80 \x9F\n", 0, "", 0},
      {"empty", "", 0, "", 0},
      {"NUL", "SET A=1\0\r\nSET B=2\r\n"s, 1, "a NUL byte (0x00)", 0},
      {"NUL on a later line", "a: 1\nb: \0\n"s, 2, "a NUL byte (0x00)", 0},
      {"CR alone", "a: 1\rb: 2\r", 1, "a line ended by a CR alone", 0},
      {"CR alone at the end", "a: 1\nb: 2\r", 2, "a line ended by a CR alone", 0},
      {"CR CR LF", "a: 1\r\r\n", 1, "a line ended by a CR alone", 0},
      {"UTF-16, FF FE", "\xFF\xFEh\0o\0m\0e\0:\0"s, 1, "UTF-16 byte-order mark (FF FE)", 0},
      {"UTF-16, FE FF", "\xFE\xFF\0h\0o"s, 1, "UTF-16 byte-order mark (FE FF)", 0},
      {"UTF-16 without a mark", "h\0o\0m\0e\0:\0 \0x\0\r\0\n\0"s, 1, "a NUL byte (0x00)", 0},
      {"UTF-8 mark", "\xEF\xBB\xBFTL5250*Keymap101Path: x\n", 1, "UTF-8 byte-order mark (EF BB BF)", 0},
      {"undefined 0x81", "a: 1\nb: \x81\n", 2, "the byte 0x81, which code page 1252 does not define", 2},
      {"undefined 0x8D", "\x8D", 1, "the byte 0x8D", 1},
      {"undefined 0x8F", "a\n\n\x8F", 3, "the byte 0x8F", 3},
      {"undefined 0x90", "\x90", 1, "the byte 0x90", 1},
      {"undefined 0x9D", "\x9D", 1, "the byte 0x9D", 1},
      {"the first fault is named", "a\rb\0\x81"s, 1, "a CR alone", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const old_text::Fault fault = firstFault(c.bytes, Form::kLines);
    EXPECT_EQ(static_cast<bool>(fault), c.line != 0) << fault.what;
    EXPECT_EQ(fault.line, c.line);
    EXPECT_NE(fault.what.find(c.found), std::string::npos) << fault.what;
    // A file carried unparsed is read in the code page alone: a NUL, a CR or a mark
    // is carried as it is, a byte the code page does not define is named.
    const old_text::Fault asBytes = firstFault(c.bytes, Form::kCodePage);
    EXPECT_EQ(asBytes.line, c.codePageLine) << asBytes.what;
    if (fault) {
      const std::string reason = old_text::reasonOf(fault);
      EXPECT_NE(reason.find("its line " + std::to_string(c.line) + " holds " + fault.what), std::string::npos);
      EXPECT_NE(reason.find("mend the old file"), std::string::npos) << reason;
      EXPECT_NE(reason.find("run the migration again"), std::string::npos) << reason;
    }
  }
}

TEST(OldText, TheCodePageLacksFiveBytes) {
  unsigned lacking = 0;
  for (unsigned byte = 0; byte < 256; ++byte) lacking += old_text::undefinedInCodePage(static_cast<unsigned char>(byte));
  EXPECT_EQ(lacking, 5u);
}

}  // namespace
