// KvtUcs2FileConverters are the converters a page gives the UCS-2 files it reads and
// writes while its model keeps text in the page's code page: a character the code
// page lacks is read as its numeric reference, and a reference to such a character
// is written as the character itself (kvt_char_references.h).
//
// They are made from the page's plain pair (code page into UCS-2 and back) on first
// use and borrow it, so they are made again when the page's pair has changed. While
// the page has no pair yet, the plain converters are answered. The object owns the
// two converters it makes; the plain pair stays the page's.
#ifndef KVT_FOUNDATION_KVT_UCS2_FILE_CONVERTERS_H_
#define KVT_FOUNDATION_KVT_UCS2_FILE_CONVERTERS_H_

#include <memory>

#include "foundation/kvt_char_references.h"

class KvtUcs2FileConverters {
 public:
  // From the file's UCS-2 into the code page (the file's read converter).
  Converter* reader(Converter* toUcs2, Converter* fromUcs2);
  // From the code page into the file's UCS-2 (the file's write converter).
  Converter* writer(Converter* toUcs2, Converter* fromUcs2);

 private:
  // False when either plain converter is missing: nothing is made then.
  bool refresh(Converter* toUcs2, Converter* fromUcs2);

  Converter* wrappedToUcs2 = nullptr;
  Converter* wrappedFromUcs2 = nullptr;
  std::unique_ptr<KvtCharReferenceConverter> referenceReader;
  std::unique_ptr<KvtCharReferenceConverter> referenceWriter;
};

#endif  // KVT_FOUNDATION_KVT_UCS2_FILE_CONVERTERS_H_
