// TLStartupSetCgi: the posted startup form applied to the scope's models through
// StartupPostedForm; whatever it refuses ends the request with the error page
// naming the field, but for an entry the file cannot hold, which brings the page
// back with every row as typed. Nothing here touches a file.
#include <cstring>
#include <string_view>

#include "foundation/kvt_char_references.h"
#include "foundation/kvt_post_data.h"
#include "pages/startup/startpages_trace.h"
#include "pages/startup/startup_posted_form.h"
#include "pages/startup/tl_startup_set_cgi.h"

namespace {

constexpr std::uint16_t fn(std::uint16_t number) {
  return kvtFunctionId(kTraceUnitTLStartupSetCgi, number);
}

}  // namespace

void TLStartupSetCgi::refuseIfSet(const KVTString& field) {
  if (field.length() != 0) refuseField(static_cast<const char*>(field));
}

void TLStartupSetCgi::checkPostedStartupFields() {
  KVT_TRACE_FUNCTION(fn(20));
  // A value the terminals' files cannot hold (checkPostedValues, as the form was read)
  // brings the page back as typed, with the notice naming the field (answeredAsTyped).
  if (holdsRefusedValue()) {
    showAsTyped();
    return;
  }
  const StartupPostedForm form(formData.getEntries(), *startupModel);
  refuseIfSet(form.unstorableField());
  // A character the page's code page lacks comes as its reference; the scope's
  // files are UCS-2 and take any character but those beyond it. Such a character that
  // a field already holds (typed in an editor) comes back with the value the page
  // showed in that field, which is kept as stored (the file's converter writes it back
  // as it stood); one typed anew, in this field, brings the page back as typed,
  // nothing written. The same text stored in another field does not count.
  const PgmCmdType programs = commandType == kStartupMenuItem ? kCmdMenuItem : kCmdRun;
  KVTElementCursor c(formData.getEntries());
  for (c.setToFirst(); c.isValid() && !holdsRefusedValue(); c.setToNext()) {
    const auto* entry = static_cast<const POSTentry*>(c.element());
    const char* name = entry->name;
    const bool bound = std::strncmp(name, "KVT_SUB_", 8) == 0 || std::strncmp(name, "KVT_INET_", 9) == 0;
    if (!bound) continue;
    const unsigned long character = kvtFirstUnstorableCharacter(entry->value, ucs2ToTarget, true);
    if (character == 0 || form.storedValue(entry->name, programs) == entry->value) continue;
    noteRefusedCharacter(entry->name, entry->value, character,
                         std::strncmp(name, "KVT_SUB_ENV", 11) == 0 ? localeFileName : startupFileName, true);
  }
  if (holdsRefusedValue()) showAsTyped();
}

void TLStartupSetCgi::showAsTyped() {
  functionType = kStartupApply;
  setStartupHtmlTemplate();
  settingsLock.release();
}

void TLStartupSetCgi::processUNQVars(KVTStartupFile& model, const PgmCmdType type) {
  KVT_TRACE_FUNCTION(fn(21));
  const bool programs = commandType == kStartupRun || commandType == kStartupMenuItem;
  // A user's GROUP names one of the user's groups; at the other scopes the model
  // does not take GROUP.
  StartupPostedForm::GroupCheck checkGroup;
  if (scope == kScopeUser) {
    checkGroup = [this](const KVTString& group, const KVTString& field) { requireUsersGroup(group, field); };
  }
  StartupPostedForm form(formData.getEntries(), model);
  form.keepStoredChoices(storedChoices);
  const KVTString refusedField = form.applyRows(type, programs, checkGroup);
  if (refusedField.length() != 0 && refusedField == form.shownRefusal().field) {
    // An entry the file cannot hold: the page comes back with every row as typed
    // and says which entry and why, as Apply shows it; nothing is written. A value
    // refused by the check of every save has its notice already: one notice a page.
    if (!holdsRefusedValue()) refused = form.shownRefusal();
    showAsTyped();
    return;
  }
  refuseIfSet(refusedField);
  if (form.halfRowField().length() != 0 && functionType == kStartupSave) {
    if (!holdsRefusedValue()) noteRefusedValue(form.halfRowField(), KVTString(), RefusedWhy::kRowKey);
    showAsTyped();
    return;
  }
}

void TLStartupSetCgi::processNonUNQVars(KVTStartupFile& model, const PgmCmdType type) {
  KVT_TRACE_FUNCTION(fn(22));
  StartupPostedForm form(formData.getEntries(), model);
  if (commandType == kStartupRun) {
    form.applyPlainBoxes(type);
  } else if (commandType == kStartupMenuItem) {
    processGenVars(model);
    installedSource = scope == kScopeSystem && form.field("KVT_SUB_INSTALLED_SOURCE") != nullptr ? 1 : 0;
  }
}

void TLStartupSetCgi::processInetVars(KVTStartupFile& model) {
  KVT_TRACE_FUNCTION(fn(23));
  refuseIfSet(StartupPostedForm(formData.getEntries(), model).applyInternetVariables());
}

void TLStartupSetCgi::processGenVars(KVTStartupFile& model) {
  KVT_TRACE_FUNCTION(fn(24));
  refuseIfSet(StartupPostedForm(formData.getEntries(), model).applyGeneralVariables());
}
