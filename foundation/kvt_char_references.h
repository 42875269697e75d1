// Characters that a page's code page lacks travel between the browser and the
// UCS-2 files as numeric character references: a browser posts "&#321;" for a "Ł"
// typed into a page sent in WINDOWS-1252, a page shows "&#321;" to the browser as
// the character, and a UCS-2 file holds the character itself. In memory, where the
// pages keep text in their code page, the reference stands for the character.
//
// Which references are characters: a browser makes a reference only for a
// character the page's code page lacks, so a reference to a character the code page
// holds, to a control character or to no character at all is text that was typed
// and stays as typed. A reference to a character the code page lacks cannot be told
// apart from the same characters typed by hand; it is taken for the character.
// References are decimal ("&#321;") or hexadecimal ("&#x141;"), with their ";".
//
// A character beyond UCS-2 that a file holds as a surrogate pair (an editor's emoji)
// is read as its reference and written back as the same pair, so a line that holds
// one keeps its bytes through a save. The pages refuse such a reference when it is
// posted as a new value (kvtHoldsUnstorableReference): the files are UCS-2.
//
// The code page is named by a converter from UCS-2 (big-endian) into it, which the
// functions borrow. KvtCharReferenceConverter decorates a file's converters with
// this rule; it borrows the converters it is made with.
#ifndef KVT_FOUNDATION_KVT_CHAR_REFERENCES_H_
#define KVT_FOUNDATION_KVT_CHAR_REFERENCES_H_

#include <cstddef>
#include <string_view>

#include "foundation/kvt_converter.h"
#include "foundation/kvt_string.h"

// The reference that starts at byte i of text: its length in bytes and the code
// point it names. False when none starts there.
bool kvtCharReferenceAt(std::string_view text, std::size_t i, std::size_t& length, unsigned long& codePoint);
// Whether a reference to codePoint stands for the character: not a control, and
// lacking in the code page that fromUcs2 converts into.
bool kvtIsCharacterReference(unsigned long codePoint, Converter* fromUcs2);
// The first reference of value that stands for a character a file cannot hold: one
// beyond UCS-2 for a UCS-2 file, any for a file in the code page itself. Its code
// point, or 0 when value holds none.
unsigned long kvtFirstUnstorableCharacter(const KVTString& value, Converter* fromUcs2, bool ucs2File);
// Whether value holds such a reference.
inline bool kvtHoldsUnstorableReference(const KVTString& value, Converter* fromUcs2, bool ucs2File) {
  return kvtFirstUnstorableCharacter(value, fromUcs2, ucs2File) != 0;
}
// A character as a page names it: its reference (which the browser shows as the
// character) and its code point, "&#321; (U+0141)".
KVTString kvtShownCharacter(unsigned long codePoint);
// A value as HTML text (kvtHtmlEscape), its character references kept as
// references, so that the browser shows the character they stand for.
KVTString kvtHtmlEscapeKeepingReferences(const KVTString& text, Converter* fromUcs2);

class KvtCharReferenceConverter : public Converter {
 public:
  enum Direction { kToUcs2, kFromUcs2 };
  // toUcs2: the code page into UCS-2; fromUcs2: UCS-2 into the code page. Both are
  // borrowed and must outlive this object; the direction says which one converts.
  KvtCharReferenceConverter(Direction direction, Converter* toUcs2, Converter* fromUcs2);

  // Buffer and platform forms convert as the plain converter does.
  int Convert(char* in, int& inLen, char* out, int& outLen, int& rc) override;
  int Convert(KvtPlatformString& in, KvtPlatformString& out, int& rc) override;
  // To UCS-2: each character reference becomes its character (one beyond UCS-2 its
  // surrogate pair). From UCS-2: each character the code page lacks, and each
  // surrogate pair, becomes its reference.
  int Convert(KVTString& in, KVTString& out, int& rc) override;
  void LogConversionErr(int where, int errorNumber) override;

 private:
  Converter* plain() const { return direction == kToUcs2 ? toUcs2 : fromUcs2; }
  [[nodiscard]] int toCharacters(const KVTString& in, KVTString& out, int& rc);
  [[nodiscard]] int toReferences(const KVTString& in, KVTString& out, int& rc);

  Direction direction;
  Converter* toUcs2;
  Converter* fromUcs2;
};

#endif  // KVT_FOUNDATION_KVT_CHAR_REFERENCES_H_
