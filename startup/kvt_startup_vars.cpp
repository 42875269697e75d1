// KVTStartupFile: SET statements, the routing of variables and the value
// encoding of SET values.
#include <cctype>

#include "foundation/kvt_name_rules.h"
#include "foundation/stored_choice.h"
#include "startup/kvt_pgm.h"
#include "startup/kvt_startup_file.h"
#include "startup/kvt_value_escapes.h"
#include "startup/startup_trace.h"

namespace {

const char* const kRestrictedNames[] = {
    "HOME", "USER", "PATH", "PASSWORD", "DISPLAY", "HOSTNAME", "IP", "BOOTPATH", "BOOTHOST",
    "KVT_ADMIN_SYSDEFAULTS", "KVT_PROD_SYSDEFAULTS", "KVT_GROUP_SYSDEFAULTS", "KVT_USER_PREFS",
    "NLSPATH", "LOCPATH", "NNTP_SERVER", "LANG", "ETC", "POP_SERVER", "XFILESEARCHPATH",
    "XAPPLRESDIR", "CLASSPATH", "CONFIGPATH", "KVT_CONFIG_VERSION", "KVT_TL5250_PREF_VERSION",
    "KVT_TL3270_PREF_VERSION", "KVT_MWM_PREF_VERSION", "KVT_NAV_PREF_VERSION", "KVT_GROUP_PREFS",
    "GROUP", "LC_CTYPE", "LC_MESSAGES", "LC_MONETARY", "LC_NUMERIC", "LC_TIME", "LC_ALL",
    "DESKTOPLAUNCHER_CLASSPATH", "DESKTOPLAUNCHER_CLASSLOADERS", "JITC_COMPILER", "JITC_ENABLED",
    "JITC_REQUIRED_BUFFER_SIZE", "POP3_SERVER", "JITC_OPTIMUM_BUFFER_SIZE", "PRINTER", "KVT_HOME",
    "KVT_DSKWM_PREF_VERSION",
};

// A posted variable name: the one rule of every page that writes one.
int isVariableName(const KVTString& name) { return kvtIsVariableName(name); }

std::string_view textView(const KVTString& s) { return {static_cast<const char*>(s), s.length()}; }

}  // namespace

KVTString KVTStartupFile::setValueAsRead(const KVTString& line, const KVTString& version,
                                         bool& nothingToSet) const {
  KVTString value = line;
  value.removeWords(1, 2);
  value.strip();
  nothingToSet = value.length() == 0;
  if (nothingToSet) return value;
  // Unquoting. A closing quote after an odd number of backslashes is an
  // escaped quote of the value and stays; after an even number (the
  // backslashes of the value, doubled) it is the closing quote.
  if (value.indexOf(quote) == 1) value.remove(1, quote.length());
  if (kvtEndsWithChar(value, quote)) {
    unsigned last = kvtLastCharPos(value);
    KVTString before = value.subString(1, last - 1);
    if (kvtTrailingRun(before, backslash) % 2 == 0) value.remove(last, quote.length());
  }
  nothingToSet = value.length() == 0;
  // Files of the previous release: language ids in values become locale names.
  if (version != "R3M0") kvtUpdateOldReleaseSwitches(value, convertLangId);
  return value;
}

void KVTStartupFile::extractEnvVarData(const KVTString& line) {
  KVTString name = line.word(2);
  // Statements this model cannot use are kept as read: a SET without a value,
  // or one whose value comes to nothing.
  KVTString given = line;
  given.removeWords(1, 2);
  given.strip();
  if (given.length() == 0) {
    keepLine(line);
    return;
  }
  // Files of the previous release: their message path and emulator language
  // statements are obsolete.
  if (fileVersion != "R3M0" && (name == "MRI_PATH" || name == "LANGID")) {
    layout.drop(currentStatement);
    return;
  }
  bool nothingToSet = false;
  const KVTString value = setValueAsRead(line, fileVersion, nothingToSet);
  // A value that only the obsolete switches filled goes with them.
  const EnvResult result = routeEnv(name, value, 1, false);
  if (result == kEnvNotStored && nothingToSet) {
    keepLine(line);
  } else if (result == kEnvMoved) {
    layout.moveOut(currentStatement);  // envvars.kvt holds it from now on
  } else if (result == kEnvTaken) {
    layout.take(currentStatement, kvtSetStatementKey(name), true);
  } else {
    layout.drop(currentStatement);
  }
  // A plain variable the file sets under a name the pages would not take for a new
  // one (a hand-edited "MY-VAR") still posts back under that name.
  if (result == kEnvTaken && !isVariableName(name) && findEnvVar(name) != nullptr) {
    namesReadFromFile.insert(std::string(textView(name)));
  }
}

int KVTStartupFile::showTypedEnv(const KVTString& name, const KVTString& value) {
  // Only shown, never written: a value the file could not hold comes back as typed too.
  if (name.length() == 0) return 0;
  if (fixedVarsByName.count(textView(name)) != 0) return 0;
  return processEnvVar(name, value, 0, true) == kEnvTaken ? 1 : 0;
}

int KVTStartupFile::showTypedPageVar(const KVTString& name, const KVTString& value) {
  auto fixed = fixedVarsByName.find(textView(name));
  if (fixed == fixedVarsByName.end() || fixed->second.first == kVersionFamily) return 0;
  KVTString v(value);
  v.strip();
  fixed->second.second->value = v;
  return 1;
}

int KVTStartupFile::setEnv(const KVTString& name, const KVTString& value, const int fromFile) {
  const EnvResult result = routeEnv(name, value, fromFile, false);
  // A posted name the terminal sets itself (HOME, PATH) is refused by name, never
  // dropped while the page says the entry was saved; a file's is dropped on purpose.
  return result == kEnvRefused || (!fromFile && result == kEnvRestricted) ? 0 : 1;
}

int KVTStartupFile::setStoredEnv(const KVTString& name, const KVTString& value) {
  const EnvResult result = routeEnv(name, value, 0, true);
  return result == kEnvRefused || result == kEnvRestricted ? 0 : 1;
}

KVTStartupFile::EnvResult KVTStartupFile::routeEnv(const KVTString& name, const KVTString& value,
                                                   const int fromFile, bool keptAsStored) {
  KVT_TRACE_FUNCTION(kvtFunctionId(kTraceUnitStartupFile, 3));
  if (name.length() == 0) return kEnvNotStored;
  if (!fromFile && (!postableName(name) || (!keptAsStored && kvtHoldsLineBreakOrNul(value)))) return kEnvRefused;
  if (localeFile && localeFile->setEnv(name, value)) return kEnvMoved;
  auto fixed = fixedVarsByName.find(textView(name));
  if (fixed == fixedVarsByName.end()) return processEnvVar(name, value, fromFile);
  auto [family, var] = fixed->second;
  switch (family) {
    case kInetFamily: processInetEnvVar(var, value, fromFile); break;
    case kGenFamily:
      if (!processGenEnvVar(var, value, fromFile)) return kEnvRefused;
      break;
    case kVersionFamily: processVersionEnvVar(var, value, fromFile); break;
  }
  return kEnvTaken;
}

bool KVTStartupFile::postableName(const KVTString& name) const {
  return isVariableName(name) || namesReadFromFile.count(std::string(textView(name))) != 0;
}

int KVTStartupFile::notRestricted(const KVTString& name) const {
  KVTString upper(name);
  upper.upperCase();
  for (const char* restricted : kRestrictedNames) {
    if (upper == restricted) return 0;
  }
  return 1;
}

void KVTStartupFile::decodeValue(KVTString& value, const int fromFile) const {
  removeTwinEscape(value);
  if (fromFile == 1 && value.numWords() > 1) removeEscape(value);
  changeQuotes(value);
}

KVTStartupFile::EnvResult KVTStartupFile::processEnvVar(const KVTString& name, const KVTString& value,
                                                        const int fromFile, bool restrictedToo) {
  KVTString v(value);
  v.strip();
  if (!restrictedToo && !notRestricted(name)) return kEnvRestricted;
  if (v.length() == 0) return kEnvNotStored;
  decodeValue(v, fromFile);
  if (KVTEnvironmentVar* var = findEnvVar(name)) {
    var->value = v;
  } else {
    addEnvVar(name, v);
  }
  return kEnvTaken;
}

KVTEnvironmentVar* KVTStartupFile::findEnvVar(const KVTString& name) const {
  auto found = envVarsByName.find(textView(name));
  return found == envVarsByName.end() ? nullptr : found->second;
}

void KVTStartupFile::addFixedVar(KVTElementList& list, EnvFamily family, const KVTString& name) {
  auto* var = new KVTEnvironmentVar(name, "");
  list.add(var);
  fixedVarsByName.emplace(textView(var->name), std::pair{family, var});  // the first of a name counts
}

void KVTStartupFile::addEnvVar(const KVTString& name, const KVTString& value) {
  auto* var = new KVTEnvironmentVar(name, value);
  envVars.add(var);
  envVarsByName.emplace(textView(var->name), var);
}

void KVTStartupFile::processInetEnvVar(KVTEnvironmentVar* var, const KVTString& value, const int fromFile) {
  KVTString v(value);
  v.strip();
  if (v.length() == 0 || v == "DEFAULT") {
    var->value = "";
    return;
  }
  decodeValue(v, fromFile);
  // A word the rule does not take is kept as read from the file (the page shows it as
  // it stands), and taken from a page only as the word stored.
  const bool kept = fromFile == 1 || kvtKeepsStoredChoice(v, var->value);
  if (var->name == "TLB_ENCRYPTION" && v != "TRUE" && v != "FALSE" && !kept) v = "";
  if (var->name == "JITC_ENABLED" && v != "YES" && v != "NO" && !kept) v = "";
  var->value = v;
}

bool KVTStartupFile::processGenEnvVar(KVTEnvironmentVar* var, const KVTString& value, int fromFile) {
  KVTString v(value);
  v.strip();
  if (v == "ENABLE" || v == "YES") {
    var->value = "YES";
  } else if (v == "DISABLE" || v == "NO") {
    var->value = "NO";
  } else if (v.length() == 0 || v == "DEFAULT") {
    var->value = "";
  } else if (fromFile == 1) {
    // Read like any value, as it is written like one (a value kept as read and
    // written bare lost a quote or a backslash at every save).
    decodeValue(v, 1);
    var->value = v;
  } else if (kvtKeepsStoredChoice(v, var->value)) {
    var->value = v;
  } else {
    return false;
  }
  return true;
}

void KVTStartupFile::processVersionEnvVar(KVTEnvironmentVar* var, const KVTString& value, const int fromFile) {
  // Read like any value, as it is written like one: kept as read, a value ending
  // in a quote lost that quote at every save.
  KVTString v(value);
  v.strip();
  decodeValue(v, fromFile);
  var->value = v;
}

void KVTStartupFile::changeQuotes(KVTString& s) const { kvtChangeQuotes(s, quote, quoteEntity); }
void KVTStartupFile::changeQuotesBack(KVTString& s) const { kvtChangeQuotesBack(s, quote, quoteEntity); }
void KVTStartupFile::insertEscape(KVTString& s) const { kvtInsertEscape(s, quote, backslash); }
void KVTStartupFile::removeEscape(KVTString& s) const { kvtRemoveEscape(s, quote, backslash); }
void KVTStartupFile::insertTwinEscape(KVTString& s) const { kvtInsertTwinEscape(s, backslash); }
void KVTStartupFile::removeTwinEscape(KVTString& s) const { kvtRemoveTwinEscape(s, backslash); }

KVTString KVTStartupFile::convertLangId(const KVTString& oldId) { return KVTPgm::convertEmulatorLangId(oldId); }

int KVTStartupFile::getSwitchValue(KVTString& text, const KVTString& switchWord, KVTString& value) {
  return kvtTakeSwitchValue(text, switchWord, value);
}
