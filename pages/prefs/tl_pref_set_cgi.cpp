#include "pages/prefs/tl_pref_set_cgi.h"

#include "foundation/kvt_char_references.h"
#include "foundation/kvt_conversion_exception.h"
#include "foundation/kvt_trace.h"
#include "foundation/kvt_name_rules.h"
#include "pages/prefs/file_entry.h"
#include "pages/prefs/pref_text.h"
#include "pages/prefs/tl_pref_get_cgi.h"

namespace {

constexpr std::uint16_t fn(std::uint16_t number) {
  return kvtFunctionId(kTraceUnitTLPrefSetCGI, number);
}

bool isPreferenceField(const KVTString& name) {
  return prefBeginsWith(name, "KVT_") && !prefBeginsWith(name, "KVT_TAG_");
}

// The items of a comma-separated value.
template <typename Visit>
void forEachItem(const KVTString& value, Visit visit) {
  KVTString items = value + ",";
  KVTString item;
  while (items.length() != 0) {
    items.parse(item, ',');
    visit(item);
  }
}

}  // namespace

TLPrefSetCGI::TLPrefSetCGI() {
  KVT_TRACE_FUNCTION(fn(0));
  writesObject = 1;
}

TLPrefSetCGI::~TLPrefSetCGI() { KVT_TRACE_FUNCTION(fn(1)); }

void TLPrefSetCGI::serveRequest() {
  TLPrefCGI::processFormInput();
  answersBusyWith<TLPrefGetCGI>();
  writeContentType();
  setupEnvironment();
  TLPrefCGI::setFiles();
  verifyUpdateObject();
  updateResources();
  if (answeredAsTyped<TLPrefGetCGI>()) return;
  if (answeredWithCurrentView<TLPrefGetCGI>()) return;
  TLCommonCGI::renderHtml();
  restoreEnvironment();
}

KVTString TLPrefSetCGI::getResourceName(KVTString& field) {
  constexpr unsigned kPrefix = 4;  // "KVT_"
  if (field.length() <= kPrefix) return KVTString();
  return field.subString(kPrefix + 1, field.length() - kPrefix);
}

void TLPrefSetCGI::refuseFieldOf(ResourceGroup& group, const KVTString& field) {
  // The held file goes first: the error page ends the process at once.
  group.cleanupFiles();
  zrbk_FFDCTrace(fn(2), 1);
  zrbk_FFDCTraceText(static_cast<const char*>(field));
  refuseField(static_cast<const char*>(field));
}

void TLPrefSetCGI::checkPathChoice(ResourceGroup& group, const char* field,
                                   const KVTString& value) {
  bool bad = ResourceGroup::isStorableValue(value) == 0;
  forEachItem(value, [&bad](const KVTString& item) { bad = bad || prefHasParentStep(item); });
  if (bad) refuseFieldOf(group, field);
}

void TLPrefSetCGI::appendField(const KVTString& name, const KVTString& value) {
  formData.getEntries().add(new POSTentry(name, value));
}

void TLPrefSetCGI::getSpecialPrefValues(ResourceGroup& group) {
  KVT_TRACE_FUNCTION(fn(3));
  const KVTString prefix = KVTString("KVT_") + (clientType == "TL5250" ? "TL5250" : "TL3270") + "*";
  struct Choice {
    const char* field;
    const KVTString* part;
  };
  const Choice before[] = {{"ZZZ_COLORMAPPATH", &colorMapPathName},
                           {"ZZZ_DFTCOLORMAPPATH", &defaultColorMapPathName}};
  for (const Choice& c : before) {
    KVTString v = formData.ValueOf(c.field);
    if (v.length() == 0) continue;
    checkPathChoice(group, c.field, v);
    appendField(prefix + *c.part, v);
  }
  getKeyMapPrefValues(group);
  KVTString v = formData.ValueOf("ZZZ_PLAYBACKPATH");
  if (v.length() != 0) {
    checkPathChoice(group, "ZZZ_PLAYBACKPATH", v);
    appendField(prefix + playBackPathName, v);
  }
}

void TLPrefSetCGI::parseKeyMapType(KVTString& list, KVTString& type, KVTString& item) {
  KVT_TRACE_FUNCTION(fn(4));
  item = KVTString();
  KVTString rest;
  bool taken = false;
  KVTString items(list);
  KVTString candidate;
  while (items.length() != 0) {
    items.parse(candidate, ',');
    if (!taken && candidate.length() != 0 && prefExtensionOf(candidate) == type) {
      item = candidate;
      taken = true;
      continue;
    }
    rest += candidate;
    rest += ",";
  }
  list = rest;
}

void TLPrefSetCGI::getKeyMapPrefValues(ResourceGroup& group) {
  KVT_TRACE_FUNCTION(fn(5));
  KVTString v = formData.ValueOf("ZZZ_KEYMAPPATH");
  if (v.length() == 0) return;
  checkPathChoice(group, "ZZZ_KEYMAPPATH", v);
  // The list posted back as the page showed it (a stored "0" is shown as "No key maps"):
  // nothing of the key maps changes, and a key-map type the page does not show under
  // "0" stays as it stands.
  if (v == offeredFiles.keyValue) return;
  const KVTString base = KVTString(clientType == "TL5250" ? "TL5250" : "TL3270") + "*" + keymapName;
  const KVTString switchName = base + pathName;
  KVTString switchValue("1");
  KVTString list;
  if (v == "0" || v == "DEFAULT") switchValue = v;
  else list = v + ",";
  appendField(KVTString("KVT_") + switchName, switchValue);

  // Every stored key-map type takes the chosen file of its extension, or loses its
  // value at the scope.
  KVTElementCursor c(group.getResources());
  for (c.setToFirst(); c.isValid(); c.setToNext()) {
    const KVTString n = static_cast<const Resource*>(c.element())->getName();
    if (n == switchName || !prefBeginsWith(n, base) || !prefEndsWith(n, pathName)) continue;
    if (n.length() <= base.length() + pathName.length()) continue;
    KVTString value("DEFAULT");
    if (list.length() != 0) {
      KVTString type = n.subString(base.length() + 1, n.length() - base.length() - pathName.length());
      KVTString item;
      parseKeyMapType(list, type, item);
      if (item.length() != 0) value = item;
    }
    appendField(KVTString("KVT_") + n, value);
  }
  // A chosen file of a type not stored yet adds that type.
  while (list.length() != 0) {
    KVTString token;
    list.parse(token, ',');
    const KVTString ext = prefExtensionOf(token);
    if (ext.length() == 0) continue;
    if (!prefIsAlphanumeric(ext)) refuseFieldOf(group, "ZZZ_KEYMAPPATH");
    const KVTString name = base + ext + pathName;
    derivedNames.push_back(name);
    appendField(KVTString("KVT_") + name, token);
  }
}

void TLPrefSetCGI::updateResources() {
  KVT_TRACE_FUNCTION(fn(6));
  ResourceGroup group(clientType, controlFile, systemFile, groupFile, userFile, kvtUser,
                      codeToJob, fileReadConverter(), fileWriteConverter());
  // Only the edited scope's file is held for writing; the others are only read.
  group.setUpdateLayer(scopeLayer());
  int rc = 0;
  int result = 0;
  try {
    result = group.readResourceData(rc);
  } catch (const KvtConversionException& e) {
    group.cleanupFiles();
    refuseConversion(e);
  }
  if (result != 0) refusePrefFiles(result, rc);
  // Under the edited file's hold, before any value is checked: a form shown before
  // another save writes nothing and is answered as such, never for a value it holds
  // because the files held it then.
  if (refuseStaleForm(filesFingerprint(shownFiles()))) {
    group.cleanupFiles();
    return;
  }

  derivedNames.clear();
  if (isEmulator()) {
    fileLists(group, offeredFiles);
    getSpecialPrefValues(group);
  }

  // Every posted value by the rule of its field's kind, but one that comes back as the
  // page showed it from the files (a value an editor wrote stays as it stands).
  KVTElementCursor c(formData.getEntries());
  for (c.setToFirst(); c.isValid(); c.setToNext()) {
    const POSTentry* field = static_cast<const POSTentry*>(c.element());
    if (!isPreferenceField(field->name)) continue;
    KVTString fieldName(field->name);
    noteShownValue(field->name, scopeValue(group, getResourceName(fieldName)));
  }
  checkPostedValues();

  int changed = 0;
  for (c.setToFirst(); c.isValid(); c.setToNext()) {
    const POSTentry* field = static_cast<const POSTentry*>(c.element());
    if (!isPreferenceField(field->name)) continue;
    // The value the check of every save refused has its notice, by its label.
    if (holdsRefusedValue() && field->name == refusedValueField()) continue;
    KVTString fieldName(field->name);
    const KVTString name = getResourceName(fieldName);
    // A number is taken without the blanks typed around it, as every page takes one.
    PrefNumberRange range;
    const bool number = prefNumberRangeOf(name, range);
    KVTString trimmed(field->value);
    if (number) trimmed.strip();
    const KVTString& posted = trimmed;
    const KVTString current = scopeValue(group, name);
    if (posted.length() == 0 || posted == current || posted == "NONE") continue;
    KVTString newValue;
    if (posted != "DEFAULT") newValue = posted;
    else if (current.length() == 0) continue;

    // Only what a file already holds, or a key-map type just derived, is stored, and
    // only values that keep their line.
    bool known = group.getResources().containsElementWithKey(name) == 1;
    for (const KVTString& d : derivedNames) known = known || d == name;
    if (!known || !ResourceGroup::isStorableName(name) || kvtHasControlCharacter(name)) {
      refuseFieldOf(group, fieldName);
    }
    // A value the file cannot take brings the form back as typed, with the notice
    // naming the field; nothing is written. A control character (a C0 one: a line
    // break would split the statement, and the others have no place in a value).
    if (kvtHasControlCharacter(newValue)) {
      noteRefusedValue(fieldName, posted, RefusedWhy::kControl);
      continue;
    }
    // DEFAULT (an empty value) removes a number as it removes any value.
    if (newValue.length() != 0 && number && !prefIsNumberIn(newValue, range)) {
      noteRefusedValue(fieldName, field->value, RefusedWhy::kNumber);
      continue;
    }
    // A character the page's code page lacks comes from the browser as its numeric
    // reference, which the file's converter writes as the character; one beyond
    // UCS-2 the file cannot hold, and it is refused rather than stored as text.
    if (const unsigned long beyond = kvtFirstUnstorableCharacter(newValue, ucs2ToTarget, true)) {
      noteRefusedCharacter(fieldName, posted, beyond,
                           scopeLayer() == PrefLayer::kUser    ? userFile
                           : scopeLayer() == PrefLayer::kGroup ? groupFile
                                                               : systemFile,
                           true);
      continue;
    }
    // Bytes that are no text of the page's code page cannot be written as UCS-2: the
    // field is named here rather than the file's write failing later.
    KVTString inFile(newValue);
    int convertRc = 0;
    if (Converter* w = fileWriteConverter(); w != nullptr && w->Convert(inFile, inFile, convertRc) == -1)
      refuseFieldOf(group, fieldName);
    if (prefEndsWith(name, pathName)) {
      bool parent = false;
      forEachItem(newValue, [&parent](const KVTString& item) { parent = parent || prefHasParentStep(item); });
      if (parent) refuseFieldOf(group, fieldName);
    }
    switch (scopeLayer()) {
      case PrefLayer::kUser:
        group.setUserResourceValue(name, newValue);
        break;
      case PrefLayer::kGroup:
        group.setGroupResourceValue(name, newValue);
        break;
      default:
        group.setSystemResourceValue(name, newValue);
        break;
    }
    changed = 1;
  }
  if (holdsRefusedValue()) {
    group.cleanupFiles();
    return;
  }
  zrbk_FFDCTrace(fn(6), 2);
  zrbk_FFDCTraceBytes(&changed, sizeof changed);
  if (changed) {
    result = group.updateXServerFiles(rc);
    if (result != 0) refusePrefFiles(result, rc);
  }
  // The group's destructor discards a held file that nothing changed.
}

TLMgrCGI::StoredAs TLPrefSetCGI::storedAs(std::string_view field) const {
  if (isEmulator() && offeredFiles.offeredIn(field) != nullptr) return field == "ZZZ_KEYMAPPATH" ? StoredAs::kChoices : StoredAs::kChoice;
  const KVTString name(field.data(), static_cast<unsigned>(field.size()));
  if (!isPreferenceField(name) || name.length() <= 4) return TLPrefCGI::storedAs(field);
  PrefNumberRange range;
  return prefNumberRangeOf(name.subString(5), range) ? StoredAs::kNumber : StoredAs::kText;
}

std::vector<KVTString> TLPrefSetCGI::choicesOf(std::string_view field) const {
  // DEFAULT removes the value here; NONE leaves it as it is.
  std::vector<KVTString> choices = {KVTString("DEFAULT"), KVTString("NONE")};
  const KVTElementList* files = offeredFiles.offeredIn(field);
  if (files == nullptr) return choices;
  // A list also offers no file ("0") and each file it showed, the stored ones among them.
  choices.emplace_back("0");
  KVTElementCursor c(*files);
  for (c.setToFirst(); c.isValid(); c.setToNext()) choices.push_back(static_cast<const FileEntry*>(c.element())->path);
  return choices;
}

bool TLPrefSetCGI::numberRangeOf(std::string_view field, long& least, long& most) const {
  const KVTString name(field.data(), static_cast<unsigned>(field.size()));
  PrefNumberRange range{};
  if (!isPreferenceField(name) || name.length() <= 4 || !prefNumberRangeOf(name.subString(5), range)) return false;
  least = range.low;
  most = range.high;
  return true;
}
