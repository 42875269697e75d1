// KvtAsciiRunConverter: the converter from UCS-2 (big-endian) into a page's code set
// when that code set is stateless and writes every ASCII character as the one byte of
// the same value (kvtIsAsciiRunCodeSet). It writes the runs of ASCII characters itself,
// one byte each, and hands the other runs to the converter it wraps; through glibc iconv
// a character costs about a hundred instructions, and the templates and data files the
// pages read are nearly all ASCII.
//
// Every result is the wrapped converter's own: the same bytes, return value and rc.
// Text that the wrapped converter refuses (an odd last byte, a surrogate) goes to it
// whole, so a failure is also logged as before. Only the string forms take the short
// way; the buffer form and the logging are the wrapped converter's.
//
// Made by getUCS2ToTargetConverter (kvt_platform_utils.h) and freed by
// KVTFactory::deleteConverter like any converter; it owns the converter it wraps.
#ifndef KVT_FOUNDATION_KVT_ASCII_RUN_CONVERTER_H_
#define KVT_FOUNDATION_KVT_ASCII_RUN_CONVERTER_H_

#include <string>

#include "foundation/kvt_converter.h"
#include "foundation/kvt_string.h"

// True for the iconv names of the code sets known to be stateless and to write each
// ASCII character as itself (UTF-8, ISO 8859, the Windows code pages of the language
// table); false for any other, stateful sets such as ISO-2022 or BIG5-HKSCS included.
bool kvtIsAsciiRunCodeSet(const KVTString& codeSet);

class KvtAsciiRunConverter : public Converter {
 public:
  // Takes ownership of fromUcs2, a converter from kKvtUcs2CodeSet into toCodeSet.
  KvtAsciiRunConverter(Converter* fromUcs2, const char* toCodeSet);
  ~KvtAsciiRunConverter() override;

  int Convert(char* in, int& inLen, char* out, int& outLen, int& rc) override;
  int Convert(KvtPlatformString& in, KvtPlatformString& out, int& rc) override;
  int Convert(KVTString& in, KVTString& out, int& rc) override;
  void LogConversionErr(int where, int errorNumber) override;

 private:
  // Converts the n bytes at in into converted, with result and rc as Convert gives them;
  // false when the text is for the wrapped converter whole (empty, malformed, or a
  // converter that did not open).
  bool convertRuns(const char* in, unsigned n, std::string& converted, int& result, int& rc);

  Converter* fromUcs2;
};

#endif  // KVT_FOUNDATION_KVT_ASCII_RUN_CONVERTER_H_
