#include "pages/startup/tl_locale_set_cgi.h"

#include "foundation/kvt_conversion_exception.h"
#include "foundation/kvt_factory.h"
#include "foundation/kvt_file.h"
#include "foundation/kvt_string_set.h"
#include "pages/framework/declared_fields.h"
#include "pages/framework/group_info.h"
#include "pages/startup/kvt_lang_avail.h"
#include "foundation/kvt_name_rules.h"
#include "foundation/stored_choice.h"
#include "pages/startup/startpages_trace.h"
#include "pages/startup/tl_locale_get_cgi.h"
#include "startup/kvt_locale_file.h"

namespace {

constexpr std::uint16_t fn(std::uint16_t number) {
  return kvtFunctionId(kTraceUnitTLLocaleSetCgi, number);
}

}  // namespace

TLLocaleSetCgi::TLLocaleSetCgi() {
  KVT_TRACE_FUNCTION(fn(0));
  writesObject = 1;
}

TLLocaleSetCgi::~TLLocaleSetCgi() { KVT_TRACE_FUNCTION(fn(1)); }

void TLLocaleSetCgi::serveRequest() {
  TLLocaleCgi::processFormInput();
  answersBusyWith<TLLocaleGetCgi>();
  writeContentType();
  setupEnvironment();
  setFiles();
  updateLocale();
  if (answeredAsTyped<TLLocaleGetCgi>()) return;
  if (answeredWithCurrentView<TLLocaleGetCgi>()) return;
  TLCommonCGI::renderHtml();
  restoreEnvironment();
}

void TLLocaleSetCgi::verifyEditedObject() {
  KVT_TRACE_FUNCTION(fn(3));
  if (scope == kScopeUser) verifyUserId();
  else if (scope == kScopeGroup) verifyGroup();
}

void TLLocaleSetCgi::checkPostedLocaleFields() {
  KVT_TRACE_FUNCTION(fn(4));
  KVTString none;
  KVTLocaleFile names(scope, none, codeToJob);
  KvtStringSet fields(200);
  names.getAllInpHtmlNames(fields);
  // What the page showed, from the file as it is: a value that comes back so stays as
  // it stands (a locale an editor wrote, a group the user has left).
  KVTString text;
  readLocaleFile(localeFileName, text);
  KVTLocaleFile current(scope, text, codeToJob);
  KvtStringSet::Cursor c(fields);
  for (c.setToFirst(); c.isValid(); c.setToNext()) {
    KVTString field = c.element();
    if (formData.getEntries().containsElementWithKey(field) == 0) continue;
    KVTString stored;
    if (current.getEnvValue(field, stored) != 0) noteShownValue(field, stored);
  }
  // A value the file cannot take brings the form back as typed.
  checkPostedValues();
  for (c.setToFirst(); c.isValid(); c.setToNext()) {
    KVTString field = c.element();
    if (formData.getEntries().containsElementWithKey(field) == 0) continue;
    if (scope != kScopeUser || field != "KVT_TAG_GROUP") continue;
    KVTString value = formData.ValueOf(field);
    value.strip();
    if (value.length() == 0 || value == "DEFAULT") continue;
    // The group stored as the view showed it stays, even one the user has left.
    KVTString stored;
    current.getEnv("GROUP", stored);
    if (kvtKeepsStoredChoice(value, stored)) continue;
    requireUsersGroup(value, "KVT_TAG_GROUP");
  }
}

void TLLocaleSetCgi::requireUsersGroup(const KVTString& group, const KVTString& field) {
  KVT_TRACE_FUNCTION(fn(8));
  KvtStringSet groups(200);
  GroupInfo info;
  KVTString user(updateObject), second;
  error_code_struct err{};
  if (info.getUserGroupList(user, second, groups, err) != 0) {
    refuseListFailure("KVT7023", &updateObject, 20, err.bytesAvailable == 0, 0, err);
  }
  // A group the list did not offer brings the page back, the field named.
  if (groups.containsElementWithKey(group) == 0) noteRefusedValue(field, group, RefusedWhy::kChoice);
}

KvtFile* TLLocaleSetCgi::openLocaleForUpdate(KVTString& text, int& rc) {
  KVT_TRACE_FUNCTION(fn(5));
  rc = 0;
  text = KVTString();
  KvtFile* file = KVTFactory::createEnvVarFile(localeFileName, codeToJob);
  if (file == nullptr) return nullptr;
  file->setConverters(fileReadConverter(), fileWriteConverter());
  localeFileExisted = file->fileExist(rc) == 1 ? 1 : 0;
  const ScopeOwner how = scopeOwner();
  int ok = file->openFile(3, rc, 1, 1, how.ownerAccess, how.groupAccess, how.otherAccess,
                          how.owner, how.type);
  const int opened = ok;
  if (ok) {
    try {
      int length = 0;
      ok = file->readAllFile(text, length, rc);
    } catch (const KvtConversionException& e) {
      int abortRc = 0;
      file->closeFileAbort(abortRc);
      KVTFactory::deleteKvtFile(file);
      refuseConversion(e);
    }
  }
  if (!ok) {
    const int failRc = rc;
    int abortRc = 0;
    file->closeFileAbort(abortRc);
    KVTFactory::deleteKvtFile(file);
    // A file that opened but could not be read is a read failure, not a write one.
    if (opened) refuseFile("KVT7046", localeFileName, failRc);
    return nullptr;
  }
  return file;
}

void TLLocaleSetCgi::updateLocale() {
  KVT_TRACE_FUNCTION(fn(6));
  verifyEditedObject();
  // The startup pages rewrite this file too: one writer at a time, from read to write.
  if (const int busy = settingsLock.acquire(); busy != 0)
    refuseFile("KVT7047", localeFileName, KvtSettingsLock::saveRefusal(busy));
  int rc = 0;
  KVTString oldText;
  KvtFile* file = openLocaleForUpdate(oldText, rc);
  // The file layer's code goes with the message: a link, FIFO or second name found at
  // the place is named as such (KVT7063), as on every other page.
  if (file == nullptr) refuseFile("KVT7047", localeFileName, rc);
  KVTLocaleFile model(scope, oldText, codeToJob);
  const KVTString shownAsRead = shownState(model);
  const auto writeNothing = [&] {
    int abortRc = 0;
    file->closeFileAbort(abortRc);
    KVTFactory::deleteKvtFile(file);
    settingsLock.release();
  };
  // Under the settings lock, before any value is checked: a form shown before what the
  // page shows changed writes nothing, and is answered as such rather than for a value
  // it holds because the file held it then.
  if (refuseStaleForm(shownAsRead)) {
    writeNothing();
    return;
  }
  checkPostedLocaleFields();
  if (holdsRefusedValue()) {
    writeNothing();
    return;
  }
  applyPostedFields(model);
  KVTString newText;
  if (!model.editedFileText(newText)) {
    // The variables keep their meaning: the file stays as it is, and a scope without
    // one gets none.
    writeNothing();
    return;
  }
  // The first change of a scope makes its file, as the model writes it.
  if (!localeFileExisted) model.getFileText(newText);
  int written = 0;
  if (!file->writeFile(newText, written, rc) || !file->closeFile(rc)) {
    const int failRc = rc;
    int abortRc = 0;
    file->closeFileAbort(abortRc);
    KVTFactory::deleteKvtFile(file);
    refuseFile("KVT7047", localeFileName, failRc);
  }
  KVTFactory::deleteKvtFile(file);
}

int TLLocaleSetCgi::writeLocaleFile(int& rc, KVTString& text) {
  KVT_TRACE_FUNCTION(fn(7));
  rc = 0;
  KvtFile* file = KVTFactory::createEnvVarFile(localeFileName, codeToJob);
  if (file == nullptr) return 0;
  file->setConverters(fileReadConverter(), fileWriteConverter());
  const ScopeOwner how = scopeOwner();
  int written = 0;
  if (file->openFile(2, rc, 1, 1, how.ownerAccess, how.groupAccess, how.otherAccess, how.owner,
                     how.type) &&
      file->writeFile(text, written, rc) && file->closeFile(rc)) {
    KVTFactory::deleteKvtFile(file);
    return 1;
  }
  int abortRc = 0;
  file->closeFileAbort(abortRc);
  KVTFactory::deleteKvtFile(file);
  return 0;
}

namespace {

using Kind = TLMgrCGI::StoredAs;

// The language page's fields (lang.htm). The locales' lists offer the locale table
// (choicesOf); every field also takes "DEFAULT", the value removed. The conversion
// server is text (the value of its SET statement), within the bound of every text.
constexpr DeclaredField kLanguageFields[] = {
    {"KVT_TAG_LANG", Kind::kChoice},
    {"KVT_TAG_LC_CTYPE", Kind::kChoice},
    {"KVT_TAG_LC_MESSAGES", Kind::kChoice},
    {"KVT_TAG_LC_MONETARY", Kind::kChoice},
    {"KVT_TAG_LC_NUMERIC", Kind::kChoice},
    {"KVT_TAG_LC_TIME", Kind::kChoice},
    {"KVT_TAG_GROUP", Kind::kName},
    {"KVT_SUB_OMRON*WNN_XW_PORT_NO", Kind::kNumber, {}, 1, 65535},
    {"KVT_SUB_OMRON*WNN_JS_PORT_NO", Kind::kNumber, {}, 1, 65535},
    {"KVT_SUB_OMRON*WNN_JSERVER", Kind::kText},
    {"KVT_SUB_OMRON*WNN_USING_IM", Kind::kChoice, "YES|NO"},
};

}  // namespace

std::span<const DeclaredField> TLLocaleSetCgi::declaredFields() { return kLanguageFields; }

TLMgrCGI::StoredAs TLLocaleSetCgi::storedAs(std::string_view field) const {
  for (const DeclaredField& declared : kLanguageFields)
    if (declared.key == field) return declared.kind;
  return TLLocaleCgi::storedAs(field);
}

std::vector<KVTString> TLLocaleSetCgi::choicesOf(std::string_view field) const {
  std::vector<KVTString> choices{KVTString("DEFAULT")};
  for (const DeclaredField& declared : kLanguageFields) {
    if (declared.key != field) continue;
    for (KVTString& choice : declaredChoices(declared)) choices.push_back(std::move(choice));
  }
  // A locale's list offers the locales a terminal has; the messages' list those with
  // translated resources.
  if (field == "KVT_TAG_LANG" || field.starts_with("KVT_TAG_LC_")) {
    const char* const* table =
        field == "KVT_TAG_LC_MESSAGES" ? KvtLangAvail::transResourceLocales : KvtLangAvail::availableLocales;
    for (; *table != nullptr; ++table) choices.emplace_back(*table);
  }
  return choices;
}

bool TLLocaleSetCgi::numberRangeOf(std::string_view field, long& least, long& most) const {
  for (const DeclaredField& declared : kLanguageFields) {
    if (declared.key != field || declared.most < declared.least) continue;
    least = declared.least;
    most = declared.most;
    return true;
  }
  return false;
}
