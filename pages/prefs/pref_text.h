// Small text rules shared by the preference pages: prefix and suffix tests,
// the ".." step test of a path, and the key-map type of a file path.
#ifndef KVT_PAGES_PREFS_PREF_TEXT_H_
#define KVT_PAGES_PREFS_PREF_TEXT_H_

#include "foundation/kvt_string.h"

bool prefBeginsWith(const KVTString& text, const KVTString& start);
bool prefEndsWith(const KVTString& text, const KVTString& end);
// True when a step of the path (separated by "/" or "\") is "..".
bool prefHasParentStep(const KVTString& path);
// The text after the last "." of the path's last step; empty when that step
// has no dot.
KVTString prefExtensionOf(const KVTString& path);
// True for a non-empty text of ASCII letters and digits only.
bool prefIsAlphanumeric(const KVTString& text);

// The numeric preferences the pages offer (the fields marked inputmode="numeric"),
// known by the step after the resource name's last "*", and the whole numbers
// each takes; the pages show the same range beside the field.
struct PrefNumberRange {
  long low;
  long high;
};
// False when the resource is not a numeric one; otherwise its range in range.
bool prefNumberRangeOf(const KVTString& resource, PrefNumberRange& range);
// True when the text is a whole number (decimal digits only) within the range.
bool prefIsNumberIn(const KVTString& text, const PrefNumberRange& range);

#endif  // KVT_PAGES_PREFS_PREF_TEXT_H_
