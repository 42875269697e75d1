/*
 * Turns gathered values into printable text: escaped for an HTML page or a terminal, fitted to a
 * column, or shown as megabytes.
 */
#include "tools/report_writer.h"

#include <algorithm>
#include <cstdio>

#include "ntshim/eventlog/eventlog.h"

namespace kvttools {

std::string htmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // One pass over the input, so the & of an inserted reference is not escaped again: "<" gives
  // "&lt;", not "&amp;lt;".
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string terminalText(std::string_view text) { return ntshim::escapeControlText(text); }

std::string terminalLines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t start = 0; start <= text.size();) {
    // With no line feed left, find gives npos and min turns it into the text's end, which stops
    // the loop.
    const std::size_t end = std::min(text.find('\n', start), text.size());
    out += ntshim::escapeControlText(text.substr(start, end - start));
    if (end == text.size()) break;
    out += '\n';
    start = end + 1;
  }
  return out;
}

std::string fixedWidth(std::string_view text, std::size_t width) {
  // Cutting first keeps width - cut.size() from wrapping below zero.
  std::string cut(text.substr(0, width));
  return std::string(width - cut.size(), ' ') + cut;
}

std::string formatMegabytes(std::uint64_t bytes) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", static_cast<double>(bytes) / 1024.0 / 1024.0);
  return text;
}

}  // namespace kvttools
