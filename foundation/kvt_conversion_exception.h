// KvtConversionException: the one exception of the system. The file reads throw it
// when a file's text converts only with substitute characters (converter result -2);
// the page that catches it names the file (getConvFile) in its message. It owns a copy
// of the file name.
#ifndef KVT_FOUNDATION_KVT_CONVERSION_EXCEPTION_H_
#define KVT_FOUNDATION_KVT_CONVERSION_EXCEPTION_H_

#include "foundation/kvt_string.h"

class KvtConversionException {
 public:
  explicit KvtConversionException(const KVTString& fileName);
  KvtConversionException(const KvtConversionException& other);
  ~KvtConversionException();

  KVTString getConvFile() const;

 private:
  KVTString convFile;
};

#endif  // KVT_FOUNDATION_KVT_CONVERSION_EXCEPTION_H_
