#include "foundation/kvt_converter.h"
#include "foundation/kvt_trace.h"
#include "hardware/terminal_preference_group.h"
#include "pages/hardware/tl_term_cgi.h"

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
  // A refused save's form comes back whatever the terminals' list says: the save took
  // the terminal its form named, and so does the form shown again.
  if (warningText == "TERM" && !showsPostedValues) {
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
  // A save's refused form: still the fingerprint of what it was first shown from.
  if (showsPostedValues) keepPostedFilesState();
  buildHiddenVariables();
  processTemplate(group);
}
