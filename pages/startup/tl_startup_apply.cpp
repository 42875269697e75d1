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
#include "startup/kvt_locale_file.h"

namespace {

constexpr std::uint16_t fn(std::uint16_t number) {
  return kvtFunctionId(kTraceUnitTLStartupSetCgi, number);
}

}  // namespace

void TLStartupSetCgi::refuseIfSet(const KVTString& field) {
  // A form already coming back as typed has its notice, naming the refused value's
  // field by its label; what the models refuse after that (the same value, whatever
  // byte made it, or another) changes nothing, as such a form writes nothing.
  if (field.length() != 0 && !holdsRefusedValue()) refuseField(static_cast<const char*>(field));
}

void TLStartupSetCgi::checkPostedStartupFields() {
  KVT_TRACE_FUNCTION(fn(20));
  const PgmCmdType programs = commandType == kStartupMenuItem ? kCmdMenuItem : kCmdRun;
  StartupPostedForm form(formData.getEntries(), *startupModel);
  // Every value by the rule of its field, once the files are read: what comes back as
  // the page showed it from them (a tab an editor left in a value) stays as it stands,
  // and only what was typed is checked. A value the terminals' files cannot hold brings
  // the page back as typed, with the notice naming the field (answeredAsTyped).
  KVTElementCursor c(formData.getEntries());
  for (c.setToFirst(); c.isValid(); c.setToNext()) {
    const auto* entry = static_cast<const POSTentry*>(c.element());
    if (storedAs(std::string_view(static_cast<const char*>(entry->name), entry->name.length())) == StoredAs::kNotStored) continue;
    const KVTString shown = form.storedValue(entry->name, programs);
    if (shown.length() != 0) noteShownValue(entry->name, StartupPostedForm::shownText(shown));
  }
  checkPostedValues();
  if (holdsRefusedValue()) {
    showAsTyped();
    return;
  }
  // What came back as a browser sends what the page showed was left alone: it keeps
  // its stored bytes (a CR a text field cannot send back included), unchecked.
  untouched = form.untouchedFields(programs, [this](std::string_view f) { return shownAs(f); });
  form.keepUntouched(untouched);
  refuseIfSet(form.unstorableField());
  // A character the page's code page lacks comes as its reference; the scope's
  // files are UCS-2 and take any character but those beyond it. Such a character that
  // a field already holds (typed in an editor) comes back with the value the page
  // showed in that field, which is kept as stored (the file's converter writes it back
  // as it stood); one typed anew, in this field, brings the page back as typed,
  // nothing written. The same text stored in another field does not count.
  for (c.setToFirst(); c.isValid() && !holdsRefusedValue(); c.setToNext()) {
    const auto* entry = static_cast<const POSTentry*>(c.element());
    const char* name = entry->name;
    const bool bound = std::strncmp(name, "KVT_SUB_", 8) == 0 || std::strncmp(name, "KVT_INET_", 9) == 0;
    if (!bound) continue;
    const unsigned long character = kvtFirstUnstorableCharacter(entry->value, ucs2ToTarget, true);
    if (character == 0 || form.isUntouched(entry->name)) continue;
    noteRefusedCharacter(entry->name, entry->value, character, fileOfField(entry->name), true);
  }
  if (holdsRefusedValue()) showAsTyped();
}

KVTString TLStartupSetCgi::fileOfField(const KVTString& field) const {
  // An environment row's variable lives in envvars.kvt when that file's model takes its
  // name (the language's variables), else in startup.kvt with every other statement.
  const std::string_view name(static_cast<const char*>(field), field.length());
  constexpr std::string_view kRow = "KVT_SUB_ENV*";
  if (name.substr(0, kRow.size()) != kRow || localeModel == nullptr) return startupFileName;
  const std::size_t underscore = name.rfind('_');
  if (underscore == std::string_view::npos) return startupFileName;
  KVTString variable = formData.ValueOf(KVTString("KVT_SUB_ENV*NAME") + field.subString(static_cast<unsigned>(underscore) + 1));
  variable.strip();
  KVTString value;
  return localeModel->getEnv(variable, value) != 0 ? localeFileName : startupFileName;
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
  form.keepUntouched(untouched);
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
  StartupPostedForm form(formData.getEntries(), model);
  form.keepUntouched(untouched);
  refuseIfSet(form.applyInternetVariables());
}

void TLStartupSetCgi::processGenVars(KVTStartupFile& model) {
  KVT_TRACE_FUNCTION(fn(24));
  StartupPostedForm form(formData.getEntries(), model);
  form.keepUntouched(untouched);
  refuseIfSet(form.applyGeneralVariables());
}
