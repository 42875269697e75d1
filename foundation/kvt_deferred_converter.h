// KvtDeferredConverter: a converter between two code sets known to glibc that opens its
// iconv converter (KVTFactory::createConverter) only when it is first asked to convert.
// Each page makes four converters for its language, and most views use one or two of
// them, on ASCII text that needs none; opening one costs a gconv module loaded and
// relocated, and a substitute probe. A set-up failure is logged when the converter is
// first used rather than when it is made, and a converter never used opens nothing.
//
// Made by the factory functions of kvt_platform_utils.h for the code sets of the
// language table only, whose converters open on any sound installation; freed by
// KVTFactory::deleteConverter like any converter. It owns the converter it opens.
#ifndef KVT_FOUNDATION_KVT_DEFERRED_CONVERTER_H_
#define KVT_FOUNDATION_KVT_DEFERRED_CONVERTER_H_

#include <string>

#include "foundation/kvt_converter.h"

class KvtDeferredConverter : public Converter {
 public:
  KvtDeferredConverter(const char* toCodeSet, const char* fromCodeSet);
  ~KvtDeferredConverter() override;

  int Convert(char* in, int& inLen, char* out, int& outLen, int& rc) override;
  int Convert(KvtPlatformString& in, KvtPlatformString& out, int& rc) override;
  int Convert(KVTString& in, KVTString& out, int& rc) override;
  void LogConversionErr(int where, int errorNumber) override;

  // True once the iconv converter has been opened (for the tests).
  bool isOpened() const { return opened != nullptr; }

 private:
  // The converter, opened on the first call (its set-up failure becomes ours), or null
  // when there was no memory for it.
  Converter* open();

  std::string to;    // our copies: the caller's names may not outlive us
  std::string from;
  Converter* opened;
};

#endif  // KVT_FOUNDATION_KVT_DEFERRED_CONVERTER_H_
