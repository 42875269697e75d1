// Code-page converters: every text that crosses from one code page to another goes
// through a Converter. KvtPlat_Converter, the one concrete kind, hands the work to
// glibc iconv.
//
// Converters are made by KVTFactory::createConverter (and by the page's factory functions
// of kvt_platform_utils.h, which open theirs on first use, kvt_deferred_converter.h, and
// may wrap one in a KvtAsciiRunConverter, kvt_ascii_run_converter.h) and freed
// only by KVTFactory::deleteConverter (kvt_factory.h). The object that asked for one owns it;
// everything it hands the pointer to holds a plain Converter* that it does not own. A
// null Converter* means "no conversion": holders test it and use the text as it is.
//
// Results: 0 converted exactly; -1 failed (logged once: a set-up failure when the
// converter is made, or first used for a deferred one; else at the failing call); -2
// converted, but some characters had no counterpart in the target code set and were
// replaced by its substitute character (not logged). glibc refuses such characters
// outright, so the converter finds them, substitutes and counts them itself; malformed
// or truncated input stays a failure.
//
// A converter is used by one thread; its descriptor keeps shift state between calls.
#ifndef KVT_FOUNDATION_KVT_CONVERTER_H_
#define KVT_FOUNDATION_KVT_CONVERTER_H_

#include <iconv.h>

#include <string>

#include "foundation/kvt_platform_string.h"

class KVTString;

// The iconv names of the code sets the programs use themselves: Windows code page
// 1252 (Latin-1 text) and the UCS-2 of the data files, which are big-endian.
inline constexpr const char* kKvtLatin1CodeSet = "CP1252";
inline constexpr const char* kKvtUcs2CodeSet = "UCS-2BE";

class Converter {
 public:
  Converter(const char* toCodeSet, const char* fromCodeSet);
  virtual ~Converter();

  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  // Buffer form: inLen bytes of in into out (outLen = its size). On 0 and -2 inLen
  // becomes the bytes left (0) and outLen the bytes of out left unused. The output is
  // not terminated.
  virtual int Convert(char* in, int& inLen, char* out, int& outLen, int& rc) = 0;
  // String forms; in and out may be the same object. On -1 out is unchanged.
  virtual int Convert(KvtPlatformString& in, KvtPlatformString& out, int& rc) = 0;
  virtual int Convert(KVTString& in, KVTString& out, int& rc) = 0;
  // where: 1 set-up, 2 conversion call, 3 input not wholly consumed.
  virtual void LogConversionErr(int where, int errorNumber) = 0;

  int isOpenFailed() const { return openFailed; }
  int getOpenError() const { return openError; }

 protected:
  int openFailed;
  int openError;
  const char* toCodeSet;    // the caller's texts: read only during construction
  const char* fromCodeSet;
};

// Converts text in place through converter; leaves it as it is when there is no
// converter (a page before its language is known) or the conversion fails.
inline void kvtConvertInPlace(Converter* converter, KVTString& text) {
  if (converter == nullptr) return;
  int rc = 0;
  converter->Convert(text, text, rc);
}

class KvtPlat_Converter : public Converter {
 public:
  KvtPlat_Converter(const char* toCodeSet, const char* fromCodeSet);
  ~KvtPlat_Converter() override;

  int Convert(char* in, int& inLen, char* out, int& outLen, int& rc) override;
  int Convert(KvtPlatformString& in, KvtPlatformString& out, int& rc) override;
  int Convert(KVTString& in, KVTString& out, int& rc) override;
  void LogConversionErr(int where, int errorNumber) override;

 private:
  // Converts through the string forms' common path; on success fills converted.
  [[nodiscard]] int convertBytes(const char* in, unsigned n, std::string& converted, int& rc);
  // Length of the one well-formed source character at in, or -1 when it is malformed
  // or incomplete (errno set).
  int sourceCharLength(const char* in, size_t left);

  iconv_t descriptor;
  iconv_t sourceProbe;      // from-code-set to UCS-4: measures a source character
  std::string substitute;   // the target's substitute character, encoded
  std::string sourceName;   // our copy: the caller's name may not outlive us
};

#endif  // KVT_FOUNDATION_KVT_CONVERTER_H_
