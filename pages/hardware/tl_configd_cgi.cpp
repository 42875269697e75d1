/*
 * Shared work of the pages that show or save terminal hardware preferences, steered by the
 * request's scope and updateObject. A view reads the scope's file with readPreferences and puts
 * the fingerprint from shownState into its form. A save first runs takeOnlyOfferedFields, which
 * also fills shownNames, then staleBeforeLoading, loadPreferences and changedSinceShown, and only
 * then writes. Both sides must fingerprint the same names, or an unchanged file looks changed.
 * Failures from the preference group go through handleGroupError, which closes the group's files
 * and ends the request.
 */
#include "pages/hardware/tl_configd_cgi.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>

#include "foundation/kvt_char_references.h"
#include "foundation/kvt_conversion_exception.h"
#include "foundation/kvt_converter.h"
#include "foundation/kvt_factory.h"
#include "foundation/kvt_file.h"
#include "foundation/kvt_message_services.h"
#include "foundation/kvt_trace.h"
#include "hardware/offered_fields.h"
#include "hardware/terminal_preference_group.h"

namespace {

inline constexpr std::uint16_t kTraceUnit = 0x2F;

// Numbers 0 to 8 are taken in this unit; a new traced function needs one of its own, or its trace
// entries can't be told from another's.
constexpr std::uint16_t fn(std::uint16_t number) { return kvtFunctionId(kTraceUnit, number); }

}  // namespace

TLConfigdCgi::TLConfigdCgi()
    : fieldPrefix("KVT_"),
      subPrefix("KVT_SUB_"),
      tagFieldPrefix("KVT_TAG_"),
      underscore("_"),
      hyphen("-"),
      defaultWord("DEFAULT"),
      emptyText(""),
      comma(","),
      allWord("ALL"),
      noneWord("NONE"),
      selectedWord("SELECTED") {
  KVT_TRACE_FUNCTION(fn(0));
}

TLConfigdCgi::~TLConfigdCgi() { KVT_TRACE_FUNCTION(fn(1)); }

void TLConfigdCgi::processFormInput() {
  KVT_TRACE_FUNCTION(fn(2));
  // writesObject is read here, so a set page must have put it to 1 before this call, as
  // TLJavaSetCgi does in its constructor.
  readObjectPageForm(writesObject);
}

void TLConfigdCgi::setFiles() {
  KVT_TRACE_FUNCTION(fn(3));
  setHtmlTemplate();
}

// Only the prefix's length counts: text is not compared with it, so the caller must know that the
// prefix is there. "KVT_ab" without "KVT_" is subString(5, 2), "ab"; a text no longer than the
// prefix gives an empty string.
void TLConfigdCgi::stripPrefix(KVTString& out, const KVTString& text, const KVTString& prefix) {
  const unsigned n = prefix.length();
  out = text.length() > n ? text.subString(n + 1, text.length() - n) : KVTString();
}

void TLConfigdCgi::requireScope(bool systemOk, bool terminalOk, bool userOk, bool groupOk) {
  // Each flag opens one kind of scope. A scope of none of the four kinds is refused whatever the
  // flags say.
  const bool ok = (scope == kScopeSystem && systemOk) || (isTerminalScope(scope) && terminalOk) ||
                  (isUserScope(scope) && userOk) || (scope == kScopeGroup && groupOk);
  if (!ok) refuseField("KVT_TAG_SCOPE");
}

void TLConfigdCgi::appendPageHiddenVariables() {
  appendSignOnFields();
  appendScopeType();
  appendUpdateObject();
  appendKvtServer();
  appendClientType();
}

KVTString TLConfigdCgi::terminalName() const {
  KVTString object(updateObject);
  object.strip();
  // Words count from 1, and an update object that is empty or all blanks gives an empty name.
  return object.numWords() > 0 ? object.word(1) : KVTString();
}

// result is the group's own code, which picks the message; rc is the lower-level code shown as its
// diagnostic. A scope that fits no branch leaves result at 0, so nothing is loaded and no error is
// raised.
void TLConfigdCgi::loadPreferences(TerminalPreferenceGroup& group) {
  KVT_TRACE_FUNCTION(fn(4));
  int rc = 0;
  int result = 0;
  try {
    if (scope == kScopeSystem) {
      result = group.loadSystemResources(rc);
    } else if (isTerminalScope(scope)) {
      KVTString terminal = terminalName();
      result = group.loadTerminalResources(terminal, rc);
    } else if (isUserScope(scope)) {
      // Name and owner are both the update object, each passed as its own copy.
      KVTString name(updateObject), owner(updateObject);
      result = group.loadUserResources(name, owner, rc);
    } else if (scope == kScopeGroup) {
      KVTString name(updateObject), owner(updateObject);
      result = group.loadGroupResources(name, owner, rc);
    }
  } catch (const KvtConversionException& e) {
    group.closeAbort();
    refuseConversion(e);
  }
  if (result != 0) handleGroupError(group, result, rc);
}

// A user or group has a folder of its own name: user "U1" gives "tessel/userbase/users/U1/U1.tlu".
// Any scope not tested for falls through to the group path, so readPreferences and
// staleBeforeLoading turn GENERAL and NONE away before they call this.
KVTString TLConfigdCgi::scopeFilePath() const {
  if (scope == kScopeSystem) return KVTString("tessel/prodbase/configs/defaults.kvt");
  if (isTerminalScope(scope)) return KVTString("tessel/prodbase/configs/") + terminalName() + ".tlt";
  if (isUserScope(scope))
    return KVTString("tessel/userbase/users/") + updateObject + "/" + updateObject + ".tlu";
  return KVTString("tessel/userbase/groups/") + updateObject + "/" + updateObject + ".tlg";
}

// The path is taken by value because it is converted in place; the caller's string keeps its form.
KVTString TLConfigdCgi::jobPath(KVTString path) const {
  if (jobToCode != nullptr) {
    int convRc = 0;
    jobToCode->Convert(path, path, convRc);
  }
  return path;
}

// The result depends on shownNames and showsHostsFile as well as on the files, so both must be set
// before the call, and set alike by the view and the save.
KVTString TLConfigdCgi::shownState(const TerminalPreferenceGroup& group) const {
  const KVTString lines = group.linesSetting(shownNames, scope == kScopeSystem ? 1 : 0);
  return shownFingerprint({lines}, showsHostsFile ? std::vector<KVTString>{jobPath(KVTString(kHostsFile))}
                                                 : std::vector<KVTString>{});
}

void TLConfigdCgi::noteShownFields(const KVTString& templateText, const char* program) {
  const OfferedFields offered = OfferedFields::of(
      std::string_view(static_cast<const char*>(templateText), templateText.length()), program);
  shownNames.clear();
  for (const std::string& field : offered.inOrder()) {
    const KVTString name(field.c_str());
    // Tested before isPreference, which turns away every "KVT_TAG_" name and would skip this one.
    if (name == "KVT_TAG_HOST_CONFIG") showsHostsFile = true;
    if (!isPreference(name)) continue;
    // "KVT_print_lpr_servers__server_1": the table "print-lpr-servers".
    KVTString pref;
    stripPrefix(pref, name, KVTString("KVT_"));
    pref.change('_', '-');
    // Positions count from 1 and 0 means not found. In "print-lpr-servers--server-1" the "--" is
    // at 18, so the first 17 characters, "print-lpr-servers", are kept; all columns and rows of a
    // table thus give one entry.
    if (const unsigned at = pref.indexOf("--")) pref = pref.subString(1, at - 1);
    if (std::find(shownNames.begin(), shownNames.end(), pref) == shownNames.end()) shownNames.push_back(pref);
  }
}

bool TLConfigdCgi::changedSinceShown(TerminalPreferenceGroup& group) {
  if (!refuseStaleForm(shownState(group))) return false;
  group.closeAbort();
  return true;
}

bool TLConfigdCgi::staleBeforeLoading() {
  if (scope == kScopeGeneral || scope == kScopeNone) return false;
  // A file that exists is not made: the check under its hold decides.
  KVTString path = jobPath(scopeFilePath());
  KvtFile* file = KVTFactory::createTermPrefFile(path, nullptr);
  int rc = 0;
  const bool exists = file != nullptr && file->fileExist(rc) == 1;
  KVTFactory::deleteKvtFile(file);
  if (exists) return false;
  // With no file the group holds no values, so a form first shown without a file still matches and
  // the save goes on to create it. A form shown from statements since gone does not match.
  TerminalPreferenceGroup current(codeToJob, latin1ToTarget, targetToLatin1);
  readPreferences(current);
  return refuseStaleForm(shownState(current));
}

void TLConfigdCgi::readPreferences(TerminalPreferenceGroup& group) {
  KVT_TRACE_FUNCTION(fn(7));
  if (scope == kScopeGeneral || scope == kScopeNone) return;
  KVTString path = jobPath(scopeFilePath());
  int rc = 0;
  int result = 0;
  const int isSystem = scope == kScopeSystem ? 1 : 0;
  try {
    result = group.readPreferenceFile(rc, path, isSystem);
  } catch (const KvtConversionException& e) {
    group.closeAbort();
    refuseConversion(e);
  }
  // The scope file's open and close failures carry the system file's codes here.
  if (!isSystem && (result == 20 || result == 23)) result += 10;
  // After the shift a scope file's 20 arrives as 30, so the error page names that file and not the
  // system one.
  if (result != 0) handleGroupError(group, result, rc);
  // Only the files are let go: callers still take values and shownState from the group after this.
  group.closeAbort();
}

// The group's terminal calls serve user and group scopes too; only SYSTEM has calls of its own.
void TLConfigdCgi::getPrefValue(TerminalPreferenceGroup& group, KVTString& name, KVTString& value) {
  value = scope == kScopeSystem ? group.getSystemResourceValue(name)
                                : group.getTerminalResourceValue(name);
}

void TLConfigdCgi::getPrefColumnValue(TerminalPreferenceGroup& group, KVTString& table,
                                      KVTString& row, KVTString& column, KVTString& value) {
  value = scope == kScopeSystem ? group.getSystemColumnValue(table, row, column)
                                : group.getTerminalColumnValue(table, row, column);
}

int TLConfigdCgi::setPrefValue(TerminalPreferenceGroup& group, KVTString& name, KVTString& value) {
  return scope == kScopeSystem ? group.setSystemResourceValue(name, value)
                               : group.setTerminalResourceValue(name, value);
}

int TLConfigdCgi::setPrefColumnValue(TerminalPreferenceGroup& group, KVTString& table,
                                     KVTString& row, KVTString& column, KVTString& value) {
  return scope == kScopeSystem ? group.setSystemColumnValue(table, row, column, value)
                               : group.setTerminalColumnValue(table, row, column, value);
}

void TLConfigdCgi::refuseFile(const char* messageId, const KVTString& file, int rc) {
  KVTString name(file);
  refuse(messageId, &name, 255, KvtMessage(rc));
}

void TLConfigdCgi::handleGroupError(TerminalPreferenceGroup& group, int code, int rc) {
  KVT_TRACE_FUNCTION(fn(5));
  zrbk_FFDCTrace(fn(5), 1);
  zrbk_FFDCTraceBytes(&code, sizeof code);
  zrbk_FFDCTraceBytes(&rc, sizeof rc);
  const char* messageId = nullptr;
  KVTString file;
  bool diagnostic = true;
  // The tens digit tells the file: 20s the system file, 30s the scope's own, 40s the one
  // getConfigdFile names. For the 30s the message also depends on the scope: 32 is KVT7015 for a
  // terminal, KVT7037 for a group and KVT7010 otherwise.
  switch (code) {
    case 20:
    case 21:
      messageId = "KVT7013";
      file = group.getSystemErrorFile();
      break;
    case 22:
    case 23:
      messageId = "KVT7009";
      file = group.getSystemErrorFile();
      break;
    case 30:
    case 31:
      messageId = scope == kScopeGroup ? "KVT7038" : "KVT7014";
      file = group.getTerminalErrorFile();
      break;
    case 32:
    case 33:
      messageId = isTerminalScope(scope) ? "KVT7015" : scope == kScopeGroup ? "KVT7037" : "KVT7010";
      file = group.getTerminalErrorFile();
      break;
    case 40:
    case 41:
      messageId = "KVT7006";
      file = group.getConfigdFile();
      break;
    case 42:
      messageId = "KVT7019";
      file = group.getConfigdFile();
      // The one code whose page leaves out the diagnostic built from rc.
      diagnostic = false;
      break;
    default:
      // A code the model does not give: still an error page, never a page drawn
      // from files that are closed by now.
      messageId = scope == kScopeSystem ? "KVT7013" : scope == kScopeGroup ? "KVT7038" : "KVT7014";
      file = scope == kScopeSystem ? group.getSystemErrorFile() : group.getTerminalErrorFile();
      break;
  }
  group.closeAbort();
  refuse(messageId, &file, 255, diagnostic ? KvtMessage(rc) : KvtMessage());
}

void TLConfigdCgi::takeOnlyOfferedFields(const KVTString& viewTemplate, const char* program,
                                         std::initializer_list<const char*> pageTags) {
  KVT_TRACE_FUNCTION(fn(8));
  // readHtmlTemplate works on htmlFileName and htmlText, so the page's own values are set aside
  // here and put back once the view's template has been examined.
  const KVTString servedFile = htmlFileName, servedText = htmlText;
  htmlFileName = viewTemplate;
  readHtmlTemplate(1);
  const OfferedFields offered = OfferedFields::of(
      std::string_view(static_cast<const char*>(htmlText), htmlText.length()), program);
  auto isPageTag = [&](const KVTString& name) {
    for (const char* tag : pageTags) {
      if (name == tag) return true;
    }
    return false;
  };
  bool pageField = false;
  KVTElementCursor c(formData.getEntries());
  for (c.setToFirst(); c.isValid(); c.setToNext()) {
    const POSTentry* entry = static_cast<const POSTentry*>(c.element());
    // Other fields, such as the hidden scope, are passed over and don't count as page fields, so a
    // post of hidden fields alone is refused below.
    if (!isPreference(entry->name) && !isPageTag(entry->name)) continue;
    const std::string_view name(static_cast<const char*>(entry->name), entry->name.length());
    if (!offered.offers(name)) {
      zrbk_FFDCTrace(fn(8), 1);
      zrbk_FFDCTraceText(static_cast<const char*>(entry->name));
      KVTString field(entry->name);
      refuse("KVT7002", &field, 30, KvtMessage());
    }
    // A character the page's code page lacks comes from the browser as its numeric
    // reference; the hardware files are in that code page and cannot hold it. The
    // page says which, and shows what was typed again.
    // (A hardware file is in the page's code page: any character it lacks counts.)
    const unsigned long lacking = kvtFirstUnstorableCharacter(entry->value, ucs2ToTarget, false);
    // Noting does not end the loop: a later field that the form does not offer still ends the
    // request.
    if (lacking != 0) noteRefusedCharacter(entry->name, entry->value, lacking, scopeFilePath(), false);
    pageField = true;
  }
  // Must run before htmlText is put back, while it still holds the view's template.
  noteShownFields(htmlText, program);
  htmlFileName = servedFile;
  htmlText = servedText;
  if (!pageField) {
    // Named: the form's first field the save takes.
    KVTString field;
    for (const std::string& name : offered.inOrder()) {
      const KVTString candidate(name.c_str());
      if (isPreference(candidate) || isPageTag(candidate)) {
        field = candidate;
        break;
      }
    }
    refuse("KVT7002", &field, 30, KvtMessage());
  }
}

// The separator keeps the boundary visible: without it "ab" and "c" would join to the same text as
// "a" and "bc", and a change could pass for none. Its length is given because a C string would end
// at the NUL.
KVTString TLConfigdCgi::composedTexts(const TerminalPreferenceGroup& group) {
  KVTString systemText, scopeText;
  group.composeFileTexts(systemText, scopeText);
  // A separator no file text holds: a NUL never reaches a statement.
  return systemText + KVTString("\0", 1) + scopeText;
}

// Every code gives the same page; the code itself goes only to the trace, while rc reaches the
// message.
void TLConfigdCgi::handleNameResolverError(int code, int rc) {
  KVT_TRACE_FUNCTION(fn(6));
  zrbk_FFDCTrace(fn(6), 1);
  zrbk_FFDCTraceBytes(&code, sizeof code);
  refuseFile("KVT7022", KVTString(kHostsFile), rc);
}

// The lengths are checked before each comparison, so a short name is never cut past its end.
// "KVT_TAG_SCOPE" gives 0, but "KVT_TAG", one character short of that prefix, gives 1, and so does
// a "KVT_SUB_" name.
int TLConfigdCgi::isPreference(const KVTString& name) const {
  if (name.length() < fieldPrefix.length()) return 0;
  if (name.subString(1, fieldPrefix.length()) != fieldPrefix) return 0;
  if (name.length() >= tagFieldPrefix.length() &&
      name.subString(1, tagFieldPrefix.length()) == tagFieldPrefix)
    return 0;
  return 1;
}
