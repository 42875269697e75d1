/*
 * Both accessors go through refresh, which makes reader and writer together around one plain pair
 * and keeps them for later calls. Passing another pair destroys the converters handed out before,
 * so callers should ask again rather than keep the pointer.
 */
#include "foundation/kvt_ucs2_file_converters.h"

bool KvtUcs2FileConverters::refresh(Converter* toUcs2, Converter* fromUcs2) {
  if (toUcs2 == nullptr || fromUcs2 == nullptr) return false;
  // The pair is recognised by the addresses of both plain converters.
  if (referenceReader && wrappedToUcs2 == toUcs2 && wrappedFromUcs2 == fromUcs2) return true;
  wrappedToUcs2 = toUcs2;
  wrappedFromUcs2 = fromUcs2;
  referenceReader = std::make_unique<KvtCharReferenceConverter>(KvtCharReferenceConverter::kFromUcs2,
                                                                toUcs2, fromUcs2);
  referenceWriter = std::make_unique<KvtCharReferenceConverter>(KvtCharReferenceConverter::kToUcs2,
                                                                toUcs2, fromUcs2);
  return true;
}

Converter* KvtUcs2FileConverters::reader(Converter* toUcs2, Converter* fromUcs2) {
  // When toUcs2 alone is missing this answers fromUcs2; when fromUcs2 is missing the answer is
  // null.
  return refresh(toUcs2, fromUcs2) ? referenceReader.get() : fromUcs2;
}

Converter* KvtUcs2FileConverters::writer(Converter* toUcs2, Converter* fromUcs2) {
  return refresh(toUcs2, fromUcs2) ? referenceWriter.get() : toUcs2;
}
