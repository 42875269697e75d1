/*
 * Shared ground of the program kinds: it turns a statement of the startup file into form
 * variables, a posted form into the same variables, and builds the statement text again. All three
 * routes need initElement or setCodeToJobP first, because quotes and escapes are compared in the
 * converted form. Reading cuts the label, the command word and the switches out of one working
 * string, so what is left at the end is the parameters. Posting collects fields and notes the
 * first one refused; writing runs from beginCommand through the append methods to endCommand.
 * Words that the form cannot show are kept aside and written back unchanged. The geometry class
 * adds the window size and position to each route.
 */
#include "startup/kvt_pgm.h"

#include <cstdio>
#include <cstring>

#include "foundation/kvt_converter.h"
#include "foundation/kvt_name_rules.h"
#include "startup/kvt_form_fields.h"
#include "startup/kvt_geometry_value.h"
#include "startup/kvt_value_escapes.h"
#include "startup/startup_trace.h"

// The null pair ends the scan in convertEmulatorLangId, so new pairs go before it.
const char* const KVTPgm::EmulatorLangMapArray[][2] = {
    {"NLB", "NL_BE"}, {"FRB", "FR_BE"},     {"PTB", "PT_BR"}, {"FRC", "FR_CA"},
    {"DAN", "DA_DK"}, {"NLD", "NL_NL"},     {"ENG", "EN_GB"}, {"ENU", "EN_US"},
    {"FIN", "FI_FI"}, {"FRA", "FR_FR"},     {"FRS", "FR_CH"}, {"DEE", "DE_DE"},
    {"DES", "DE_CH"}, {"ISL", "IS_IS"},     {"ITA", "IT_IT"}, {"ITS", "IT_IT.500"},
    {"NON", "NO_NO"}, {"PTG", "PT_PT"},     {"PT1", "PT_PT.500"}, {"ESP", "ES_ES"},
    {"SVE", "SV_SE"}, {nullptr, nullptr},
};

// Kinds without a plain box give an empty string, not null, so the result can be used as a string
// at once.
const char* kvtPlainBoxOf(ApplType kind) {
  switch (kind) {
    case kApplMosaic: return "KVT_SUB_MOSAIC*PLAIN";
    case kApplWebBrowser: return "KVT_SUB_TL*PLAIN";
    case kAppl3270: return "KVT_SUB_3270*PLAIN";
    case kAppl5250: return "KVT_SUB_5250*PLAIN";
    case kApplVt320: return "KVT_SUB_VT320*PLAIN";
    default: return "";
  }
}

KVTPgm::~KVTPgm() = default;  // the list drops its links; the variables stay registered

void KVTPgm::getHTMLVars(KVTElementList& out) const {
  out.removeAll();
  htmlVars.clone(out);
}

// Literals are built from their plain text each time, so changing the converter does not convert
// an already converted string again.
void KVTPgm::setCodeToJobP(Converter* converter) {
  codeToJobP = converter;
  // The qualified call sets quote and backslash even where a kind's own setUpStrings deals with
  // its own words alone.
  KVTPgm::setUpStrings();
  setUpStrings();
}

// Converts in place. Without a converter the literal keeps its plain text.
void KVTPgm::convertLiteral(KVTString& s) const {
  if (codeToJobP == nullptr) return;
  int rc = 0;
  codeToJobP->Convert(s, s, rc);
}

// Each literal is assigned afresh before it is converted, which makes a repeated call harmless.
void KVTPgm::setLiterals(std::initializer_list<std::pair<KVTString*, const char*>> literals) {
  for (const auto& [literal, text] : literals) {
    *literal = text;
    convertLiteral(*literal);
  }
}

// A prototype has its variables in the order given, all empty, so a page can show a blank form of
// the kind.
void KVTPgm::initPrototype(ApplType kind, std::initializer_list<const char*> names) {
  applType = kind;
  for (const char* name : names) addVar(name, "");
}

void KVTPgm::setUpStrings() {
  quote = "\"";
  backslash = "\\";
  convertLiteral(quote);
  convertLiteral(backslash);
}

// Moves the first quoted text into var and cuts everything up to the closing quote, the words
// before it included. Positions count from 1 and 0 means not found. In MENUITEM "Mail" x the
// quotes stand at 10 and 15, so the value is the 4 characters from 11, and 15 characters go,
// leaving x. With fewer than two quotes var becomes empty, text stays as it is and the answer is
// 0.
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

// The words in front of the one sought go with it, so a leading RUN disappears together with the
// command word. If the word is not there, no word is removed and the answer is 0.
int KVTPgm::removeThroughWord(KVTString& text, const KVTString& word) {
  unsigned n = text.wordIndexOfPhrase(word);
  if (n) text.removeWords(1, n);
  text.strip();
  return n ? 1 : 0;
}

int KVTPgm::getSwitchValue(KVTString& text, const KVTString& switchWord, KVTString& value) {
  return kvtTakeSwitchValue(text, switchWord, value);
}

// Takes out quotes inside the text as well as the outer pair: "a"b" becomes ab.
void KVTPgm::stripDoubleQuotes(const KVTString& in, KVTString& out) {
  out = in;
  out.strip();
  if (out.length() == 0) return;
  out.change(quote, "");
  // Blanks a removed quote stood beside would not read back from between the quotes.
  out.strip();
}

void KVTPgm::removeTwinEscape(KVTString& text) { kvtRemoveTwinEscape(text, backslash); }

void KVTPgm::insertTwinEscape(KVTString& text) { kvtInsertTwinEscape(text, backslash); }

// DEE gives DE_DE. An id that the table does not list gives EN_US, so the caller has a usable
// language in every case.
KVTString KVTPgm::convertEmulatorLangId(const KVTString& oldId) {
  for (int i = 0; EmulatorLangMapArray[i][0] != nullptr; ++i) {
    if (oldId == EmulatorLangMapArray[i][0]) return KVTString(EmulatorLangMapArray[i][1]);
  }
  return KVTString("EN_US");
}

// The converter must be in place before setUpStrings, which converts the literals through it. The
// element starts out invalid, and the statement or form that follows has to earn the 1.
void KVTPgm::initElement(ApplType kind, const PgmCmdType& type, Converter* converter) {
  applType = kind;
  pgmCmdType = type;
  codeToJobP = converter;
  valid = 0;
  setUpStrings();
}

// Lets the shared methods file their trace records under the kind they are working for. A kind
// without its own unit falls back to the general one.
std::uint16_t KVTPgm::traceUnit() const {
  switch (applType) {
    case kAppl5250: return kTraceUnitTl5250;
    case kApplJvm: return kTraceUnitJvm;
    case kApplRsh: return kTraceUnitRsh;
    case kAppl3270: return kTraceUnitTl3270;
    case kApplMosaic: return kTraceUnitMosaic;
    case kApplAppletViewer: return kTraceUnitAppletViewer;
    case kApplWebBrowser: return kTraceUnitWebBrowser;
    case kApplVt320: return kTraceUnitVt320;
    case kApplLocalPgm: return kTraceUnitLocalPgm;
    default: return kTraceUnitPgm;
  }
}

void KVTPgm::traceRead(std::uint8_t function, std::uint8_t point, const char* tag,
                       const KVTString& value) const {
  if (!gIsTraceOn) return;
  zrbk_FFDCTrace(kvtFunctionId(traceUnit(), function), point);
  zrbk_FFDCTraceText(tag);
  zrbk_FFDCTraceText(static_cast<const char*>(value));
}

// Written as the raw bytes of the value, not as text.
void KVTPgm::traceRead(std::uint8_t function, std::uint8_t point, const char* tag, PgmCmdType value) const {
  if (!gIsTraceOn) return;
  zrbk_FFDCTrace(kvtFunctionId(traceUnit(), function), point);
  zrbk_FFDCTraceText(tag);
  zrbk_FFDCTraceBytes(&value, sizeof value);
}

void KVTPgm::traceRead(std::uint8_t function, std::uint8_t point, const char* tag, int value) const {
  if (!gIsTraceOn) return;
  zrbk_FFDCTrace(kvtFunctionId(traceUnit(), function), point);
  zrbk_FFDCTraceText(tag);
  zrbk_FFDCTraceBytes(&value, sizeof value);
}

// The label has to go before the command word is looked for, since a label may contain that very
// word. The type must be set before that, because takeMenuLabel expects no label on a RUN. On
// failure work is emptied, so later steps find no switches or parameters in it.
int KVTPgm::takeStatementStart(KVTString& work, const KVTString& line, ApplType kind, const PgmCmdType& type,
                               const KVTString& version, Converter* converter, const char* labelName,
                               const KVTString& programWord) {
  fileVersion = version;
  initElement(kind, type, converter);
  work = line;
  work.strip();
  if (takeMenuLabel(work, labelName) && removeThroughWord(work, programWord)) return 1;
  work = "";
  return 0;
}

KVTString KVTPgm::beginStatement(const KVTString& line, ApplType kind, const PgmCmdType& type,
                                 const KVTString& version, Converter* converter, const char* labelName,
                                 const KVTString& commandWord, const char* plainName) {
  KVTString work;
  valid = takeStatementStart(work, line, kind, type, version, converter, labelName, commandWord);
  // A RUN with nothing behind its command word is the plain start: the bare command gives YES, the
  // same command with a switch gives NO. A menu item gets no such variable.
  if (valid && pgmCmdType == kCmdRun) addVar(plainName, work.length() ? "NO" : "YES");
  return work;
}

// Belongs after the switches have been taken out, because whatever work still holds becomes the
// parameters. The escapes removed here are put back by appendParms.
void KVTPgm::takeStatementParms(KVTString& work, const char* name) {
  work.strip();
  removeTwinEscape(work);
  work.strip();
  addVar(name, work);
}

// Depends on the version stored by takeStatementStart. Any version other than R3M0, an empty one
// included, has its old switches brought up to date.
void KVTPgm::updateOldParms(KVTString& parms) {
  if (parms.length() == 0 || fileVersion == "R3M0") return;
  kvtUpdateOldReleaseSwitches(parms, convertEmulatorLangId);
}

// Takes the first title that is not empty, and removes the empty ones met on the way. Each turn
// cuts at least the switch itself, so the loop ends. With -T as the switch, -T "My host" h1 has
// its quotes at 4 and 12: the title is the 7 characters from 5, positions 1 to 12 go, and h1
// remains.
KVTString KVTPgm::takeStatementTitle(KVTString& work, const KVTString& titleSwitch) {
  KVTString title;
  while (title.length() == 0) {
    const unsigned n = work.wordIndexOfPhrase(titleSwitch);
    if (n == 0) break;
    unsigned start = work.indexOfWord(n);
    unsigned pos = start + titleSwitch.length();  // 1-based position after the switch
    while (pos <= work.length() && kvtIsBlank(work[pos])) ++pos;
    // Three cases follow: a switch at the very end goes alone, a quoted title goes with its
    // quotes, and an unquoted title is the next word.
    unsigned end;  // last position removed
    if (pos > work.length()) {
      end = work.length();
    } else if (quote.length() && work.indexOf(quote, pos) == pos) {
      unsigned close = work.indexOf(quote, pos + quote.length());
      end = close ? close + quote.length() - 1 : work.length();
      // Without a closing quote the title runs to the end of the text, so the stop lies one past
      // the last character.
      unsigned stop = close ? close : work.length() + 1;
      title = work.subString(pos + quote.length(), stop - pos - quote.length());
    } else {
      title = work.word(n + 1);
      end = work.indexOfWord(n + 1) + work.lengthOfWord(n + 1) - 1;
    }
    work.remove(start, end - start + 1);
    work.strip();
    // The title is written between quotes: it cannot hold one itself.
    if (quote.length()) title.change(quote, "");
    title.strip();
    removeTwinEscape(title);
  }
  return title;
}

// From prog -a b the program is prog and the parameters are -a b. Escapes are left in the
// parameters, and appendRemoteShell likewise writes its parameters without adding any.
KVTString KVTPgm::takeProgramAndParms(KVTString& work, const char* programName, const char* parmsName) {
  KVTString program = takeFirstWord(work);
  addVar(programName, program);
  work.strip();
  addVar(parmsName, work);
  return program;
}

// beginCommand replaces an empty label by the default one, so the form shows the label that would
// be written. Only a valid menu item is filled in, and a label that was read stays.
void KVTPgm::showWrittenLabel(const char* labelName, const KVTString& writtenLabel) {
  if (pgmCmdType == kCmdRun || valid != 1) return;
  HTMLVariable* label = findVar(labelName);
  if (label && label->value.length() == 0) label->value = writtenLabel;
}

void KVTPgm::endStatement() const { traceRead(kStatementFunction, kTraceStatementValid, "V::", valid); }

// The kind is set before the trace call, which picks its unit by it.
void KVTPgm::beginForm(ApplType kind, const PgmCmdType& type, Converter* converter) {
  initElement(kind, type, converter);
  traceRead(kFormFunction, kTraceType, "T::", pgmCmdType);
}

// A host starting with a hyphen is refused, but its variable is added all the same, so the form
// can show it. An empty host passes here; whether one is required is for the kind to decide.
KVTString KVTPgm::takePostedHost(const KVTElementList& posted, const char* name) {
  KVTString host = postedFirstWord(posted, name);
  if (!kvtIsAcceptableHostWord(host)) refuse(name);
  if (host.length()) traceRead(kFormFunction, kTraceHost, "H::", host);
  addVar(name, host);
  return host;
}

KVTString KVTPgm::postedQuotedText(const KVTElementList& posted, const char* name) {
  KVTString text;
  if (HTMLVariable* var = postedVar(posted, name)) {
    text = var->value;
    // A text typed in quotes is the text between them. The statement writes it
    // between quotes and the reader ends it at the next one, so a quote inside
    // cannot be stored: the field is refused rather than the text changed.
    if (text.length() >= 2 && text.indexOf(quote) == 1 && kvtEndsWithChar(text, quote)) {
      // From "a b", five characters long, this takes the three from position 2. A lone quote is
      // too short for this step and is caught by the check below.
      text = text.subString(1 + quote.length(), text.length() - 2 * quote.length());
      text.strip();
    }
    // A quote still present is an inner one, as in a"b, or half of a pair.
    if (text.indexOf(quote) != 0) refuse(name);
  }
  return text;
}

void KVTPgm::takePostedTitle(const KVTElementList& posted, const char* name) {
  const KVTString title = postedQuotedText(posted, name);
  if (isPosted(posted, name)) traceRead(kFormFunction, kTraceTitle, "L::", title);
  addVar(name, title);
}

KVTString KVTPgm::takePostedProgram(const KVTElementList& posted, const char* name) {
  KVTString program = postedFirstWord(posted, name);
  if (program.length()) traceRead(kFormFunction, kTraceProgram, "G::", program);
  addVar(name, program);
  return program;
}

KVTString KVTPgm::takePostedParms(const KVTElementList& posted, const char* name) {
  KVTString parms = postedText(posted, name);
  if (parms.length()) traceRead(kFormFunction, kTraceParms, "P::", parms);
  addVar(name, parms);
  return parms;
}

// The box counts by being posted, whatever its value. A menu item answers 0 and gets no variable,
// so the result is 1 only for a RUN with the box ticked.
int KVTPgm::takePostedPlain(const KVTElementList& posted, const char* name) {
  if (pgmCmdType != kCmdRun) return 0;
  int plain = isPosted(posted, name);
  addVar(name, plain ? "YES" : "NO");
  traceRead(kFormFunction, kTracePlain, "N::", plain ? "YES" : "NO");
  return plain;
}

void KVTPgm::endForm(int complete) {
  setValid(complete);
  traceRead(kFormFunction, kTraceFormValid, "V::", valid);
}

void KVTPgm::addPostedVar(std::uint8_t point, const char* tag, const char* name, const KVTString& value) {
  traceRead(kFormFunction, point, tag, value);
  addVar(name, value);
}

// Clears what an earlier build left, keptLast included. An invalid element gives 0 with an empty
// command, and the caller should then append nothing.
int KVTPgm::beginCommand(const KVTString& label, const KVTString& defaultLabel) {
  command = "";
  keptLast = "";
  if (valid != 1) return 0;
  appendStatementStart(command, firstNonEmpty(label, defaultLabel, defaultLabel));
  return 1;
}

// Each piece brings its own leading blank, so the pieces can be appended in turn without care for
// separators. An empty value writes the switch alone.
void KVTPgm::appendSwitch(const KVTString& word, const KVTString& value) {
  command += " ";
  command += word;
  if (value.length()) {
    command += " ";
    command += value;
  }
}

// The escapes go in before the quotes are put around the title, so that the enclosing quotes stay
// outside the escaping. An empty title writes no switch.
void KVTPgm::appendTitle(const KVTString& titleSwitch, const KVTString& title) {
  if (title.length() == 0) return;
  KVTString escaped(title);
  insertTwinEscape(escaped);
  appendSwitch(titleSwitch, quote + escaped + quote);
}

// When no host was written, the first parameter word may stand where a host would, and the gap
// after it is reduced to one blank. For h1, three blanks and -a the second word starts at 6, and
// the result is h1 -a. Later gaps stay as typed, and parameters that begin with a hyphen are not
// touched.
void KVTPgm::appendParms(const KVTString& parms, bool hostWritten) {
  KVTString out(parms);
  if (!hostWritten && parms.numWords() >= 2 && parms[1] != '-') {
    out = parms.word(1) + " " + parms.subString(parms.indexOfWord(2), parms.length() - parms.indexOfWord(2) + 1);
  }
  if (out.length() == 0) return;
  insertTwinEscape(out);
  appendSwitch(out);
}

// Builds a whole statement in one call and ends it too, so nothing may be appended afterwards. It
// adds to command without clearing it. A menu item without a label is named after its program,
// then by the default.
void KVTPgm::appendRemoteShell(const KVTString& label, const KVTString& defaultLabel, const KVTString& rshWord,
                               const KVTString& host, const KVTString& program, const KVTString& parms) {
  appendStatementStart(command, firstNonEmpty(label, program, defaultLabel));
  appendSwitch(rshWord);
  appendSwitch(host);
  appendSwitch(program);
  if (parms.length()) appendSwitch(parms);
  endCommand();
}

const KVTString& KVTPgm::endCommand() {
  // Goes in before the text is split below, so the end of these words is checked for a
  // continuation mark as well.
  if (keptLast.length() != 0) appendSwitch(keptLast);
  keptLast = "";
  // No line of the statement may end in a continuation mark: the reader would run it
  // on through the line after it, which is another statement.
  KVTString rest(command);
  command = KVTString();
  while (rest.length() != 0) {
    // Asked before kvtTakeLine shortens rest. The last line gets its CR LF after the loop, the
    // others inside it.
    const bool last = rest.indexOf('\n') == 0;
    KVTString line = kvtTakeLine(rest);
    command += kvtEndedWithoutContinuation(line, backslash);
    if (!last) command += "\r\n";
  }
  command += "\r\n";
  return command;
}


// A RUN carries no label, which counts as success. For a menu item the variable is added before
// the quotes are looked for, so it exists, though empty, even when the label is missing.
int KVTPgm::takeMenuLabel(KVTString& work, const char* name) {
  if (pgmCmdType == kCmdRun) return 1;
  HTMLVariable* label = addVar(name, "");
  if (getValueBetwQuotes(work, label)) return 1;
  work = "";
  return 0;
}

KVTString KVTPgm::takePostedMenuLabel(const KVTElementList& posted, const char* name) {
  if (pgmCmdType == kCmdRun) return KVTString();
  const KVTString label = postedQuotedText(posted, name);
  if (label.length()) traceRead(kFormFunction, kTraceLabel, "M::", label);
  addVar(name, label);
  return label;
}

// An absent or empty field gives an empty word and no refusal. For a b the field is refused and a
// is still returned; the refusal itself is recorded by refuse.
KVTString KVTPgm::postedFirstWord(const KVTElementList& posted, const char* name) {
  HTMLVariable* var = postedVar(posted, name);
  if (var == nullptr || var->value.length() == 0) return KVTString();
  // The value is one word of the statement: a second word would be left out without
  // a word (or read as a switch), so the field is refused instead.
  if (var->value.numWords() > 1) refuse(name);
  KVTString word = var->value.word(1);
  // Written where a switch could stand, an address that starts as one would be read back
  // as that switch, not as the address.
  if (kvtFormFieldHas(name, kFieldAddress) && kvtReadsAsSwitch(std::string_view(static_cast<const char*>(word), word.length()))) refuse(name);
  return word;
}

bool kvtIsOneWordFormField(std::string_view key) {
  // Every field a kind takes with postedFirstWord: the page's word fields, and the lists
  // whose value is one word of the statement (not the 3270's graphics: the stored value
  // it shows may be both of its switches).
  const KVTFormField* field = kvtStartupFormField(key);
  return field != nullptr && (field->value == KVTFieldValue::kWord || (field->roles & kFieldOneWord) != 0);
}

bool kvtIsChoiceFormField(std::string_view key) { return kvtFormFieldHas(key, kFieldStoredValue); }

// Names a companion field. Its presence alone tells takeKeptChoice that the posted choice is the
// stored one.
KVTString kvtKeptChoiceKey(const KVTString& key) { return key + "*KEPT"; }

// This companion counts by its value: the statement words that takeKeptWords takes over.
KVTString kvtKeptWordsKey(const KVTString& key) { return key + "*WORDS"; }

// The presence of this companion spares the field the control-character check in postedVar.
KVTString kvtKeptValueKey(const KVTString& key) { return key + "*ASIS"; }

// True for -a 5 -b, whose last word is a switch, and false for -a 5. The count is tested first
// because empty text has no last word.
bool kvtEndsInBareSwitch(const KVTString& words) {
  const unsigned n = words.numWords();
  return n != 0 && words.word(n)[1] == '-';
}

// There is one entry for a key, and a later call replaces its fields and words in place. Empty
// words change nothing, so they cannot be used to clear an entry.
void KVTPgm::keepWords(const std::string& key, std::vector<std::string> fields, const KVTString& words) {
  if (words.length() == 0) return;
  for (KeptWords& k : kept) {
    if (k.key != key) continue;
    k.fields = std::move(fields);
    k.words = words;
    return;
  }
  kept.push_back(KeptWords{key, std::move(fields), words});
}

// Answers 1 only when words came with the form. The field names are left empty here, as the
// writing side looks entries up by key alone.
int KVTPgm::takeKeptWords(const KVTElementList& posted, const std::string& key) {
  const auto* var = dynamic_cast<const HTMLVariable*>(posted.elementWithKey(kvtKeptWordsKey(KVTString(key.c_str()))));
  if (var == nullptr || var->value.length() == 0) return 0;
  keepWords(key, {}, var->value);
  return 1;
}

// The reference points into the kept list, so a later keepWords may make it invalid. An unknown
// key gives a lasting empty string.
const KVTString& KVTPgm::keptWordsOf(std::string_view key) const {
  static const KVTString none;
  for (const KeptWords& k : kept)
    if (k.key == key) return k.words;
  return none;
}

// A switch without its value would take the next word written as that value: -geometry before a
// host h1 would read back as a geometry of h1. Such words wait in keptLast until endCommand puts
// them behind everything else.
void KVTPgm::appendKeptWords(const KVTString& words) {
  if (words.length() == 0) return;
  if (!kvtEndsInBareSwitch(words)) {
    appendSwitch(words);
    return;
  }
  if (keptLast.length() != 0) keptLast += " ";
  keptLast += words;
}

bool KVTPgm::holdsStoredChoice(std::string_view key) const {
  for (const std::string& k : storedChoices)
    if (k == key) return true;
  return false;
}

// The name is noted once, however often a value is kept for it.
void KVTPgm::keepStoredChoice(const char* name, const KVTString& value) {
  if (!holdsStoredChoice(name)) storedChoices.emplace_back(name);
  addVar(name, value);
}

// An address such as -x is marked as stored, so that it can come back from the page without being
// refused as a newly typed one would be.
void KVTPgm::addStatementAddress(const char* name, const KVTString& address) {
  if (kvtReadsAsSwitch(std::string_view(static_cast<const char*>(address), address.length()))) {
    keepStoredChoice(name, address);
  } else {
    addVar(name, address);
  }
}

KVTString KVTPgm::takePostedAddress(const KVTElementList& posted, std::uint8_t point, const char* tag,
                                    const char* name) {
  // Has to come first: postedFirstWord would refuse a stored address that reads as a switch, while
  // takeKeptChoice does not make that check.
  if (takeKeptChoice(posted, point, tag, name)) return varValue(name);
  const KVTString address = postedFirstWord(posted, name);
  if (address.length() != 0) traceRead(kFormFunction, point, tag, address);
  addVar(name, address);
  return address;
}

// Needs both the companion field and a value. Otherwise it answers 0 and adds no variable, and the
// caller reads the field in the ordinary way.
int KVTPgm::takeKeptChoice(const KVTElementList& posted, std::uint8_t point, const char* tag, const char* name) {
  if (posted.elementWithKey(kvtKeptChoiceKey(KVTString(name))) == nullptr) return 0;
  const KVTString value = postedText(posted, name);
  if (value.length() == 0) return 0;
  traceRead(kFormFunction, point, tag, value);
  keepStoredChoice(name, value);
  return 1;
}

KVTString KVTPgm::postedText(const KVTElementList& posted, const char* name) {
  HTMLVariable* var = postedVar(posted, name);
  return var ? var->value : KVTString();
}

// Looks at presence, not content, because browsers leave an unticked check box out of the form
// they send.
int KVTPgm::isPosted(const KVTElementList& posted, const char* name) {
  return posted.elementWithKey(name) ? 1 : 0;
}

// Puts the typed text back where reading the form left a variable empty or refused it. If a b was
// typed into a one-word field, its variable holds a until this restores a b. Other variables keep
// the value that was read, and posted names this program does not have are passed over.
void KVTPgm::showAsTyped(const KVTElementList& posted) {
  shownAsTyped = true;
  KVTElementCursor c(posted);
  for (c.setToFirst(); c.isValid(); c.setToNext()) {
    const auto* typed = static_cast<const HTMLVariable*>(c.element());
    HTMLVariable* shown = findVar(typed->name);
    if (shown != nullptr && (shown->value.length() == 0 || shown->name == refusedField)) shown->value = typed->value;
  }
}

// Turns a half-filled row into a refusal of the first required field that is empty, so the order
// of that list decides which field is reported. It looks at the variables and not at the form, so
// it belongs after they have been added. A valid row or one already refused stays as it is.
void KVTPgm::refuseIncomplete(std::initializer_list<const char*> typed, std::initializer_list<const char*> required) {
  if (valid == 1 || isRefused()) return;
  bool anyTyped = false;
  for (const char* name : typed) anyTyped = anyTyped || varValue(name).length() != 0;
  if (!anyTyped) return;  // a blank row, whatever its lists hold
  for (const char* name : required) {
    if (varValue(name).length() == 0) {
      refuse(name);
      return;
    }
  }
}

// Blank text gives an empty word and is left unchanged.
KVTString KVTPgm::takeFirstWord(KVTString& work) {
  if (work.numWords() == 0) return KVTString();
  KVTString w = work.word(1);
  work.removeWords(1, 1);
  work.strip();
  return w;
}


// A missing variable and an empty one look the same to the caller; findVar tells them apart.
const KVTString& KVTPgm::varValue(const char* name) const {
  static const KVTString empty;
  HTMLVariable* var = findVar(name);
  return var ? var->value : empty;
}

// Searches in the order of adding, so the first of two variables with one name is found. Null
// means there is none.
HTMLVariable* KVTPgm::findVar(const char* name) const {
  // The names are literals of the kinds, without NUL bytes: equal lengths and bytes
  // are equal strings, as the list's own look-up compares them.
  const std::size_t length = std::strlen(name);
  for (HTMLVariable* var : varIndex) {
    if (var->name.length() == length && std::memcmp(static_cast<const char*>(var->name), name, length) == 0) {
      return var;
    }
  }
  return nullptr;
}

// The variable goes into both the list and the index; one entered only in the list would be given
// out by getHTMLVars but missed by findVar. An existing variable of the same name is neither
// looked for nor replaced.
HTMLVariable* KVTPgm::addVar(const char* name, const KVTString& value) {
  auto* var = new HTMLVariable(name, value);
  htmlVars.add(var);
  if (varIndex.empty()) varIndex.reserve(16);  // more than any kind has
  varIndex.push_back(var);
  return var;
}

void KVTPgm::copyVarsOf(const KVTProgram& other) {
  other.getHTMLVars(htmlVars);
  // The list has just been filled anew, so the old index entries no longer match it and the index
  // is rebuilt.
  varIndex.clear();
  KVTElementCursor c(htmlVars);
  for (c.setToFirst(); c.isValid(); c.setToNext()) {
    // Every program's form variables are HTMLVariables.
    varIndex.push_back(static_cast<HTMLVariable*>(c.element()));
  }
}

HTMLVariable* KVTPgm::postedVar(const KVTElementList& posted, const char* name) {
  auto* var = dynamic_cast<HTMLVariable*>(posted.elementWithKey(name));
  if (var == nullptr) return nullptr;
  // Strips the posted variable itself, so whoever looks at this field later sees it without outer
  // blanks.
  var->value.strip();
  // A control character has no place in a statement the terminals read (a line break
  // would split it); the Java properties, the one field of lines, are not read here.
  // A value that came back as the page showed it is the stored one, kept as it stands.
  if (kvtHasControlCharacter(var->value) && posted.elementWithKey(kvtKeptValueKey(KVTString(name))) == nullptr)
    refuse(name);
  return var;
}

// The first field refused stays the one reported, while each call makes the element invalid.
void KVTPgm::refuse(const char* fieldName) {
  if (refusedField.length() == 0) refusedField = fieldName;
  valid = 0;
}

// The last choice is returned untested and may be empty. The result refers to one of the
// arguments, so it must not outlive them.
const KVTString& KVTPgm::firstNonEmpty(const KVTString& a, const KVTString& b,
                                       const KVTString& c) {
  if (a.length()) return a;
  if (b.length()) return b;
  return c;
}

// Appends to out without clearing it. For a RUN the label is ignored; for a menu item a"b is
// written as "ab".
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

// From -a 5 b the switch -a gives the value 5. A switch that is the last word is removed too, but
// answers 0 with an empty value, so 0 does not mean that text is unchanged. The following word is
// taken as the value whatever it looks like.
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

// In a -x 5 b the removed words start at 3. If positions 2 and 3 are both blank afterwards, the
// gaps from either side have met and one blank goes. Other runs of blanks are left, since they may
// belong to the parameters. The bounds tests keep both positions inside the text.
void kvtRemoveSwitchWords(KVTString& text, unsigned n, unsigned count) {
  unsigned start = text.indexOfWord(n);
  if (start == 0) return;
  text.removeWords(n, count);
  if (start > 1 && start <= text.length() && kvtIsBlank(text[start - 1]) && kvtIsBlank(text[start])) {
    text.remove(start, 1);
  }
}

void kvtUpdateOldReleaseSwitches(KVTString& text, KVTString (*convert)(const KVTString&)) {
  // The switch and its path go; the blanks around them stay, as the other words do.
  if (unsigned n = text.wordIndexOfPhrase("-MRI_PATH")) text.removeWords(n, n < text.numWords() ? 2 : 1);
  unsigned n = text.wordIndexOfPhrase("-LANGID");
  // In -LANGID DEE the id fills positions 9 to 11, and those alone are replaced, giving -LANGID
  // DE_DE. A switch without an id stays as it is.
  if (n && n < text.numWords()) {
    unsigned at = text.indexOfWord(n + 1);
    text.replace(convert(text.word(n + 1)), at, at + text.lengthOfWord(n + 1) - 1);
  }
  text.strip();  // a removed leading switch leaves no blank in front
}

// A leading hyphen would make the host read as a switch. The length is tested first, since an
// empty host has no first character, and such a host is accepted.
int kvtIsAcceptableHostWord(const KVTString& host) {
  return host.length() == 0 || host[1] != '-' ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Kinds with a window geometry

KVTGeometryPgm::~KVTGeometryPgm() { delete geometry; }

// The geometry may not exist yet. One created later is given the converter when it is made.
void KVTGeometryPgm::setCodeToJobP(Converter* converter) {
  KVTPgm::setCodeToJobP(converter);
  if (geometry) geometry->setCodeToJobP(converter);
}

// The result is the caller's buffer, so it can be passed straight into a call, but it holds good
// only until the same buffer is filled again.
const char* KVTGeometryPgm::fieldName(char (&buffer)[kFieldNameSize], const char* field) const {
  std::snprintf(buffer, sizeof buffer, "%s%s", formPrefix, field);
  return buffer;
}

void KVTGeometryPgm::setGVfromHTML(const KVTElementList& posted) {
  // Geometry words the fields showed only in part, and that came back as shown.
  (void)takeKeptWords(posted, geometryKey());  // none kept: the fields say the geometry
  char name[kFieldNameSize];
  // A typed size or offset the geometry cannot take is refused by its field, not
  // left out; the corner is a choice of the page's list.
  auto typed = [&](const char* field, int (*valid)(const KVTString&)) {
    const KVTString value = postedText(posted, fieldName(name, field));
    // name still holds the field just read, because fieldName filled it on the line above.
    if (value.length() != 0 && !valid(value)) refuse(name);
    return value;
  };
  // Width, height and the two offsets are read in this order, so with several bad values the
  // earliest of them is the field reported.
  geometry->setWindowWidth(typed("WW", &KVTGeometryValue::validateWindowWidth));
  geometry->setWindowHeight(typed("WH", &KVTGeometryValue::validateWindowHeight));
  geometry->setXOffset(typed("XOFF", &KVTGeometryValue::validateXOffset));
  geometry->setYOffset(typed("YOFF", &KVTGeometryValue::validateYOffset));
  geometry->setCorner(postedText(posted, fieldName(name, "CORNER")));
}

// The geometry has to exist before setHTMLfromGV reads it. Its five fields follow the kind's own
// names in the list.
void KVTGeometryPgm::initGeometryPrototype(ApplType kind, std::initializer_list<const char*> names) {
  geometry = new KVTGeometryValue;
  initPrototype(kind, names);
  setHTMLfromGV();
}

void KVTGeometryPgm::setHTMLfromGV() {
  KVT_TRACE_FUNCTION(kvtFunctionId(traceUnit(), kGeometryFunction));
  const struct {
    const char* name;
    const char* tag;
    const KVTString& value;
  } fields[] = {
      {"WW", "W::", geometry->getWindowWidth()}, {"WH", "H::", geometry->getWindowHeight()},
      {"XOFF", "X::", geometry->getXOffset()},   {"YOFF", "Y::", geometry->getYOffset()},
      {"CORNER", "C::", geometry->getCorner()},
  };
  // Each field has its own trace point: WW takes the first, and CORNER the one four higher.
  std::uint8_t point = kTraceGeometry;
  char name[kFieldNameSize];
  for (const auto& f : fields) {
    addVar(fieldName(name, f.name), f.value);
    traceRead(kGeometryFunction, point++, f.tag, f.value);
  }
}

void KVTGeometryPgm::takeStatementGeometry(KVTString& work, const KVTString& geometrySwitch) {
  // Every -geometry goes, the last one with a value counting, so none is left
  // among the parameters to be taken on the next reading instead.
  KVTString value, last, words;
  bool found = false, bare = false;
  unsigned count = 0;
  // getSwitchValue removes the switch on every turn, with or without a value, and so the loop
  // ends.
  while (const unsigned n = work.wordIndexOfPhrase(geometrySwitch)) {
    ++count;
    if (words.length()) words += " ";
    words += work.word(n);
    if (getSwitchValue(work, geometrySwitch, value)) {
      words += " ";
      words += value;
      // value is emptied by a later switch without one, so the last real value is kept apart. For
      // -geometry 80x24 -a -geometry, last stays 80x24, words becomes -geometry 80x24 -geometry,
      // and -a remains in work.
      last = value;
      found = true;
    } else {
      bare = true;
    }
  }
  // A statement may be read into an element that already has a geometry, so the old one is
  // released first.
  delete geometry;
  geometry = found ? new KVTGeometryValue(last, codeToJobP) : new KVTGeometryValue(codeToJobP);
  setHTMLfromGV();
  // What the five fields cannot show as it stands stays as it stood while they are left
  // alone: a second -geometry, one without its value, a value read only in part.
  if (count > 1 || bare || (found && geometry->buildValueString() != last)) {
    keepWords(geometryKey(), geometryFields(), words);
  }
}

// The width field's name stands for all five fields, so reading, posting and writing find the same
// entry.
std::string KVTGeometryPgm::geometryKey() const { return std::string(formPrefix) + "WW"; }

std::vector<std::string> KVTGeometryPgm::geometryFields() const {
  std::vector<std::string> fields;
  for (const char* field : {"WW", "WH", "XOFF", "YOFF", "CORNER"}) fields.push_back(std::string(formPrefix) + field);
  return fields;
}

void KVTGeometryPgm::beginGeometryForm(ApplType kind, const PgmCmdType& type, Converter* converter) {
  // The converter is handed over directly, because codeToJobP is not set until beginForm.
  geometry = new KVTGeometryValue(converter);
  beginForm(kind, type, converter);
}

// A ticked plain box on a RUN, or a label on a menu item, completes the form even if the caller
// passed 0. The fields are filled from the geometry after it has taken the posted values, so they
// show what it holds.
void KVTGeometryPgm::endGeometryForm(const KVTElementList& posted, const char* plainName, const char* labelName,
                                     int complete) {
  if (takePostedPlain(posted, plainName)) complete = 1;
  setGVfromHTML(posted);
  setHTMLfromGV();
  if (takePostedMenuLabel(posted, labelName).length()) complete = 1;
  endForm(complete);
}

void KVTGeometryPgm::appendGeometry(const KVTString& geometrySwitch) {
  // Kept words already contain their switch, so they replace both the switch and the value built
  // from the fields.
  if (const KVTString& kept = keptWordsOf(geometryKey()); kept.length() != 0) {
    appendKeptWords(kept);
    return;
  }
  const KVTString& text = geometry->buildValueString();
  if (text.length()) appendSwitch(geometrySwitch, text);
}
