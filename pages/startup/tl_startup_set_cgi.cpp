// TLStartupSetCgi: the request, the submit kind, the result template, and the
// update step that builds the models and applies the form.
#include "pages/startup/tl_startup_set_cgi.h"

#include "foundation/kvt_converter.h"
#include "pages/startup/startpages_trace.h"
#include "pages/startup/tl_startup_get_cgi.h"
#include "startup/kvt_locale_file.h"
#include "startup/kvt_startup_file.h"

namespace {

constexpr std::uint16_t fn(std::uint16_t number) {
  return kvtFunctionId(kTraceUnitTLStartupSetCgi, number);
}

}  // namespace

TLStartupSetCgi::TLStartupSetCgi() { KVT_TRACE_FUNCTION(fn(0)); }

TLStartupSetCgi::~TLStartupSetCgi() { KVT_TRACE_FUNCTION(fn(1)); }

void TLStartupSetCgi::serveRequest() {
  processFormInput();
  // Held up by the settings lock, the page shows its form again as an Apply of it does.
  answersBusyWith<TLStartupSetCgi>();
  writeContentType();
  setupEnvironment();
  setFiles();
  updateStartup();
  // A value the files cannot take: the page again, as an Apply of the same form shows
  // it (this page as its own view of the posted values), nothing written.
  if (answeredAsTyped<TLStartupSetCgi>()) return;
  renderSetHtml();
  if (answeredWithCurrentView<TLStartupGetCgi>()) return;
  restoreEnvironment();
}

void TLStartupSetCgi::processFormInput() {
  KVT_TRACE_FUNCTION(fn(2));
  // The form, the hidden fields and the checks of the caller and the edited object
  // (for writing) come first, so nothing below runs for a caller who may not save.
  TLLocaleCgi::processFormInput();
  readCommandType();
  // A page shown again from the form still stands for the files it was shown from.
  keepPostedFilesState();
  // An Internet-variable page always saves and posts no submit kind.
  if (commandType != kStartupInet) readFunctionType();
}

void TLStartupSetCgi::readFunctionType() {
  KVT_TRACE_FUNCTION(fn(3));
  const KVTString value = formData.ValueOf("KVT_TAG_SUBMIT");
  const char* text = value;
  const unsigned length = value.length();
  unsigned first = 0;
  for (unsigned i = 0; i < length; ++i) {
    if (text[i] < '0' || text[i] > '9') refuseField("KVT_TAG_SUBMIT");
    if (text[i] == '0' && first == i) ++first;  // leading zeros: "02" is 2
  }
  if (length == 0 || length - first != 1) refuseField("KVT_TAG_SUBMIT");
  // The form of a save held up by the settings lock comes back as an Apply shows it.
  if (text[first] == '1' && !settingsBusy) {
    functionType = kStartupSave;
  } else if (text[first] == '1' || text[first] == '2') {
    functionType = kStartupApply;
  } else {
    refuseField("KVT_TAG_SUBMIT");
  }
}

void TLStartupSetCgi::setHtmlTemplate() {
  KVT_TRACE_FUNCTION(fn(4));
  if (!saves()) {
    setStartupHtmlTemplate();
    return;
  }
  KVTString directory = templateFolder();
  htmlFileName = directory;
  htmlFileName += adminFlag != 0 ? "/scope.htm" : "/setmain.htm";
}

void TLStartupSetCgi::setFiles() {
  KVT_TRACE_FUNCTION(fn(5));
  setStartupFile();
  setHtmlTemplate();
}

void TLStartupSetCgi::loadModels() {
  KVT_TRACE_FUNCTION(fn(6));
  if (localeModel == nullptr) {
    readLocaleFile(localeFileName, envVarText);
    envVarsBefore = envVarText;
    envVarsExisted = startupFileExists(localeFileName);
    localeModel = new KVTLocaleFile(scope, envVarText, codeToJob);
  }
  startupExisted = startupFileExists(startupFileName);
  getStartupContents();
  if (startupModel == nullptr) {
    startupModel = new KVTStartupFile(startupContents, localeModel, inetVarNames, codeToJob);
  }
}

void TLStartupSetCgi::updateStartup() {
  KVT_TRACE_FUNCTION(fn(7));
  // No folder is made, and nothing read, for a user or group that does not exist.
  verifyEditedObject();
  // A save reads the files it will replace under the write lock, so it starts from
  // the result of any save before it.
  if (const int busy = saves() ? settingsLock.acquire() : 0; busy != 0)
    refuseFile("KVT7026", startupFileName, KvtSettingsLock::saveRefusal(busy));
  loadModels();
  if (saves()) shownAsRead = shownFingerprint({shownStatements()});
  // A form shown from other settings is answered as such (the current view) before any
  // of its values is checked: what it holds may be what the files held, not what anyone
  // typed, and nothing of it is written.
  if (saves() && refuseStaleForm(shownAsRead)) {
    settingsLock.release();
    return;
  }
  KVTStartupFile& model = *startupModel;
  checkPostedStartupFields();
  if (commandType == kStartupRun || commandType == kStartupMenuItem) {
    storedChoices = StartupPostedForm(formData.getEntries(), model)
                        .storedChoices(commandType == kStartupMenuItem ? kCmdMenuItem : kCmdRun);
  }
  PgmCmdType kind = kCmdRun;
  switch (commandType) {
    case kStartupRun:
      model.deleteAllRun();
      break;
    case kStartupMenuItem:
      model.deleteAllMenu();
      kind = kCmdMenuItem;
      break;
    case kStartupSet:
      model.deleteAllEnv();
      break;
    default:
      break;
  }
  if (commandType == kStartupInet) {
    processInetVars(model);
  } else {
    processUNQVars(model, kind);
    processNonUNQVars(model, kind);
  }
  setupSourceString(model);
}

void TLStartupSetCgi::renderSetHtml() {
  KVT_TRACE_FUNCTION(fn(8));
  // A stale form writes nothing; its answer is the current view.
  if (settingsChangedMeanwhile) return;
  if (!saves()) {
    // Apply: the same page again, from the changed models; nothing is written.
    TLStartupCgi::renderHtml();
    return;
  }
  // Only a file whose statements change is written: an unchanged save writes nothing,
  // not even a file the scope lacks (the shipped defaults a missing system file shows
  // would be pinned at that scope), and the page of one file leaves the other as it
  // stands. The first change of a scope makes both its files, as the models write them.
  bool envVarsChange = localeModel->editedFileText(envVarText);
  bool startupChanges = startupModel->editedStartupFile(startupContents);
  if (envVarsChange || startupChanges) {
    if (!envVarsChange && !envVarsExisted) {
      localeModel->getFileText(envVarText);
      envVarsChange = true;
    }
    if (!startupChanges && !startupExisted) {
      startupContents = startupModel->buildStartupFile();
      startupChanges = true;
    }
  }
  // Under the settings lock, before anything is written: a form shown before what the
  // page shows changed writes nothing. Texts the files already hold lose nothing,
  // whenever the form was shown.
  if ((envVarsChange || startupChanges) && refuseStaleForm(shownAsRead)) {
    settingsLock.release();
    return;
  }
  if (envVarsChange || startupChanges) {
    makeSystemStartupForSave();
    saveScopeFiles(envVarsChange, startupChanges);
  }
  settingsLock.release();
  TLCommonCGI::renderHtml();
}
