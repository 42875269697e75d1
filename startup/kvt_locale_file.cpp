/*
 * Keeps the environment variables of one envvars file, either a user's or a group's, and moves
 * their values between the file text and the fields of a page. The constructor sets up the known
 * variables, then reads the text line by line: lines it understands go into the variables through
 * setEnv, the others are kept as text. Page values pass through setEnvHtml to the same setEnv, so
 * both sources share its rules. The layout remembers where each statement stood and what was read,
 * which lets editedFileText rewrite the file in place, while getFileText builds it anew.
 */
#include "startup/kvt_locale_file.h"

#include <cstring>
#include <string>
#include <utility>

#include "foundation/kvt_converter.h"
#include "foundation/kvt_name_rules.h"
#include "foundation/stored_choice.h"
#include "startup/kvt_value_escapes.h"
#include "startup/startup_trace.h"

namespace {

const char* const kLocaleNames[] = {"LANG", "LC_CTYPE", "LC_MESSAGES", "LC_MONETARY", "LC_NUMERIC", "LC_TIME"};
const char* const kOmronNames[] = {"WNN_XW_PORT_NO", "WNN_JS_PORT_NO", "WNN_JSERVER", "WNN_USING_IM"};

void convertInPlace(Converter* converter, KVTString& s) {
  if (converter == nullptr) return;
  int rc = 0;
  converter->Convert(s, s, rc);
}

// Null when the list has no such entry or the entry is of another type. setEnv uses the result
// unchecked for the two group names, so setupGroupVars must have added them.
KVTEnvironmentVar* findIn(const KVTElementList& list, const KVTString& name) {
  return dynamic_cast<KVTEnvironmentVar*>(list.elementWithKey(name));
}

}  // namespace

// Takes over the text: the caller's string is empty afterwards. The strings and variables must be
// set up before the first line is read, because setEnv knows a name only once it is in allVars.
KVTLocaleFile::KVTLocaleFile(TLMgrScope s, KVTString& text, Converter* converter)
    : scope(s), codeToJobP(converter) {
  KVT_TRACE_FUNCTION(kvtFunctionId(kTraceUnitLocaleFile, 1));
  setupStrings();
  if (scope == kScopeUser) {
    source = "${KVT_GROUP_PREFS}/envvars.kvt";
  } else if (scope == kScopeGroup) {
    source = "${KVT_ADMIN_SYSDEFAULTS}/envvars.kvt";
  }
  // For a scope that is neither user nor group, source stays empty and collectStatements writes no
  // SOURCE statement.
  convertInPlace(codeToJobP, source);
  setupLocaleVars();
  setupGroupVars();
  setupGenVars();
  setupOmronVars();
  text = kvtTextBeforeNul(text);
  // The layout gets the text after the cut at a NUL, the same text the loop walks, so the
  // positions passed to add fit it.
  layout.reset(text);
  readingFile = true;
  // One statement a line; blank lines are none.
  unsigned pos = 1;
  while (pos <= text.length()) {
    const unsigned lf = text.indexOf('\n', pos);
    const unsigned end = lf ? lf : text.length();  // the last position of the line
    KVTString line = text.subString(pos, end - pos + 1);
    line.strip();
    // Positions in a KVTString start at 1, and add gets the offset before the line and its last
    // position. For "A\nB" the calls are add(0, 2), line feed included, and add(2, 3).
    if (line.length()) processFileLine(line, layout.add(pos - 1, end));
    pos = end + 1;
  }
  readingFile = false;
  text = KVTString();
  // What the variables would write right after reading is the baseline for editedFileText, so this
  // has to follow the last line read.
  KvtFileStatements read;
  collectStatements(read);
  layout.setRead(std::move(read));
}

KVTLocaleFile::~KVTLocaleFile() = default;  // the lists drop their links only

void KVTLocaleFile::setupStrings() {
  lineEnd = "\r\n";
  omronHtmlPrefix = "KVT_SUB_OMRON*";
  // A failed conversion leaves the text as it was.
  convertInPlace(codeToJobP, lineEnd);
  convertInPlace(codeToJobP, omronHtmlPrefix);
}

void KVTLocaleFile::setupLocaleVars() {
  for (const char* name : kLocaleNames) {
    localeHtmlVars.add(new HTMLVariable(name, name));
    addVar(localeVars, name);
  }
}

void KVTLocaleFile::setupGroupVars() {
  addVar(groupVars, "GROUP");
  addVar(groupVars, "KVT_GROUP_PREFS");
  // Only GROUP gets a form entry; KVT_GROUP_PREFS follows from it in setEnv.
  groupHtmlVars.add(new HTMLVariable("GROUP", "GROUP"));
}

void KVTLocaleFile::setupGenVars() { addVar(genVars, "KVT_TASKBAR"); }

void KVTLocaleFile::setupOmronVars() {
  for (const char* name : kOmronNames) addVar(omronVars, name);
}

// The list and allVars point to the same object, so a value set through a lookup by name shows up
// when the list is written.
void KVTLocaleFile::addVar(KVTElementList& list, const char* name) {
  auto* var = new KVTEnvironmentVar(name, "");
  list.add(var);
  allVars.push_back(var);
}

void KVTLocaleFile::processFileLine(KVTString& line, unsigned statement) {
  KVTString keyword = line.word(1);
  if (keyword == "SET") {
    KVTString name = line.word(2);
    KVTString value = line;
    if (name.length()) {
      value.removeWords(1, 2);
    } else {
      value = "";
    }
    value.strip();
    // setEnv also returns 1 for a known name whose value it refuses, so such a line counts as
    // taken and does not go to keptLines.
    if (setEnv(name, value)) {
      layout.take(statement, kvtSetStatementKey(name), true);
      return;
    }
    // GROUP outside a user's file is dropped on purpose: only a user belongs to a group.
    if (name == "GROUP") {
      layout.drop(statement);
      return;
    }
  } else if (keyword == "VERSION" || keyword == "SOURCE") {
    // VERSION is always written as R3M0, SOURCE comes from the scope
    layout.take(statement, std::string(static_cast<const char*>(keyword), keyword.length()), true);
    return;
  }
  // Reached by unknown keywords, by SET with an unknown name and by SET without a name.
  keptLines += line;
  keptLines += lineEnd;
}

KVTEnvironmentVar* KVTLocaleFile::getEnvVarFromName(const KVTString& name) {
  for (KVTEnvironmentVar* var : allVars) {
    if (var->name == name) return var;
  }
  return nullptr;
}

int KVTLocaleFile::acceptableValue(const KVTString& name, const KVTString& value) const {
  if (kvtHoldsLineBreakOrNul(value)) return 0;
  // GROUP becomes part of a path on the terminals: it must be a group name.
  if (name == "GROUP" && value.length() && !kvtIsValidAccountName(value)) return 0;
  return 1;
}

// Returns 0 for an unknown name, or for GROUP outside a user's file. A refused value returns 1 and
// leaves the variable as it was.
int KVTLocaleFile::setEnv(const KVTString& name, const KVTString& value) {
  KVTEnvironmentVar* var = getEnvVarFromName(name);
  if (var == nullptr) return 0;
  KVTString v(value);
  v.strip();
  if (name == "GROUP") {
    if (scope != kScopeUser) return 0;
    if (!acceptableValue(name, v)) return 1;
    var->value = v;
    KVTString dir("/tesvane/userbase/groups/");
    convertInPlace(codeToJobP, dir);
    // GROUP "sales" gives "/tesvane/userbase/groups/sales", and an empty GROUP clears the folder
    // too. This overwrites a folder set earlier, while a KVT_GROUP_PREFS set later replaces it.
    findIn(groupVars, "KVT_GROUP_PREFS")->value = v.length() ? dir + v : KVTString();
    return 1;
  }
  if (!acceptableValue(name, v)) return 1;
  // A file cannot hold an empty value (such a line is not written), and without its
  // line a user's group folder is computed again from GROUP on the next reading; so
  // an empty KVT_GROUP_PREFS leaves the folder of the group that is set.
  if (name == "KVT_GROUP_PREFS" && v.length() == 0 && findIn(groupVars, "GROUP")->value.length()) return 1;
  if (name == "KVT_TASKBAR") {
    // Another word read from the file is kept as it stands (the page shows it so), and
    // taken from a page only as the word stored.
    if (v == "ENABLE" || v == "YES") {
      v = "YES";
    } else if (v == "DISABLE" || v == "NO") {
      v = "NO";
    } else if (v != "QUORRAYES" && v != "QUORRANO" && !readingFile && !kvtKeepsStoredChoice(v, var->value)) {
      // The empty value means that writeEnvVar writes no KVT_TASKBAR line.
      v = "";
    }
  }
  var->value = v;
  return 1;
}

int KVTLocaleFile::getEnv(const KVTString& name, KVTString& value) {
  KVTEnvironmentVar* var = getEnvVarFromName(name);
  if (var == nullptr) return 0;
  value = var->value;
  return 1;
}

int KVTLocaleFile::stripOneLeading(KVTString& s, const char* prefix) {
  unsigned n = static_cast<unsigned>(std::strlen(prefix));
  // The length test comes first so that memcmp does not read past the end of a short string.
  if (n == 0 || s.length() < n || std::memcmp(static_cast<const char*>(s), prefix, n) != 0) return 0;
  s.remove(1, n);
  return 1;
}

// Shortens formName as it goes: "KVT_TAG_LANG" becomes "LANG" and is looked up in the maps. The
// Omron prefix is tried before "KVT_SUB_", which it begins with. What follows it is returned
// without a lookup, and getEnv or setEnv answers 0 if no variable has that name.
int KVTLocaleFile::getEnvNameFromHtmlName(KVTString& formName, KVTString& name) {
  if (!stripOneLeading(formName, "KVT_TAG_")) {
    if (stripOneLeading(formName, omronHtmlPrefix)) {
      name = formName;
      return 1;
    }
    stripOneLeading(formName, "KVT_SUB_");
  }
  for (const KVTElementList* map : {&localeHtmlVars, &groupHtmlVars}) {
    if (auto* entry = dynamic_cast<HTMLVariable*>(map->elementWithKey(formName))) {
      name = entry->value;
      return 1;
    }
  }
  return 0;
}

int KVTLocaleFile::getEnvValue(const KVTString& formName, KVTString& value) {
  KVTString form(formName), name;
  form.strip();
  if (!getEnvNameFromHtmlName(form, name)) return 0;
  return getEnv(name, value);
}

int KVTLocaleFile::setEnvHtml(const KVTString& formName, const KVTString& value) {
  KVTString form(formName), name;
  form.strip();
  if (!getEnvNameFromHtmlName(form, name)) return 0;
  KVTString v(value);
  v.strip();
  // Checked here because setEnv's result does not tell a refused value from a stored one.
  if (getEnvVarFromName(name) && !acceptableValue(name, v)) return 0;
  return setEnv(name, v);
}

void KVTLocaleFile::getAllInpHtmlNames(KvtStringSet& names) {
  for (const KVTElementList* map : {&localeHtmlVars, &groupHtmlVars}) {
    KVTElementCursor c(*map);
    for (c.setToFirst(); c.isValid(); c.setToNext()) {
      names.add(KVTString("KVT_TAG_") + static_cast<HTMLVariable*>(c.element())->name);
    }
  }
  KVTElementCursor c(omronVars);
  for (c.setToFirst(); c.isValid(); c.setToNext()) {
    names.add(omronHtmlPrefix + static_cast<KVTEnvironmentVar*>(c.element())->name);
  }
}

void KVTLocaleFile::getAllGen(KVTElementList& list) {
  list.removeAll();
  genVars.clone(list);
}

void KVTLocaleFile::writeEnvVar(const KVTEnvironmentVar* var, KvtFileStatements& out) const {
  if (var->value.length() == 0) return;
  KVTString text("SET ");
  text += var->name;
  text += " ";
  text += var->value;
  text += lineEnd;
  // The key is built as in processFileLine, which ties the statement to the line it was read from.
  out.push_back({kvtSetStatementKey(var->name), text});
}

void KVTLocaleFile::collectStatements(KvtFileStatements& out) const {
  out.push_back({"VERSION", KVTString("VERSION R3M0") + lineEnd});
  auto writeAll = [&](const KVTElementList& list) {
    KVTElementCursor c(list);
    for (c.setToFirst(); c.isValid(); c.setToNext()) {
      writeEnvVar(static_cast<KVTEnvironmentVar*>(c.element()), out);
    }
  };
  // The group variables come before SOURCE because the path in a user's file refers to
  // KVT_GROUP_PREFS.
  writeAll(groupVars);
  if (source.length()) out.push_back({"SOURCE", KVTString("SOURCE ") + source + lineEnd});
  writeAll(localeVars);
  writeAll(genVars);
  writeAll(omronVars);
}

KVTString KVTLocaleFile::shownStatements(bool groupPage) const {
  KvtFileStatements shown;
  auto writeAll = [&](const KVTElementList& list) {
    KVTElementCursor c(list);
    for (c.setToFirst(); c.isValid(); c.setToNext()) {
      writeEnvVar(static_cast<KVTEnvironmentVar*>(c.element()), shown);
    }
  };
  if (groupPage) {
    writeAll(groupVars);
  } else {
    writeAll(localeVars);
    writeAll(genVars);
    writeAll(omronVars);
  }
  return kvtStatementsText(shown);
}

// The known statements come first in a fixed order, then the kept lines, stripped and each with
// the standard line end. Blank lines and the original order are not preserved.
void KVTLocaleFile::getFileText(KVTString& out) {
  KvtFileStatements statements;
  collectStatements(statements);
  out = KVTString();
  for (const KvtFileStatement& s : statements) out += s.text;
  out += keptLines;
}

bool KVTLocaleFile::editedFileText(KVTString& out) const {
  KvtFileStatements now;
  collectStatements(now);
  // With no change since reading, out is left untouched and the caller gets false.
  if (!layout.changes(now)) return false;
  out = layout.rewrite(now);
  return true;
}
