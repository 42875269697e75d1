// KvtAsciiRunConverter: the converter from UCS-2 (big-endian) or from Latin-1 (Windows
// code page 1252) into a page's code set, when that code set is stateless and writes
// every ASCII character as the one byte of the same value (kvtIsAsciiRunCodeSet). It
// writes the runs of ASCII characters itself, one byte each, and hands the other runs to
// the converter it wraps; through glibc iconv a character costs about a hundred
// instructions, and the templates and data files the pages read are nearly all ASCII.
//
// Every result is the wrapped converter's own: the same bytes, return value and rc.
// UCS-2 text that the wrapped converter refuses (an odd last byte, a surrogate) goes to
// it whole, so its failure is logged as before. Latin-1 text has no such check: a byte
// that the code page lacks fails in its run, with the same result and the same log,
// but the failure's trace counts the bytes left of that run, not of the whole text.
// Only the string forms take the short way; the buffer form and the logging are the
// wrapped converter's.
//
// Made by getUCS2ToTargetConverter and getLatin1ToTargetConverter
// (kvt_platform_utils.h) and freed by KVTFactory::deleteConverter like any converter;
// it owns the converter it wraps.
#ifndef KVT_FOUNDATION_KVT_ASCII_RUN_CONVERTER_H_
#define KVT_FOUNDATION_KVT_ASCII_RUN_CONVERTER_H_

#include <string>

#include "foundation/kvt_converter.h"
#include "foundation/kvt_string.h"

// True for the iconv names of the code sets known to be stateless and to write each
// ASCII character as itself (UTF-8, ISO 8859, the Windows code pages of the language
// table); false for any other, stateful sets such as ISO-2022 or BIG5-HKSCS included.
bool kvtIsAsciiRunCodeSet(const KVTString& codeSet);

// What the two converters below share: each owns the converter it wraps, takes over
// its set-up result, and hands it the buffer form and the logging.
class KvtAsciiWrappingConverter : public Converter {
 public:
  ~KvtAsciiWrappingConverter() override;
  int Convert(char* in, int& inLen, char* out, int& outLen, int& rc) override;
  using Converter::Convert;
  void LogConversionErr(int where, int errorNumber) override;

 protected:
  // Takes ownership of wrapped, a converter from fromCodeSet into toCodeSet.
  KvtAsciiWrappingConverter(Converter* wrapped, const char* toCodeSet, const char* fromCodeSet);
  Converter* wrapped;
};

class KvtAsciiRunConverter : public KvtAsciiWrappingConverter {
 public:
  // Takes ownership of wrapped, a converter from fromCodeSet (kKvtUcs2CodeSet or
  // kKvtLatin1CodeSet) into toCodeSet.
  KvtAsciiRunConverter(Converter* wrapped, const char* toCodeSet, const char* fromCodeSet);

  using KvtAsciiWrappingConverter::Convert;
  int Convert(KvtPlatformString& in, KvtPlatformString& out, int& rc) override;
  int Convert(KVTString& in, KVTString& out, int& rc) override;

 private:
  // Converts the n bytes at in into converted; gives Convert's result and sets rc, or
  // kWhole when the text is for the wrapped converter whole (empty, malformed UCS-2, or
  // a converter that did not open).
  static constexpr int kWhole = 1;
  int convertRuns(const char* in, unsigned n, std::string& converted, int& rc);

  unsigned unitBytes;  // 2 for UCS-2, 1 for Latin-1
};

// KvtAsciiTextConverter: the converter from a page's code set (one that
// kvtIsAsciiRunCodeSet accepts) into UCS-2 (big-endian) or Latin-1, for the text a page
// saves. A text of ASCII characters only it converts itself: in such a code set a byte
// below 0x80 that follows no lead byte is that ASCII character, and a text without a
// byte above 0x7F holds no lead byte. Any other text, and an empty one, goes to the
// wrapped converter whole, so every result, rc and logged failure is that converter's
// own; a save of ASCII values opens no iconv converter at all. The buffer form and the
// logging are the wrapped converter's.
//
// Made by getTargetToUCS2Converter and getTargetToLatin1Converter (kvt_platform_utils.h)
// and freed by KVTFactory::deleteConverter like any converter; it owns the converter it
// wraps.
class KvtAsciiTextConverter : public KvtAsciiWrappingConverter {
 public:
  // Takes ownership of wrapped, a converter from fromCodeSet into toCodeSet
  // (kKvtUcs2CodeSet or kKvtLatin1CodeSet).
  KvtAsciiTextConverter(Converter* wrapped, const char* toCodeSet, const char* fromCodeSet);

  using KvtAsciiWrappingConverter::Convert;
  int Convert(KvtPlatformString& in, KvtPlatformString& out, int& rc) override;
  int Convert(KVTString& in, KVTString& out, int& rc) override;

 private:
  // The text converted into `converted` when it is all ASCII; false (nothing written)
  // when it is for the wrapped converter.
  bool convertAscii(const char* in, unsigned n, std::string& converted) const;

  unsigned outUnitBytes;  // 2 for UCS-2, 1 for Latin-1
};

#endif  // KVT_FOUNDATION_KVT_ASCII_RUN_CONVERTER_H_
