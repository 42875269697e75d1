#include "startup/kvt_pgm.h"

#include "foundation/kvt_converter.h"
#include "startup/kvt_geometry_value.h"
#include "startup/kvt_value_escapes.h"
#include "startup/startup_trace.h"

const char* const KVTPgm::EmulatorLangMapArray[][2] = {
    {"NLB", "NL_BE"}, {"FRB", "FR_BE"},     {"PTB", "PT_BR"}, {"FRC", "FR_CA"},
    {"DAN", "DA_DK"}, {"NLD", "NL_NL"},     {"ENG", "EN_GB"}, {"ENU", "EN_US"},
    {"FIN", "FI_FI"}, {"FRA", "FR_FR"},     {"FRS", "FR_CH"}, {"DEE", "DE_DE"},
    {"DES", "DE_CH"}, {"ISL", "IS_IS"},     {"ITA", "IT_IT"}, {"ITS", "IT_IT.500"},
    {"NON", "NO_NO"}, {"PTG", "PT_PT"},     {"PT1", "PT_PT.500"}, {"ESP", "ES_ES"},
    {"SVE", "SV_SE"}, {nullptr, nullptr},
};

KVTPgm::~KVTPgm() = default;  // the list drops its links; the variables stay registered

void KVTPgm::getHTMLVars(KVTElementList& out) const {
  out.removeAll();
  htmlVars.clone(out);
}

void KVTPgm::setCodeToJobP(Converter* converter) {
  codeToJobP = converter;
  KVTPgm::setUpStrings();
  setUpStrings();
}

void KVTPgm::convertLiteral(KVTString& s) const {
  if (codeToJobP == nullptr) return;
  int rc = 0;
  codeToJobP->Convert(s, s, rc);
}

void KVTPgm::setUpStrings() {
  quote = "\"";
  backslash = "\\";
  convertLiteral(quote);
  convertLiteral(backslash);
}

int KVTPgm::getValueBetwQuotes(KVTString& text, HTMLVariable* var) {
  KVT_TRACE_FUNCTION(kvtFunctionId(kTraceUnitPgm, 1));
  unsigned first = text.indexOf(quote);
  unsigned second = first ? text.indexOf(quote, first + quote.length()) : 0;
  if (first == 0 || second == 0) {
    var->value = "";
    return 0;
  }
  var->value = text.subString(first + quote.length(), second - first - quote.length());
  var->value.strip();
  text.remove(1, second + quote.length() - 1);
  text.strip();
  return 1;
}

int KVTPgm::removeThroughWord(KVTString& text, const KVTString& word) {
  unsigned n = text.wordIndexOfPhrase(word);
  if (n) text.removeWords(1, n);
  text.strip();
  return n ? 1 : 0;
}

int KVTPgm::getSwitchValue(KVTString& text, const KVTString& switchWord, KVTString& value) {
  return kvtTakeSwitchValue(text, switchWord, value);
}

void KVTPgm::stripDoubleQuotes(const KVTString& in, KVTString& out) {
  out = in;
  out.strip();
  if (out.length() == 0) return;
  out.change(quote, "");
}

void KVTPgm::removeTwinEscape(KVTString& text) { kvtRemoveTwinEscape(text, backslash); }

void KVTPgm::insertTwinEscape(KVTString& text) { kvtInsertTwinEscape(text, backslash); }

KVTString KVTPgm::convertEmulatorLangId(const KVTString& oldId) {
  for (int i = 0; EmulatorLangMapArray[i][0] != nullptr; ++i) {
    if (oldId == EmulatorLangMapArray[i][0]) return KVTString(EmulatorLangMapArray[i][1]);
  }
  return KVTString("EN_US");
}

void KVTPgm::initElement(ApplType kind, const PgmCmdType& type, Converter* converter) {
  applType = kind;
  pgmCmdType = type;
  codeToJobP = converter;
  valid = 0;
}

int KVTPgm::takeMenuLabel(KVTString& work, const char* name) {
  if (pgmCmdType == kCmdRun) return 1;
  HTMLVariable* label = addVar(name, "");
  if (getValueBetwQuotes(work, label)) return 1;
  work = "";
  return 0;
}

KVTString KVTPgm::takePostedMenuLabel(const KVTElementList& posted, const char* name) {
  if (pgmCmdType == kCmdRun) return KVTString();
  KVTString label;
  if (HTMLVariable* var = postedVar(posted, name)) stripDoubleQuotes(var->value, label);
  addVar(name, label);
  return label;
}

KVTString KVTPgm::postedFirstWord(const KVTElementList& posted, const char* name) {
  HTMLVariable* var = postedVar(posted, name);
  return var && var->value.length() ? var->value.word(1) : KVTString();
}

KVTString KVTPgm::postedText(const KVTElementList& posted, const char* name) {
  HTMLVariable* var = postedVar(posted, name);
  return var ? var->value : KVTString();
}

int KVTPgm::isPosted(const KVTElementList& posted, const char* name) {
  return posted.elementWithKey(name) ? 1 : 0;
}

KVTString KVTPgm::takeFirstWord(KVTString& work) {
  if (work.numWords() == 0) return KVTString();
  KVTString w = work.word(1);
  work.removeWords(1, 1);
  work.strip();
  return w;
}

int KVTPgm::takeCommandWord(KVTString& work, const KVTString& word, const char* plainName) {
  if (!removeThroughWord(work, word)) {
    work = "";
    valid = 0;
    return 0;
  }
  if (pgmCmdType == kCmdRun) addVar(plainName, work.length() ? "NO" : "YES");
  return 1;
}

void KVTPgm::geometryFromPosted(KVTGeometryValue& geometry, const KVTElementList& posted,
                                const char* prefix) {
  KVTString p(prefix);
  geometry.setWindowWidth(postedText(posted, p + "WW"));
  geometry.setWindowHeight(postedText(posted, p + "WH"));
  geometry.setXOffset(postedText(posted, p + "XOFF"));
  geometry.setYOffset(postedText(posted, p + "YOFF"));
  geometry.setCorner(postedText(posted, p + "CORNER"));
}

void KVTPgm::appendGeometryVars(const KVTGeometryValue& geometry, const char* prefix) {
  KVTString p(prefix);
  htmlVars.add(new HTMLVariable(p + "WW", geometry.getWindowWidth()));
  htmlVars.add(new HTMLVariable(p + "WH", geometry.getWindowHeight()));
  htmlVars.add(new HTMLVariable(p + "XOFF", geometry.getXOffset()));
  htmlVars.add(new HTMLVariable(p + "YOFF", geometry.getYOffset()));
  htmlVars.add(new HTMLVariable(p + "CORNER", geometry.getCorner()));
}

KVTGeometryValue* KVTPgm::takeGeometry(KVTString& work, const KVTString& geometrySwitch) {
  // Every -geometry goes, the last one with a value counting, so none is left
  // among the parameters to be taken on the next reading instead.
  KVTString value, last;
  bool found = false;
  while (work.wordIndexOfPhrase(geometrySwitch)) {
    if (getSwitchValue(work, geometrySwitch, value)) {
      last = value;
      found = true;
    }
  }
  if (found) return new KVTGeometryValue(last, codeToJobP);
  return new KVTGeometryValue(codeToJobP);
}

const KVTString& KVTPgm::varValue(const char* name) const {
  static const KVTString empty;
  auto* var = dynamic_cast<HTMLVariable*>(htmlVars.elementWithKey(name));
  return var ? var->value : empty;
}

HTMLVariable* KVTPgm::addVar(const char* name, const KVTString& value) {
  auto* var = new HTMLVariable(name, value);
  htmlVars.add(var);
  return var;
}

HTMLVariable* KVTPgm::postedVar(const KVTElementList& posted, const char* name) {
  auto* var = dynamic_cast<HTMLVariable*>(posted.elementWithKey(name));
  if (var == nullptr) return nullptr;
  var->value.strip();
  if (kvtHoldsLineBreakOrNul(var->value)) refuse(name);
  return var;
}

void KVTPgm::refuse(const char* fieldName) {
  if (refusedField.length() == 0) refusedField = fieldName;
  valid = 0;
}

const KVTString& KVTPgm::firstNonEmpty(const KVTString& a, const KVTString& b,
                                       const KVTString& c) {
  if (a.length()) return a;
  if (b.length()) return b;
  return c;
}

void KVTPgm::appendStatementStart(KVTString& out, const KVTString& label) const {
  if (pgmCmdType == kCmdRun) {
    out += "RUN";
  } else {
    // A label never holds a quote: the reader takes the label up to the
    // second one. A program name standing in for the label may hold one.
    KVTString clean(label);
    if (quote.length()) clean.change(quote, "");
    out += "MENUITEM ";
    out += quote;
    out += clean;
    out += quote;
  }
}

int kvtTakeSwitchValue(KVTString& text, const KVTString& switchWord, KVTString& value) {
  unsigned n = text.wordIndexOfPhrase(switchWord);
  value = "";
  if (n == 0) return 0;
  if (n < text.numWords()) {
    value = text.word(n + 1);
    kvtRemoveSwitchWords(text, n, 2);
    return 1;
  }
  kvtRemoveSwitchWords(text, n, 1);
  return 0;
}

void kvtRemoveSwitchWords(KVTString& text, unsigned n, unsigned count) {
  unsigned start = text.indexOfWord(n);
  if (start == 0) return;
  text.removeWords(n, count);
  auto blank = [&text](unsigned pos) {
    char c = text[pos];
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\n';
  };
  if (start > 1 && start <= text.length() && blank(start - 1) && blank(start)) text.remove(start, 1);
}

int kvtIsAcceptableHostWord(const KVTString& host) {
  return host.length() == 0 || host[1] != '-' ? 1 : 0;
}
