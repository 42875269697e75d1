// Searches over a text measured once. KVTString's searches look only as far as the
// text's first NUL byte and measure the whole text for it on every call; a page that
// searches one long text many times (a template, a description file) measures it once
// with searchable() and searches the view with findFrom(). Outside DBCS mode only,
// where a byte is a character: in DBCS mode the callers use KVTString's own searches.
#pragma once

#include <cstring>
#include <string_view>

#include "foundation/kvt_string.h"

// Text up to its first NUL byte: as far as the text searches of KVTString look.
inline std::string_view searchable(const char* bytes, std::size_t length) {
  const void* nul = std::memchr(bytes, '\0', length);
  return {bytes, nul == nullptr ? length : static_cast<std::size_t>(static_cast<const char*>(nul) - bytes)};
}
inline std::string_view searchable(const KVTString& text) { return searchable(text, text.length()); }

// Where needle first occurs in hay (already cut at its NUL) at or after the 1-based
// position start, 0 when nowhere: KVTString::indexOf outside DBCS mode.
inline unsigned findFrom(std::string_view hay, std::string_view needle, unsigned start) {
  if (start == 0) start = 1;
  needle = searchable(needle.data(), needle.size());
  if (needle.empty() || start > hay.size() || hay.size() - (start - 1) < needle.size()) return 0;
  // The needles are tag names and markers, a few bytes long, and the next match is
  // seldom far: memchr to each candidate first byte beats memmem, whose set-up alone
  // outweighs such a search. The texts are installed files, not a visitor's input.
  const char* const last = hay.data() + (hay.size() - needle.size());  // the last start that fits
  for (const char* at = hay.data() + start - 1; at <= last; ++at) {
    at = static_cast<const char*>(std::memchr(at, needle[0], static_cast<std::size_t>(last - at) + 1));
    if (at == nullptr) return 0;
    if (std::memcmp(at + 1, needle.data() + 1, needle.size() - 1) == 0) {
      return static_cast<unsigned>(at - hay.data()) + 1;
    }
  }
  return 0;
}

inline std::string_view viewOf(const KVTString& text) { return {text, text.length()}; }
