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

// Where the byte c first occurs in hay at or after the 1-based position start, 0 when
// nowhere (a NUL is never found: the text ends before it).
inline unsigned findFrom(std::string_view hay, char c, unsigned start) {
  if (start == 0) start = 1;
  if (c == '\0' || start > hay.size()) return 0;
  const void* hit = std::memchr(hay.data() + start - 1, c, hay.size() - (start - 1));
  return hit == nullptr ? 0 : static_cast<unsigned>(static_cast<const char*>(hit) - hay.data()) + 1;
}

// Where needle first occurs in hay (already cut at its NUL) at or after the 1-based
// position start, 0 when nowhere: KVTString::indexOf outside DBCS mode. A search for
// one byte goes to the overload above, so the search below reads needle[1] and on
// only of a needle that has them.
inline unsigned findFrom(std::string_view hay, std::string_view needle, unsigned start) {
  if (start == 0) start = 1;
  needle = searchable(needle.data(), needle.size());
  if (needle.size() < 2) return needle.empty() ? 0 : findFrom(hay, needle[0], start);
  if (start > hay.size() || hay.size() - (start - 1) < needle.size()) return 0;
  // The needles are tag prefixes and markers, a few bytes long, whose first byte (a
  // quote, "<") is the commonest of a template and whose second is rare: memchr to
  // each candidate second byte, then a compare, beats memmem, whose set-up alone
  // outweighs a search of a short stretch. A search stays linear in the text: each
  // candidate costs one compare of the needle's length.
  const char* const last = hay.data() + (hay.size() - needle.size());  // the last start that fits
  for (const char* second = hay.data() + start; second <= last + 1; ++second) {
    second = static_cast<const char*>(
        std::memchr(second, needle[1], static_cast<std::size_t>(last + 1 - second) + 1));
    if (second == nullptr) return 0;
    const char* at = second - 1;
    if (*at == needle[0] && std::memcmp(second + 1, needle.data() + 2, needle.size() - 2) == 0) {
      return static_cast<unsigned>(at - hay.data()) + 1;
    }
  }
  return 0;
}

inline std::string_view viewOf(const KVTString& text) { return {text, text.length()}; }
