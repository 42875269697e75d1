// The output side of the diagnostics report: one stream, text or HTML.
//
// markup() writes the report's own fixed text unchanged; text() and lines() write what
// was gathered from outside (environment, registry, files, command output, account and
// folder names) and escape it for the reader: for HTML in HTML mode, so nothing
// gathered can inject markup into the page; in text mode as the system's logs escape
// text (ntshim::escapeControlText: each byte of a control character, C1 and format
// characters among them, and of what is no valid UTF-8, as "\xhh"), so nothing gathered
// acts on the terminal the report is printed to (clears it, sets its title, types into
// it). A backslash stays: registry keys and paths read as they are written.
// The writer does not own the stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

namespace kvttools {

enum class ReportMode { kText, kHtml };

// &, <, >, " and ' as character references.
std::string htmlEscape(std::string_view text);

// In text mode: every control character of `text` escaped, a line feed among them.
std::string terminalText(std::string_view text);
// In text mode: as terminalText, but a line feed stays a line break (whole lines of a
// command's output or of a file).
std::string terminalLines(std::string_view text);

// printf's "%W.Ws": cut to width, then right-aligned in width columns.
std::string fixedWidth(std::string_view text, std::size_t width);

// "5000.00": bytes in megabytes with two decimals.
std::string formatMegabytes(std::uint64_t bytes);

class ReportWriter {
 public:
  ReportWriter(std::ostream& out, ReportMode mode) : out_(out), mode_(mode) {}

  bool html() const { return mode_ == ReportMode::kHtml; }
  ReportMode mode() const { return mode_; }

  ReportWriter& markup(std::string_view fixed) {
    out_ << fixed;
    return *this;
  }
  // A gathered value of one line (a name, a path, a registry value): a line feed in it
  // is escaped in text mode, so it cannot start a line of the report's own.
  ReportWriter& text(std::string_view value) {
    out_ << (html() ? htmlEscape(value) : terminalText(value));
    return *this;
  }
  // Gathered lines (a command's output, a file's lines): its line feeds end lines.
  ReportWriter& lines(std::string_view value) {
    out_ << (html() ? htmlEscape(value) : terminalLines(value));
    return *this;
  }
  // Fixed text in one mode, another in the other.
  ReportWriter& either(std::string_view htmlText, std::string_view plainText) {
    return markup(html() ? htmlText : plainText);
  }
  void flush() { out_.flush(); }

 private:
  std::ostream& out_;
  ReportMode mode_;
};

}  // namespace kvttools
