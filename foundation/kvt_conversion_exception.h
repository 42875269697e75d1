// KvtConversionException: the one exception of the system. The file reads throw it
// when a file's text converts only with substitute characters (converter result -2),
// a UCS-2 file's read when its bytes are no UCS-2 text a page can take, and a code-page
// file's read when its bytes are no text of its code page (both with the reason,
// getReason); the page that catches it names the file (getConvFile) in its
// message. It owns copies of the file name and the reason.
#ifndef KVT_FOUNDATION_KVT_CONVERSION_EXCEPTION_H_
#define KVT_FOUNDATION_KVT_CONVERSION_EXCEPTION_H_

#include "foundation/kvt_string.h"

class KvtConversionException {
 public:
  explicit KvtConversionException(const KVTString& fileName);
  KvtConversionException(const KVTString& fileName, const KVTString& reason);
  KvtConversionException(const KvtConversionException& other);
  ~KvtConversionException();

  KVTString getConvFile() const;
  // What is wrong with the file's text, in words; empty for substitute characters.
  KVTString getReason() const { return reason; }
  // The file as a page's message names it: its name, with the reason in brackets
  // when there is one, since a file edited by hand can be mended only when that is
  // known.
  KVTString namedFile() const;

 private:
  KVTString convFile;
  KVTString reason;
};

#endif  // KVT_FOUNDATION_KVT_CONVERSION_EXCEPTION_H_
