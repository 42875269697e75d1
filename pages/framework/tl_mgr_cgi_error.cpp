// TLMgrCGI: the error page. It logs the messages, fills the error template of
// the user's language with their texts (HTML-escaped, inserts included) and
// ends the process at once: what was written is flushed, then _exit(255), so no
// destructor and no later step of the page runs.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "foundation/kvt_converter.h"
#include "foundation/kvt_exports.h"
#include "foundation/kvt_ffdc.h"
#include "foundation/kvt_http_answer.h"
#include "foundation/kvt_lang.h"
#include "foundation/kvt_message_services.h"
#include "foundation/kvt_platform_utils.h"
#include "foundation/kvt_trace.h"
#include "pages/framework/tl_mgr_cgi.h"

namespace {

[[noreturn]] void endProcess() {
  flushAnswer();
  _exit(255);  // the status the web server sees for exit code -1
}

const char* refusalStatus(const KVTString& id, const KVTString& cause) {
  // A save that another writer of the settings held up for its whole wait: the same
  // save goes through once that writer is done.
  if (cause == "KVT7090") return "Status: 503 Service Unavailable\nRetry-After: 5\n";
  if (id == "KVT7002" || id == "KVT7004" || id == "KVT7057") return "Status: 400 Bad Request\n";
  if (id == "KVT7005" || id == "KVT7020" || id == "KVT7062" || id == "KVT7069" || id == "KVT7070")
    return "Status: 403 Forbidden\n";
  // A user or group name that is no account of this system (whatever bytes it holds)
  // is what the client asked for, not a fault of the server: the administrator's
  // "not found" and an ordinary user's "unable to access information for".
  if (id == "KVT7034" || id == "KVT7039" || id == "KVT7018") return "Status: 404 Not Found\n";
  // Every other error page tells of a failure on the server's side (a file it could not
  // read or write, a list it could not get, the account list that could not be asked):
  // what posted it learns that nothing was done, whatever the page says.
  return "Status: 500 Internal Server Error\n";
}

// A page object that fails while it builds its error page (a derived
// buildHiddenVariables that fails, say) gets the minimal page, not a loop.
bool errorPageRunning = false;

}  // namespace

void TLMgrCGI::renderErrorHtml(const KvtMessage& escape, const KvtMessage& diagnostic) {
  KVT_TRACE_FUNCTION(0x193A);
  // A file layer's error number ("CPE" + the number) is the file system's refusal, not
  // an error of these programs: the page names it by the system's reason (KVT7091).
  const KVTString& diagnosticId = diagnostic.getMsgId();
  if (diagnosticId.length() > 3 && std::strncmp(static_cast<const char*>(diagnosticId), "CPE", 3) == 0) {
    KVTString reason = diagnostic.systemReason();
    if (reason.length() == 0) reason = KVTString("error number ") + diagnosticId.subString(4);
    KvtMessage named{KvtMessageId("KVT7091")};
    named.addParm(reason, 255);
    renderErrorHtml(escape, named);
  }
  // A save held up by the settings lock keeps its form, as typed, when its page can
  // show it (answersBusyWith); the message still goes to the log.
  if (busyView && !errorPageRunning && diagnostic.isEmpty() == 0 && diagnostic.getMsgId() == "KVT7090") {
    errorPageRunning = true;
    if (ErrorMsgHtml == 0) {
      diagnostic.sendMsg();
      escape.sendMsg();
    }
    const std::function<void()> answer = std::move(busyView);
    busyView = nullptr;
    restoreEnvironment();
    answer();
    endProcess();
  }
  // The error page has its own status (refusalStatus), never one its page meant to
  // answer with.
  answerStatus = nullptr;
  writeContentType();
  const bool hasDiagnostic = diagnostic.isEmpty() == 0;
  KVTString diagL1, diagL2, diagId;
  if (hasDiagnostic) {
    if (ErrorMsgHtml == 0) diagnostic.sendMsg();
    diagnostic.getMsg(diagL1, diagL2);
    processMessageText(diagL1);
    processMessageText(diagL2);
  }
  if (ErrorMsgHtml == 0) escape.sendMsg();

  if (isJavaCGI == 1) {
    // The office suite's Java client reads two plain lines.
    writeString(clientType + "\n" + escape.getMsgId() + "\n");
    endProcess();
  }

  // An account refused as such, or a form naming another account than the one signed
  // on, gets no Main menu button: the menu would refuse it again.
  refusesAccount = escape.getMsgId() == "KVT7005" || escape.getMsgId() == "KVT7069" || escape.getMsgId() == "KVT7070";
  // The page is answered with the status its refusal has: a form these pages did not
  // serve is a bad request; a refusal of the account, of its rights or of another site
  // is forbidden; a user or group that is no account is not found; a save held up by
  // another writer of the settings is to be tried again (the web server's error log
  // names the lock). Other failures are the server's.
  // Its body goes out through writeString, which writes nothing after a header that did
  // not go out (sendHeldHttpHeader answers the same again).
  (void)sendHeldHttpHeader(refusalStatus(escape.getMsgId(), hasDiagnostic ? diagnostic.getMsgId() : KVTString()));

  KVTString escL1, escL2;
  escape.getMsg(escL1, escL2);
  processMessageText(escL1);
  processMessageText(escL2);
  KVTString escId = kvtHtmlEscape(escape.getMsgId());
  if (hasDiagnostic) diagId = kvtHtmlEscape(diagnostic.getMsgId());
  int rc = 0;
  if (codeToJob != nullptr) {
    codeToJob->Convert(escId, escId, rc);
    if (hasDiagnostic) codeToJob->Convert(diagId, diagId, rc);
  }

  // A request that failed before its language was known (a typed program address
  // without a form, say) is answered in the installed language.
  const bool firstError = !errorPageRunning;
  errorPageRunning = true;
  if (firstError && (ucs2ToTarget == nullptr || languageDirectoryOf(nlv).length() == 0))
    useInstalledLanguage();

  KVTString directory(nlv);
  if (jobToCode != nullptr) jobToCode->Convert(directory, directory, rc);
  const char* page = ErrorMsgHtml == 1 ? "/error.htm" : hasDiagnostic ? "/error2.htm" : "/error1.htm";
  htmlFileName = directory + page;

  // Only a language directory of the language table is ever opened; anything
  // else gets the minimal page. So does a page without template converters: the
  // UCS-2 template would otherwise go out as raw bytes.
  bool haveTemplate = firstError && ucs2ToTarget != nullptr &&
                      languageDirectoryOf(nlv).length() != 0;
  if (haveTemplate) {
    htmlText = KVTString();
    haveTemplate = readHtmlTemplate(0) == 1;
  }
  if (!haveTemplate) {
    writeString(KVTString("<HTML>") + diagId + "<P>" + diagL1 + "<P>" + diagL2 + "<P>" + escId +
                "<P>" + escL1 + "<P>" + escL2 + "</HTML>");
    endProcess();
  }

  if (hiddenVars.length() == 0) buildHiddenVariables();
  substituteWholeText([&](const KVTString& name, KVTString& value) {
    if (name == "KVT_SUB_SERVER") value = server;
    else if (name == "KVT_SUB_HIDDEN") value = hiddenVars;
    else if (name == "KVT_SUB_ESCAPE_ID") value = escId;
    else if (name == "KVT_SUB_ESCAPE_L1") value = escL1;
    else if (name == "KVT_SUB_ESCAPE_L2") value = escL2;
    else if (hasDiagnostic && name == "KVT_SUB_DIAG_ID") value = diagId;
    else if (hasDiagnostic && name == "KVT_SUB_DIAG_L1") value = diagL1;
    else if (hasDiagnostic && name == "KVT_SUB_DIAG_L2") value = diagL2;
    else return 0;
    return 1;
  });
  writeString(htmlText);
  endProcess();
}

void TLMgrCGI::useInstalledLanguage() {
  error_code_struct err;
  err.reset();
  KVTString langId = getLangIdFromPlatform("*SYSVAL", err, KVTString());
  if (err.failed()) return;
  int rc = 0;
  KVTString directory = KVTLang::getKvtNLVFromServer(langId, rc);
  if (rc != 0) return;
  KVTString installedLocale = KVTLang::getLocaleStringFromServer(langId, rc);
  if (rc != 0) return;
  deleteFileConverters();
  createFileConverters(installedLocale);
  nlv = nlvPathOf(directory);
}

void TLMgrCGI::environmentError() {
  KVT_TRACE_FUNCTION(0x192F);
  KVTString id(errorCode.messageId, 7);
  int length = errorCode.bytesAvailable;
  if (length < 0) length = 0;
  if (length > static_cast<int>(sizeof errorCode.messageData))
    length = static_cast<int>(sizeof errorCode.messageData);
  if (id.indexOf("KVT") != 0) {
    KvtMessage escape{KvtMessageId(static_cast<const char*>(id))};
    escape.setReplText(errorCode.messageData, length);
    renderErrorHtml(escape, KvtMessage());
  }
  KvtMessage escape(KvtMessageId("KVT7005"));
  KVTString user("                    ");
  user.overlayWith(kvtUser);
  escape.addParm(user, user.length());
  escape.addJobInfo();
  KvtMessage diagnostic{KvtMessageId(static_cast<const char*>(id))};
  diagnostic.setReplText(errorCode.messageData, length);
  renderErrorHtml(escape, diagnostic);
}
