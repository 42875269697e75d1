// TemplatePass writes a page in one pass over a template held whole (htmlText): the
// text between tags is copied once, and each replaced tag's value is put in its
// place; the pass never searches what it has written, so a value holding a tag stays
// as it is. Outside DBCS mode the template is measured once for all its searches (a
// page searches it some dozens of times); in DBCS mode KVTString's own searches step
// over double-byte characters.
//
// The template is borrowed and must stay alive and unchanged for the pass; the page
// written so far is the pass's own.
#pragma once

#include <string>
#include <string_view>

#include "foundation/kvt_string.h"

class TemplatePass {
 public:
  TemplatePass(const KVTString& text, const KVTString& quote);
  TemplatePass(const TemplatePass&) = delete;
  TemplatePass& operator=(const TemplatePass&) = delete;

  // Where what first occurs at or after the 1-based position from, 0 when nowhere:
  // the template's indexOf.
  unsigned find(const KVTString& what, unsigned from) const;
  unsigned find(char c, unsigned from) const;
  // The name of the tag whose opening quote is at quotePos: up to the next quote, or
  // to the end of the template.
  KVTString nameAt(unsigned quotePos) const;
  // TLMgrCGI::tagBounds over the template.
  bool bounds(unsigned namePos, unsigned& start, unsigned& end, bool* comment) const;

  // Copies the template up to (not including) position to, where it has not been
  // copied yet.
  void copyTo(unsigned to);
  // Writes bytes that are not the template's.
  void write(const char* bytes, std::size_t n) { page_.append(bytes, n); }
  void write(const KVTString& text) { write(static_cast<const char*>(text), text.length()); }
  // Replaces the template from start through end by value: what lies before start is
  // copied first, and the template goes on behind end.
  void replace(unsigned start, unsigned end, const KVTString& value);
  // Goes on at position from without copying what lies between.
  void skipTo(unsigned from);
  // The first position of the template not yet copied or skipped.
  unsigned resumeAt() const { return copied_; }
  // The rest of the template copied: the page.
  const std::string& finish();

 private:
  const KVTString& text_;
  const KVTString& quote_;
  const char* const bytes_;
  const bool dbcs_;
  const std::string_view measured_;
  std::string page_;
  unsigned copied_ = 1;
};
