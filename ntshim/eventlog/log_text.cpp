// Log text and record fields escaped (eventlog.h): what could forge a line or hide what
// follows, and every byte that is no part of valid UTF-8.
#include <cstring>

#include "ntshim/eventlog/event_internal.h"
#include "ntshim/eventlog/eventlog.h"

namespace ntshim {
namespace {

// The escaped form of one byte of a field (1 to 4 characters); async-signal-safe.
std::size_t escapeByte(unsigned char c, char out[4]) {
  static const char hex[] = "0123456789abcdef";
  switch (c) {
    case '\\': out[0] = '\\'; out[1] = '\\'; return 2;
    case '\t': out[0] = '\\'; out[1] = 't'; return 2;
    case '\n': out[0] = '\\'; out[1] = 'n'; return 2;
    case '\r': out[0] = '\\'; out[1] = 'r'; return 2;
    default:
      if (c < 0x20 || c == 0x7F) {
        out[0] = '\\';
        out[1] = 'x';
        out[2] = hex[c >> 4];
        out[3] = hex[c & 0xF];
        return 4;
      }
      out[0] = static_cast<char>(c);
      return 1;
  }
}

}  // namespace

// The escaped form of the bytes at `p` (before `end`): what logTextUnit marks as
// escaped as "\xhh" for each of its bytes, anything else as escapeByte gives it (a
// valid UTF-8 character whole); `used` is set to the number of bytes it stands for. At
// most 16 characters. Async-signal-safe.
std::size_t event_detail::escapeNext(const char* p, const char* end, char out[16], std::size_t& used) {
  static const char hex[] = "0123456789abcdef";
  bool escaped = false;
  used = logTextUnit(p, end, escaped);
  const auto first = static_cast<unsigned char>(*p);
  // ASCII keeps the record file's own escapes (backslash, tab, line ends).
  if (first < 0x80) return escapeByte(first, out);
  if (!escaped) {
    std::memcpy(out, p, used);
    return used;
  }
  for (std::size_t i = 0; i < used; ++i) {
    const auto c = static_cast<unsigned char>(p[i]);
    out[4 * i] = '\\';
    out[4 * i + 1] = 'x';
    out[4 * i + 2] = hex[c >> 4];
    out[4 * i + 3] = hex[c & 0xF];
  }
  return 4 * used;
}

std::size_t logTextUnit(const char* p, const char* end, bool& escaped) {
  escaped = true;
  if (p >= end) return 0;
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(p[i]); };
  const unsigned char lead = at(0);
  if (lead < 0x80) {
    escaped = lead < 0x20 || lead == 0x7F;
    return 1;
  }
  // The length of the sequence and the range its second byte must lie in, which
  // shuts out overlong forms, the surrogates and what lies past U+10FFFF.
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 1;  // a byte that cannot begin a character
  }
  if (length > static_cast<std::size_t>(end - p) || at(1) < low || at(1) > high) return 1;
  for (std::size_t i = 2; i < length; ++i)
    if (at(i) < 0x80 || at(i) > 0xBF) return 1;
  // Of the characters past ASCII: the C1 controls (U+0080 to U+009F), and the format
  // characters that move or break a line as a reader shows it: the line and paragraph
  // separators (U+2028, U+2029) and the bidirectional marks, embeddings, overrides and
  // isolates (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069).
  escaped = (lead == 0xC2 && at(1) <= 0x9F) || (lead == 0xD8 && at(1) == 0x9C) ||
            (lead == 0xE2 && at(1) == 0x80 &&
             (at(2) == 0x8E || at(2) == 0x8F || (at(2) >= 0xA8 && at(2) <= 0xAE))) ||
            (lead == 0xE2 && at(1) == 0x81 && at(2) >= 0xA6 && at(2) <= 0xA9);
  return length;
}

std::string escapeLogText(std::string_view text) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  const char* const end = text.data() + text.size();
  for (const char* p = text.data(); p < end;) {
    bool escaped = false;
    const std::size_t n = logTextUnit(p, end, escaped);
    for (std::size_t i = 0; i < n; ++i) {
      const auto c = static_cast<unsigned char>(p[i]);
      if (escaped) {
        out += "\\x";
        out += kDigits[c >> 4];
        out += kDigits[c & 0x0F];
      } else {
        out += static_cast<char>(c);
      }
    }
    p += n;
  }
  return out;
}

std::string escapeEventField(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  char e[16];
  const char* const end = text.data() + text.size();
  for (const char* p = text.data(); p < end;) {
    std::size_t used = 0;
    out.append(e, event_detail::escapeNext(p, end, e, used));
    p += used;
  }
  return out;
}

}  // namespace ntshim
