/*
 * Builds a page by moving one cursor, copied_, forward over the template's 1-based positions.
 * Searches leave the cursor alone; copying, replacing and skipping advance it. Edits must
 * therefore come in template order, and finish adds the tail.
 */
#include "pages/framework/template_pass.h"

#include "foundation/kvt_platform_string.h"
#include "pages/framework/measured_text.h"
#include "pages/framework/tl_mgr_cgi.h"

// dbcs_ must stay declared before measured_, whose initialiser reads it.
TemplatePass::TemplatePass(const KVTString& text, const KVTString& quote)
    : text_(text),
      quote_(quote),
      bytes_(text),
      dbcs_(KvtPlatformString::isDBCSMode()),
      measured_(dbcs_ ? std::string_view() : searchable(text)) {
  page_.reserve(text.length() + 4096);
}

unsigned TemplatePass::find(const KVTString& what, unsigned from) const {
  return dbcs_ ? text_.indexOf(what, from) : findFrom(measured_, viewOf(what), from);
}

unsigned TemplatePass::find(char c, unsigned from) const {
  return dbcs_ ? text_.indexOf(c, from) : findFrom(measured_, c, from);
}

KVTString TemplatePass::nameAt(unsigned quotePos) const {
  unsigned close = find(quote_, quotePos + 1);
  // Without a closing quote, one past the end stands in for it.
  if (close == 0) close = text_.length() + 1;
  return text_.subString(quotePos + 1, close - quotePos - 1);
}

bool TemplatePass::bounds(unsigned namePos, unsigned& start, unsigned& end, bool* comment) const {
  return dbcs_ ? TLMgrCGI::tagBounds(text_, quote_, namePos, start, end, comment)
               : TLMgrCGI::tagBounds(text_, measured_, quote_, namePos, start, end, comment);
}

// With copied_ at 1, copyTo(4) appends bytes 1 to 3 and leaves copied_ at 4.
void TemplatePass::copyTo(unsigned to) {
  if (to > text_.length() + 1) to = text_.length() + 1;
  if (to <= copied_) return;
  page_.append(bytes_ + copied_ - 1, to - copied_);
  copied_ = to;
}

void TemplatePass::replace(unsigned start, unsigned end, const KVTString& value) {
  copyTo(start);
  write(value);
  skipTo(end + 1);
}

// A position already passed is ignored, so no template text goes out twice.
void TemplatePass::skipTo(unsigned from) {
  if (from > copied_) copied_ = from;
}

const std::string& TemplatePass::finish() {
  copyTo(text_.length() + 1);
  return page_;
}
