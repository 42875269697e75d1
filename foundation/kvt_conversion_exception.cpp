/*
 * Carries the name of a file whose text did not convert, with an optional reason, from the
 * throwing read to the page that builds its message from namedFile.
 */
#include "foundation/kvt_conversion_exception.h"

#include "foundation/kvt_trace.h"

KvtConversionException::KvtConversionException(const KVTString& fileName) : convFile(fileName) {
  KVT_TRACE_FUNCTION(0x5B00);
}

KvtConversionException::KvtConversionException(const KVTString& fileName, const KVTString& why)
    : convFile(fileName), reason(why) {
  KVT_TRACE_FUNCTION(0x5B00);
}

KvtConversionException::KvtConversionException(const KvtConversionException& other)
    : convFile(other.convFile), reason(other.reason) {}

KvtConversionException::~KvtConversionException() { KVT_TRACE_FUNCTION(0x5B01); }

KVTString KvtConversionException::getConvFile() const {
  KVT_TRACE_FUNCTION(0x5B02);
  return convFile;
}

KVTString KvtConversionException::namedFile() const {
  // With name "a.txt" and reason "odd length" the result is "a.txt (odd length)".
  if (reason.length() == 0) return convFile;
  return convFile + " (" + reason + ")";
}
