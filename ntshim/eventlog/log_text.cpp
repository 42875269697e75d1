// Log text and record fields escaped (eventlog.h): what could forge a line or hide what
// follows, and every byte that is no part of valid UTF-8.
#include <cstring>

#include "ntshim/eventlog/event_internal.h"
#include "ntshim/eventlog/eventlog.h"
#include "ntshim/escapes/hex_text.h"

namespace ntshim {

// The one escaper of log text: escapeLogText, quoteLogText, escapeControlText and
// escapeEventField (and, through escapeNext, the prepared record of the fatal-signal
// handler) differ only in what they escape besides what logTextUnit marks. Every
// escape of log text is "\xhh" in lower-case digits. Async-signal-safe.
std::size_t event_detail::escapeNext(const char* p, const char* end, char out[16], std::size_t& used,
                                     LogEscapes also) {
  bool escaped = false;
  used = logTextUnit(p, end, escaped);
  const auto first = static_cast<unsigned char>(*p);
  if (also == LogEscapes::kRecordField) {
    // The record file's own escapes, which its reader turns back.
    const char named = first == '\\' ? '\\' : first == '\t' ? 't' : first == '\n' ? 'n' : first == '\r' ? 'r' : '\0';
    if (named != '\0') {
      out[0] = '\\';
      out[1] = named;
      return 2;
    }
  }
  // What could end quotes around the text or fake an escape: a name holding the four
  // characters "\x0a" never reads as one holding a line feed.
  if (also == LogEscapes::kLogText && (first == '"' || first == '\\')) escaped = true;
  if (!escaped) {
    std::memcpy(out, p, used);
    return used;
  }
  for (std::size_t i = 0; i < used; ++i) {
    out[4 * i] = '\\';
    out[4 * i + 1] = 'x';
    hexByte(static_cast<unsigned char>(p[i]), out + 4 * i + 2);
  }
  return 4 * used;
}

bool isFormatCharacter(char32_t code) {
  // Unicode's general category Cf (format), as of Unicode 15.1, in ranges of code points.
  static constexpr struct {
    char32_t first, last;
  } kFormat[] = {
      {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},
      {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},
      {0x200B, 0x200F},   {0x202A, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},
      {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
      {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
      {0xE0020, 0xE007F},
  };
  std::size_t low = 0, high = sizeof kFormat / sizeof kFormat[0];
  while (low < high) {
    const std::size_t mid = (low + high) / 2;
    if (code < kFormat[mid].first) {
      high = mid;
    } else if (code > kFormat[mid].last) {
      low = mid + 1;
    } else {
      return true;
    }
  }
  return false;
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
  char32_t code = lead & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
  for (std::size_t i = 1; i < length; ++i) code = (code << 6) | (at(i) & 0x3F);
  // Of the characters past ASCII: the C1 controls (U+0080 to U+009F), the line and
  // paragraph separators (U+2028, U+2029), which break a line as a reader shows it,
  // and every format character, which a reader shows as nothing or lets turn the
  // text round while the bytes stay (a byte-order mark or a zero-width space around a
  // real name reads as that name).
  escaped = code <= 0x9F || code == 0x2028 || code == 0x2029 || isFormatCharacter(code);
  return length;
}

namespace {

std::string escapedText(std::string_view text, event_detail::LogEscapes also) {
  std::string out;
  out.reserve(text.size());
  char e[16];
  const char* const end = text.data() + text.size();
  for (const char* p = text.data(); p < end;) {
    std::size_t used = 0;
    out.append(e, event_detail::escapeNext(p, end, e, used, also));
    p += used;
  }
  return out;
}

}  // namespace

std::string escapeLogText(std::string_view text) { return escapedText(text, event_detail::LogEscapes::kLogText); }

std::string quoteLogText(std::string_view text) {
  std::string quoted(1, '"');
  quoted += escapeLogText(text);
  quoted += '"';
  return quoted;
}

std::string escapeControlText(std::string_view text) {
  return escapedText(text, event_detail::LogEscapes::kControlsOnly);
}

std::string escapeEventField(std::string_view text) {
  return escapedText(text, event_detail::LogEscapes::kRecordField);
}

}  // namespace ntshim
