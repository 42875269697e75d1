#include "pages/startup/tl_startup_get_cgi.h"

#include "pages/startup/startpages_trace.h"

namespace {

constexpr std::uint16_t fn(std::uint16_t number) {
  return kvtFunctionId(kTraceUnitTLStartupGetCgi, number);
}

}  // namespace

TLStartupGetCgi::TLStartupGetCgi() {
  KVT_TRACE_FUNCTION(fn(0));
  // A view: the edited object is checked for reading, though the startup pages'
  // base is the language set page.
  writesObject = 0;
}

TLStartupGetCgi::~TLStartupGetCgi() { KVT_TRACE_FUNCTION(fn(1)); }

void TLStartupGetCgi::serveRequest() {
  processFormInput();
  writeContentType();
  setupEnvironment();
  setFiles();
  verifyUpdateObject();
  buildModels();
  takeShownState({shownStatements()});
  TLStartupCgi::renderHtml();
  restoreEnvironment();
}

void TLStartupGetCgi::processFormInput() {
  KVT_TRACE_FUNCTION(fn(2));
  // The form, the hidden fields and the checks of the caller and the edited object
  // (for reading) come first; then the page's command type.
  TLLocaleCgi::processFormInput();
  readCommandType();
}

void TLStartupGetCgi::setFiles() {
  KVT_TRACE_FUNCTION(fn(3));
  setStartupFile();
  setHtmlTemplate();
}

void TLStartupGetCgi::setHtmlTemplate() {
  KVT_TRACE_FUNCTION(fn(4));
  setStartupHtmlTemplate();
}
