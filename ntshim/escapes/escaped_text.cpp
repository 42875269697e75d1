// The backslash escapes of the system's text files, decoded (escaped_text.h).
#include "ntshim/escapes/escaped_text.h"

#include "ntshim/escapes/hex_text.h"

namespace ntshim {
namespace {

// Decodes the escape whose backslash is at text[i] into out; i is then at its last
// character. `quote` is the one more character that may be escaped ('\0': none).
bool decodeEscape(std::string_view text, std::size_t& i, std::string& out, char quote) {
  if (++i >= text.size()) return false;
  const char c = text[i];
  switch (c) {
    case '\\': out += '\\'; return true;
    case 't': out += '\t'; return true;
    case 'n': out += '\n'; return true;
    case 'r': out += '\r'; return true;
    case 'x': {
      if (i + 2 >= text.size()) return false;
      const int byte = hexPairValue(text[i + 1], text[i + 2]);
      if (byte < 0) return false;
      out += static_cast<char>(byte);
      i += 2;
      return true;
    }
    default:
      if (quote == '\0' || c != quote) return false;
      out += c;
      return true;
  }
}

// Decodes text from `from` up to the first `stop` that no backslash escapes ('\0': to
// the end): the bytes between escapes go over as they are, all at once. The index of
// that stop (text.size() at the end), or npos for an unknown escape or a missing stop.
std::size_t decodeUpTo(std::string_view text, std::size_t from, std::string& out, char stop) {
  for (std::size_t i = from; i < text.size(); ++i) {
    std::size_t plain = i;
    while (plain < text.size() && text[plain] != '\\' && (stop == '\0' || text[plain] != stop)) ++plain;
    out.append(text.data() + i, plain - i);
    i = plain;
    if (i >= text.size()) break;
    if (text[i] != '\\') return i;  // the stop
    if (!decodeEscape(text, i, out, stop)) return std::string_view::npos;
  }
  return stop == '\0' ? text.size() : std::string_view::npos;
}

}  // namespace

bool decodeEscapedText(std::string_view text, std::string& out) {
  out.clear();
  return decodeUpTo(text, 0, out, '\0') != std::string_view::npos;
}

bool decodeQuotedText(std::string_view text, std::size_t& pos, std::string& out) {
  if (pos >= text.size() || text[pos] != '"') return false;
  out.clear();
  const std::size_t end = decodeUpTo(text, pos + 1, out, '"');
  if (end == std::string_view::npos) return false;
  pos = end + 1;
  return true;
}

}  // namespace ntshim
