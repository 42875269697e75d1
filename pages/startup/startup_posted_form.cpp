#include "pages/startup/startup_posted_form.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string_view>
#include <unordered_set>

#include "foundation/kvt_list.h"
#include "foundation/kvt_post_data.h"
#include "foundation/stored_choice.h"
#include "startup/kvt_pgm.h"
#include "startup/kvt_program.h"
#include "startup/kvt_startup_file.h"
#include "startup/kvt_value_escapes.h"

namespace {

// The check boxes of the RUN page that stand for a kind's plain program, in the
// order their programs are added.
struct PlainBox {
  const char* name;
  ApplType kind;
};
constexpr PlainBox kPlainBoxes[] = {
    {"KVT_SUB_MOSAIC*PLAIN", kApplMosaic}, {"KVT_SUB_TL*PLAIN", kApplWebBrowser},
    {"KVT_SUB_3270*PLAIN", kAppl3270},     {"KVT_SUB_5250*PLAIN", kAppl5250},
    {"KVT_SUB_VT320*PLAIN", kApplVt320},
};

// The kinds whose rows a page may post.
constexpr ApplType kRowKinds[] = {kAppl5250,         kApplJvm,        kApplRsh,   kAppl3270,     kApplMosaic,
                                  kApplAppletViewer, kApplWebBrowser, kApplVt320, kApplLocalPgm, kApplEnv};

// The one field whose value may hold line breaks: they separate the Java properties.
const char kPropertiesKey[] = "KVT_SUB_JVM*D";
const char kEnvName[] = "KVT_SUB_ENV*NAME";
const char kEnvSetting[] = "KVT_SUB_ENV*SETTING";

bool startsWith(const KVTString& s, const char* prefix) {
  const std::size_t n = std::strlen(prefix);
  return s.length() >= n && std::memcmp(static_cast<const char*>(s), prefix, n) == 0;
}

// The bytes of a text, as the keys of form variables compare (exact, whole length).
std::string_view textView(const KVTString& s) { return {static_cast<const char*>(s), s.length()}; }

bool holdsNul(const KVTString& s) {
  return std::memchr(static_cast<const char*>(s), '\0', s.length()) != nullptr;
}

// Splits a posted field name at its last "_" into key and row: true when there is
// a "_" at all; row is 0 unless what follows is a row number (decimal digits, no
// leading zero, from 1; nine digits at most).
bool splitRowField(const KVTString& field, KVTString& key, unsigned& row) {
  const char* text = field;
  const char* last = std::strrchr(text, '_');
  row = 0;
  if (last == nullptr) return false;
  key = KVTString(text, static_cast<unsigned>(last - text));
  const char* digits = last + 1;
  const std::size_t n = std::strlen(digits);
  if (n == 0 || n > 9 || digits[0] == '0') return true;
  unsigned number = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (digits[i] < '0' || digits[i] > '9') return true;
    number = number * 10 + static_cast<unsigned>(digits[i] - '0');
  }
  row = number;
  return true;
}

KVTString rowField(const KVTString& key, unsigned row) {
  KVTString field(key);
  field += "_";
  field += KVTString(row);
  return field;
}

// The key of a row's removal box: the kind's part of a row key and "REMOVE"
// ("KVT_SUB_5250*REMOVE" of "KVT_SUB_5250*HOSTNAME").
KVTString removeKeyOf(const KVTString& rowKey) {
  const char* text = rowKey;
  const char* star = std::strchr(text, '*');
  KVTString key = star ? KVTString(text, static_cast<unsigned>(star - text + 1)) : rowKey;
  key += "REMOVE";
  return key;
}

}  // namespace

StartupPostedForm::StartupPostedForm(const KVTElementList& entries, KVTStartupFile& model)
    : entries(entries), model(model) {}

const POSTentry* StartupPostedForm::field(const KVTString& name) const {
  if (indexedEntries != entries.numberOfElements()) indexEntries();
  auto found = entriesByName.find(std::string_view(static_cast<const char*>(name)));
  return found == entriesByName.end() ? nullptr : found->second;
}

namespace {

// The value of the variable named name in variables, empty when there is none.
KVTString valueIn(const KVTElementList& variables, const KVTString& name) {
  const auto* v = static_cast<const KVTEnvironmentVar*>(variables.elementWithKey(name));
  return v != nullptr ? v->value : KVTString();
}

}  // namespace

KVTString StartupPostedForm::storedValue(const KVTString& name, PgmCmdType type) const {
  KVTElementList variables;
  KVTString value;
  const bool inet = startsWith(name, "KVT_INET_");
  if (inet || startsWith(name, "KVT_SUB_GEN*")) {
    if (inet) model.getAllInet(variables);
    else model.getAllGen(variables);
    value = valueIn(variables, name.subString(inet ? 10 : 13));
    variables.removeAll();
    return value;
  }
  KVTString key;
  unsigned row = 0;
  if (!splitRowField(name, key, row) || row == 0) return KVTString();
  const ApplType kind = model.getApplType(key);
  if (kind == kApplEnv) {
    // The rows of the environment variables page, in the model's order.
    model.getAllEnv(variables);
    unsigned at = 0;
    KVTElementCursor c(variables);
    for (c.setToFirst(); c.isValid() && value.length() == 0; c.setToNext()) {
      if (++at != row) continue;
      const auto* v = static_cast<const KVTEnvironmentVar*>(c.element());
      if (key == kEnvName) value = v->name;
      else if (key == kEnvSetting) value = v->value;
      break;
    }
    variables.removeAll();
    return value;
  }
  if (const KVTProgram* program = shownProgram(key, row, type)) {
    const auto* v = static_cast<const HTMLVariable*>(program->getHTMLVars().elementWithKey(key));
    if (v != nullptr) value = v->value;
  }
  return value;
}

const KVTProgram* StartupPostedForm::shownProgram(const KVTString& key, unsigned row, PgmCmdType type) const {
  return shownProgramOf(model.getApplType(key), row, type);
}

const KVTProgram* StartupPostedForm::shownProgramOf(ApplType kind, unsigned row, PgmCmdType type) const {
  if (kind == kApplNone || kind == kApplEnv) return nullptr;
  // The rows of a program kind, as the page lists them: a RUN page shows the kind's
  // plain program as its box, not as a row.
  KVTLinkedList programs;
  model.getPgms(programs, type, kind);
  bool plainLeftOut = type != kCmdRun || *kvtPlainBoxOf(kind) == '\0';
  unsigned at = 0;
  const KVTProgram* shown = nullptr;
  KVTLinkCursor c(programs);
  for (c.setToFirst(); c.isValid(); c.setToNext()) {
    auto* program = static_cast<KVTProgram*>(c.element());
    if (!plainLeftOut && model.showsAsPlainBox(*program)) {
      plainLeftOut = true;
      continue;
    }
    if (++at != row) continue;
    shown = program;
    break;
  }
  programs.removeAll();
  return shown;
}

StartupPostedForm::StoredChoices StartupPostedForm::storedChoices(PgmCmdType type) const {
  StoredChoices choices;
  KVTElementCursor c(entries);
  for (c.setToFirst(); c.isValid(); c.setToNext()) {
    const auto* entry = static_cast<const POSTentry*>(c.element());
    KVTString key;
    unsigned row = 0;
    if (!splitRowField(entry->name, key, row) || row == 0 || !kvtIsChoiceFormField(textView(key))) continue;
    const auto* program = dynamic_cast<const KVTPgm*>(shownProgram(key, row, type));
    if (program == nullptr || !program->holdsStoredChoice(textView(key))) continue;
    choices.emplace(std::string(textView(entry->name)), storedValue(entry->name, type));
  }
  // The words a row's fields cannot show, of every row posted with each of the fields
  // that show them as the page showed them: kept, under kvtKeptWordsKey, as they stood.
  for (unsigned row : rowNumbers()) {
    for (ApplType kind : kRowKinds) {
      if (kind == kApplEnv) continue;
      const auto* program = dynamic_cast<const KVTPgm*>(shownProgramOf(kind, row, type));
      if (program == nullptr) continue;
      for (const KVTPgm::KeptWords& kept : program->keptWords()) {
        const bool asShown = std::all_of(kept.fields.begin(), kept.fields.end(), [&](const std::string& key) {
          const POSTentry* posted = field(rowField(KVTString(key.c_str()), row));
          const auto* shown = static_cast<const HTMLVariable*>(program->getHTMLVars().elementWithKey(key.c_str()));
          KVTString a = posted != nullptr ? posted->value : KVTString();
          KVTString b = shown != nullptr ? shown->value : KVTString();
          // Came back as shown, as a browser sends it; a field shown empty, empty.
          if (isUntouched(rowField(KVTString(key.c_str()), row)) ||
              kvtKeepsStoredChoice(a, b, shownAsOnPage(key)))
            return true;
          a.strip();
          b.strip();
          return a.length() == 0 && b.length() == 0;
        });
        if (asShown) choices.emplace(std::string(textView(rowField(kvtKeptWordsKey(KVTString(kept.key.c_str())), row))), kept.words);
      }
    }
  }
  return choices;
}

KvtShownAs StartupPostedForm::shownAsOnPage(std::string_view field) {
  if (field.substr(0, 12) == "KVT_SUB_GEN*") return KvtShownAs::kTextArea;
  // The key without its row number, when the field has one.
  std::string_view key = field;
  const std::size_t underscore = field.rfind('_');
  if (underscore != std::string_view::npos && underscore + 1 < field.size() &&
      field.find_first_not_of("0123456789", underscore + 1) == std::string_view::npos)
    key = field.substr(0, underscore);
  return key == kPropertiesKey || kvtIsChoiceFormField(key) ? KvtShownAs::kTextArea : KvtShownAs::kTextField;
}

KVTString StartupPostedForm::shownText(const KVTString& stored) {
  KVTString text(stored);
  text.change("&quot;", "\"");
  return text;
}

StartupPostedForm::Untouched StartupPostedForm::untouchedFields(PgmCmdType type, const ShownAsOf& shownAs) const {
  Untouched fields;
  KVTElementCursor c(entries);
  for (c.setToFirst(); c.isValid(); c.setToNext()) {
    const auto* entry = static_cast<const POSTentry*>(c.element());
    if (!startsWith(entry->name, "KVT_SUB_") && !startsWith(entry->name, "KVT_INET_")) continue;
    // The first entry of a name is the one the rows read.
    if (field(entry->name) != entry) continue;
    const KVTString stored = storedValue(entry->name, type);
    if (kvtKeepsStoredChoice(entry->value, shownText(stored), shownAs(textView(entry->name))))
      fields.emplace(std::string(textView(entry->name)), stored);
  }
  return fields;
}

bool StartupPostedForm::isUntouched(const KVTString& name) const {
  return untouched != nullptr && untouched->count(std::string(textView(name))) != 0;
}

const KVTString& StartupPostedForm::takenValue(const POSTentry& posted, bool& kept) const {
  kept = false;
  if (untouched == nullptr) return posted.value;
  const auto found = untouched->find(std::string(textView(posted.name)));
  if (found == untouched->end()) return posted.value;
  kept = true;
  return found->second;
}

void StartupPostedForm::indexEntries() const {
  entriesByName.clear();
  KVTElementCursor c(entries);
  for (c.setToFirst(); c.isValid(); c.setToNext()) {
    const auto* entry = static_cast<const POSTentry*>(c.element());
    entriesByName.emplace(std::string_view(static_cast<const char*>(entry->name)), entry);
  }
  indexedEntries = entries.numberOfElements();
}

KVTString StartupPostedForm::unstorableField() const {
  // The form variable names of every kind's rows; the lists hold the variables.
  KVTElementList rowKeyVars;
  for (ApplType kind : kRowKinds) {
    KVTElementList keys;
    model.getApplHTMLVars(keys, kind);
    rowKeyVars += keys;
  }
  std::unordered_set<std::string_view> rowKeys;
  KVTElementCursor k(rowKeyVars);
  for (k.setToFirst(); k.isValid(); k.setToNext()) rowKeys.insert(textView(k.element()->getKey()));
  auto isRowKey = [&rowKeys](const KVTString& key) { return rowKeys.count(textView(key)) != 0; };
  KVTElementCursor c(entries);
  for (c.setToFirst(); c.isValid(); c.setToNext()) {
    const auto* entry = static_cast<const POSTentry*>(c.element());
    const KVTString& name = entry->name;
    // Only these fields reach the files; the hidden fields have their own readers.
    if (!startsWith(name, "KVT_SUB_") && !startsWith(name, "KVT_INET_")) continue;
    KVTString key;
    unsigned row = 0;
    const bool keyed = splitRowField(name, key, row) && isRowKey(key);
    const bool properties = keyed && key == kPropertiesKey;
    if (isUntouched(name)) continue;
    if (properties ? holdsNul(entry->value) : kvtHoldsLineBreakOrNul(entry->value) != 0) return name;
    // A row field without its row number: the page was not built from a template
    // this program knows, and guessing its row could put a value in the wrong one.
    if (keyed && row == 0) return name;
    if (keyed || !isRowKey(name)) continue;
    const bool plainBox = std::any_of(std::begin(kPlainBoxes), std::end(kPlainBoxes),
                                      [&](const PlainBox& b) { return name == b.name; });
    if (!plainBox) return name;
  }
  return KVTString();
}

std::vector<unsigned> StartupPostedForm::rowNumbers() const {
  KVTElementList seeds;
  model.getSeedHTMLVars(seeds);
  std::vector<unsigned> rows;
  KVTElementCursor c(entries);
  for (c.setToFirst(); c.isValid(); c.setToNext()) {
    KVTString key;
    unsigned row = 0;
    const auto* entry = static_cast<const POSTentry*>(c.element());
    if (splitRowField(entry->name, key, row) && row != 0 && seeds.containsElementWithKey(key)) {
      rows.push_back(row);
    }
  }
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  return rows;
}

KVTString StartupPostedForm::applyRows(PgmCmdType type, bool programs, const GroupCheck& checkGroup) {
  KVTElementList seeds;
  model.getSeedHTMLVars(seeds);
  for (unsigned n : rowNumbers()) {
    KVTElementCursor s(seeds);
    for (s.setToFirst(); s.isValid(); s.setToNext()) {
      const KVTString& seed = s.element()->getKey();
      if (field(rowField(seed, n)) == nullptr) continue;
      if (field(rowField(removeKeyOf(seed), n)) != nullptr) continue;  // "Remove" is ticked
      const ApplType kind = model.getApplType(seed);
      if (kind == kApplEnv) {
        KVTString refused = applyEnvironmentRow(n, checkGroup);
        if (refused.length() != 0) return refused;
        continue;
      }
      if (!programs) continue;
      KVTElementList keys;
      model.getApplHTMLVars(keys, kind);
      KVTElementList row;
      KVTElementCursor k(keys);
      for (k.setToFirst(); k.isValid(); k.setToNext()) {
        const KVTString& key = k.element()->getKey();
        const POSTentry* posted = field(rowField(key, n));
        if (posted == nullptr) continue;
        // An untouched field goes to the kind as stored, to be taken unchecked.
        bool asStored = false;
        const KVTString& value = takenValue(*posted, asStored);
        // An empty field counts as missing for the kind.
        if (value.length() == 0) continue;
        row.add(new HTMLVariable(key, value));
        if (asStored) row.add(new HTMLVariable(kvtKeptValueKey(key), "YES"));
        // A list left at the stored value it showed keeps that value as it stands.
        if (keptChoices != nullptr && kvtIsChoiceFormField(textView(key))) {
          const auto kept = keptChoices->find(std::string(textView(posted->name)));
          if (kept != keptChoices->end() && (asStored || kvtKeepsStoredChoice(posted->value, kept->second))) {
            row.add(new HTMLVariable(kvtKeptChoiceKey(key), "YES"));
          }
        }
      }
      if (row.numberOfElements() == 0) continue;
      // Words the row's fields could not show, which came back as shown, stay as stored.
      for (k.setToFirst(); k.isValid() && keptChoices != nullptr; k.setToNext()) {
        const KVTString wordsKey = kvtKeptWordsKey(k.element()->getKey());
        const auto kept = keptChoices->find(std::string(textView(rowField(wordsKey, n))));
        if (kept != keptChoices->end()) row.add(new HTMLVariable(wordsKey, kept->second));
      }
      KVTPgm* program = model.setPgm(row, type, kind);
      if (program != nullptr && program->getRefusedField().length() != 0) {
        // Kept in the model as typed, for the page shown again; never written.
        program->showAsTyped(row);
        const KVTString& key = program->getRefusedField();
        const POSTentry* typed = field(rowField(key, n));
        refuseShown(key, n, typed != nullptr ? typed->value : KVTString(), program);
      }
      row.removeAll();
    }
  }
  return refusal.field;
}

void StartupPostedForm::refuseShown(const KVTString& key, unsigned row, const KVTString& typed,
                                    const KVTPgm* program) {
  if (refusal.field.length() != 0) return;
  refusal = Refusal{rowField(key, row), key, typed, program};
}

KVTString StartupPostedForm::applyEnvironmentRow(unsigned row, const GroupCheck& checkGroup) {
  const POSTentry* name = field(rowField(kEnvName, row));
  const POSTentry* setting = field(rowField(kEnvSetting, row));
  // Untouched fields as stored: such a row keeps what it holds, unchecked.
  // (A name is checked whatever it is, as stored or typed.)
  bool nameAsStored = false, valueAsStored = false;
  KVTString varName = name ? takenValue(*name, nameAsStored) : KVTString();
  varName.strip();
  const KVTString value = setting ? takenValue(*setting, valueAsStored) : KVTString();
  KVTString stripped(value);
  stripped.strip();
  if (varName.length() == 0 && stripped.length() == 0) return KVTString();  // an empty row
  if (varName.length() == 0 || stripped.length() == 0) {
    // Half a row cannot be stored: the save is refused naming the empty field, and
    // the row is shown again as typed ("Remove" is how a variable goes).
    if (halfRow.length() == 0) halfRow = rowField(varName.length() == 0 ? kEnvName : kEnvSetting, row);
    model.showHalfEnvRow(varName, value);
    return KVTString();
  }
  if (varName == "KVT_GROUP_PREFS") return rowField(kEnvName, row);
  if (varName == "GROUP" && checkGroup) {
    KVTString group(value);
    group.strip();
    checkGroup(group, rowField(kEnvSetting, row));
  }
  // A value left as stored is taken unchecked; the name is checked whatever it is.
  if (!(valueAsStored ? model.setStoredEnv(varName, value) : model.setEnv(varName, value, 0))) {
    // The name alone broke the rule (the values passed unstorableField): the row is
    // kept as typed for the page shown again, and the rows after it still apply.
    if (!model.showTypedEnv(varName, value)) return rowField(kEnvName, row);
    refuseShown(kEnvName, row, varName, nullptr);
  }
  return KVTString();
}

void StartupPostedForm::applyPlainBoxes(PgmCmdType type) {
  for (const PlainBox& box : kPlainBoxes) {
    if (field(box.name) == nullptr) continue;
    KVTElementList row;
    row.add(new HTMLVariable(box.name, ""));
    model.setPgm(row, type, box.kind);
    row.removeAll();
  }
}

KVTString StartupPostedForm::applyVariables(const KVTElementList& variables, const char* prefix) {
  KVTString refused;
  KVTElementCursor c(variables);
  for (c.setToFirst(); c.isValid(); c.setToNext()) {
    const KVTString name = c.element()->getKey();
    KVTString fieldName(prefix);
    fieldName += name;
    // An empty field empties the variable; a field the page did not post leaves it. A
    // value the model refuses is kept as typed, for the page shown again (the model must
    // then not be written), and the fields after it still apply.
    if (const POSTentry* posted = field(fieldName)) {
      bool asStored = false;
      const KVTString& value = takenValue(*posted, asStored);
      if (asStored ? model.setStoredEnv(name, value) : model.setEnv(name, value, 0)) continue;
      (void)model.showTypedPageVar(name, posted->value);  // shown as stored when it is none
      if (refused.length() == 0) refused = fieldName;
    }
  }
  return refused;
}

KVTString StartupPostedForm::applyInternetVariables() {
  KVTElementList variables;
  model.getAllInet(variables);
  return applyVariables(variables, "KVT_INET_");
}

KVTString StartupPostedForm::applyGeneralVariables() {
  KVTElementList variables;
  model.getAllGen(variables);
  return applyVariables(variables, "KVT_SUB_GEN*");
}
