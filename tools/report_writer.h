// The output side of the diagnostics report: one stream, text or HTML.
//
// markup() writes the report's own fixed text unchanged; text() writes a value that
// came from outside (environment, registry, files, command output, account names) and
// escapes it for HTML in HTML mode, so nothing gathered can inject markup into the page.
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
  ReportWriter& text(std::string_view value) {
    if (html()) {
      out_ << htmlEscape(value);
    } else {
      out_ << value;
    }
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
