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
// True when the text holds a control character (below 32, or 127).
bool prefHasControlCharacter(const KVTString& text);

#endif  // KVT_PAGES_PREFS_PREF_TEXT_H_
