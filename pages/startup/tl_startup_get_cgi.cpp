#include "pages/startup/tl_startup_get_cgi.h"

#include "pages/startup/startpages_trace.h"

namespace {

constexpr std::uint16_t fn(std::uint16_t number) {
  return kvtFunctionId(kTraceUnitTLStartupGetCgi, number);
}

}  // namespace

TLStartupGetCgi::TLStartupGetCgi() { KVT_TRACE_FUNCTION(fn(0)); }

TLStartupGetCgi::~TLStartupGetCgi() { KVT_TRACE_FUNCTION(fn(1)); }

void TLStartupGetCgi::serveRequest() {
  processFormInput();
  writeContentType();
  setupEnvironment();
  setFiles();
  verifyUpdateObject();
  TLStartupCgi::renderHtml();
  restoreEnvironment();
}

void TLStartupGetCgi::processFormInput() {
  KVT_TRACE_FUNCTION(fn(2));
  int rc = formData.GetPOSTData();
  if (rc != 0 || formData.PostDataReceived() != 1) refuse("KVT7004", nullptr, 0, KvtMessage());
  readLocale();
  readKvtNLV();
  checkAuthentication();
  checkLogon();
  readCommandType();
  readScopeType();
  readUpdateObject();
  readKvtUser();
  readKvtTerm();
  readKvtIPaddr();
  readKvtAdmin();
  readKvtKey();
  readKvtServer();
  readClientType();
  // checkHiddenVars, then the object's name rules and what a user may read.
  checkUpdateObjectAccess(0);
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
