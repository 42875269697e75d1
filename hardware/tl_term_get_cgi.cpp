#include "foundation/kvt_converter.h"
#include "foundation/kvt_trace.h"
#include "hardware/terminal_preference_group.h"
#include "hardware/tl_term_cgi.h"

namespace {

inline constexpr std::uint16_t kTraceUnit = 0x32;

constexpr std::uint16_t fn(std::uint16_t number) { return kvtFunctionId(kTraceUnit, number); }

}  // namespace

TLTermGetCgi::TLTermGetCgi() {
  KVT_TRACE_FUNCTION(fn(0));
  // The terminals' page posts the name typed there to this page.
  answersTypedTerminalName = true;
}
TLTermGetCgi::~TLTermGetCgi() { KVT_TRACE_FUNCTION(fn(1)); }

void TLTermGetCgi::serveRequest() {
  TLConfigdCgi::processFormInput();
  writeContentType();
  setupEnvironment();
  requireScope(true, true, true, true);
  verifyUpdateObject();
  TLConfigdCgi::setFiles();
  TLTermGetCgi::renderHtml();
  restoreEnvironment();
}

void TLTermGetCgi::setHtmlTemplate() {
  KVT_TRACE_FUNCTION(fn(2));
  htmlFileName = viewTemplate();
}

// The save (TLTermSetCgi) asks for the same template to know the page's fields.
KVTString TLTermCgi::viewTemplate() const {
  KVTString path = templateFolder();
  const bool printer = isPrinterPage() == 1;
  const bool user = isUserScope(scope);
  if (scope == kScopeSystem) {
    path += printer ? "/printers.htm" : "/terms.htm";
  } else if (isTerminalScope(scope)) {
    path += printer ? "/printert.htm" : "/termt.htm";
  } else if ((user || scope == kScopeGroup) && adminFlag != 1) {
    // The printer rule fills the printer page, whose Save posts the submit kind
    // the save program asks for.
    path += printer ? "/printeri.htm" : "/termi.htm";
  } else if (user) {
    path += printer ? "/printeru.htm" : "/termu.htm";
  } else if (scope == kScopeGroup) {
    path += printer ? "/printerg.htm" : "/termg.htm";
  }
  return path;
}

void TLTermGetCgi::buildHiddenVariables() {
  KVT_TRACE_FUNCTION(fn(3));
  appendPageHiddenVariables();
  appendFilesState();
}

void TLTermGetCgi::renderHtml() {
  KVT_TRACE_FUNCTION(fn(4));
  if (warningText == "TERM") {
    TLCommonCGI::setHtmlTemplate();
    TLCommonCGI::renderHtml();
    return;
  }
  TerminalPreferenceGroup group(codeToJob, latin1ToTarget, targetToLatin1);
  readHtmlTemplate(1);
  // The form carries the fingerprint of what it shows, from what was read.
  noteShownFields(htmlText, "kvtcgtst.exe");
  readPreferences(group);
  filesState = shownState(group);
  buildHiddenVariables();
  processTemplate(group);
}
