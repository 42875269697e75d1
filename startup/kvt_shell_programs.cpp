#include "startup/kvt_shell_programs.h"

#include "startup/startup_trace.h"

namespace {

constexpr const char* kLpgmProgram = "KVT_SUB_LPGM*PROGRAM";
constexpr const char* kLpgmParms = "KVT_SUB_LPGM*PARMS";
constexpr const char* kLpgmLabel = "KVT_SUB_LPGM*MENULABEL";
constexpr const char* kRshHost = "KVT_SUB_RSH*HOSTNAME";
constexpr const char* kRshProgram = "KVT_SUB_RSH*PROGRAM";
constexpr const char* kRshParms = "KVT_SUB_RSH*PARMS";
constexpr const char* kRshWindow = "KVT_SUB_RSH*WINDOW";
constexpr const char* kRshLabel = "KVT_SUB_RSH*MENULABEL";
constexpr const char* kAvUrl = "KVT_SUB_AV*URL";
constexpr const char* kAvLabel = "KVT_SUB_AV*MENULABEL";
// Trace point of the applet viewer's own field (the shared ones are KVTPgm's).
constexpr std::uint8_t kTraceUrl = 5;

// The value of a form variable of another element.
const KVTString& valueOf(const KVTElementList& vars, const char* name) {
  static const KVTString empty;
  auto* var = dynamic_cast<HTMLVariable*>(vars.elementWithKey(name));
  return var ? var->value : empty;
}

}  // namespace

// ---------------------------------------------------------------------------
// Local program

KVTLPgm::KVTLPgm() {
  initPrototype(kApplLocalPgm, {kLpgmProgram, kLpgmParms, kLpgmLabel});
}

KVTLPgm::KVTLPgm(const KVTString& text, const PgmCmdType& type, const KVTString version,
                 Converter* converter) {
  KVT_TRACE_FUNCTION(kvtFunctionId(kTraceUnitLocalPgm, kStatementFunction));
  KVTString work;
  takeStatementStart(work, text, kApplLocalPgm, type, version, converter, kLpgmLabel, rshWord);
  if (work.numWords() == 0) work = "";
  takeFirstWord(work);  // the host: always written back as "localhost"
  valid = takeProgramAndParms(work, kLpgmProgram, kLpgmParms).length() ? 1 : 0;
  endStatement();
}

KVTLPgm::KVTLPgm(const KVTElementList& posted, const PgmCmdType& type, Converter* converter) {
  KVT_TRACE_FUNCTION(kvtFunctionId(kTraceUnitLocalPgm, kFormFunction));
  beginForm(kApplLocalPgm, type, converter);
  KVTString program = takePostedProgram(posted, kLpgmProgram);
  takePostedParms(posted, kLpgmParms);
  takePostedMenuLabel(posted, kLpgmLabel);
  endForm(program.length() ? 1 : 0);
  refuseIncomplete({kLpgmProgram, kLpgmParms, kLpgmLabel}, {kLpgmProgram});
}

KVTLPgm::KVTLPgm(const KVTProgram* other) {
  KVT_TRACE_FUNCTION(kvtFunctionId(kTraceUnitLocalPgm, 3));
  initElement(kApplLocalPgm, other->getPgmCmdType(), other->getCodeToJobP());
  valid = other->isValid();
  const KVTElementList& vars = other->getHTMLVars();
  if (other->getApplType() == kApplRsh) {
    addVar(kLpgmProgram, valueOf(vars, kRshProgram));
    addVar(kLpgmParms, valueOf(vars, kRshParms));
    if (pgmCmdType != kCmdRun) addVar(kLpgmLabel, valueOf(vars, kRshLabel));
  } else {
    copyVarsOf(*other);
  }
}

KVTLPgm::~KVTLPgm() = default;

void KVTLPgm::setUpStrings() {
  KVTPgm::setUpStrings();
  defaultMenuLabel = "";
  setLiterals({{&rshWord, "rsh"}, {&loopbackName, "localhost"}});
}

const KVTString& KVTLPgm::buildCommand() {
  command = "";
  if (valid != 1) return command;
  appendRemoteShell(varValue(kLpgmLabel), defaultMenuLabel, rshWord, loopbackName, varValue(kLpgmProgram),
                    varValue(kLpgmParms));
  return command;
}

int KVTLPgm::isLoopbackHost(const KVTString& host, const KVTString& loopbackName) {
  if (host == loopbackName) return 1;
  static const unsigned kAddress[] = {127, 0, 0, 1};
  KVTString copy(host);
  for (unsigned number : kAddress) {
    unsigned dot = copy.indexOf('.');
    KVTString field = dot ? copy.subString(1, dot - 1) : copy;
    if (field.length() == 0) return 0;
    field.strip();
    if (field.length() == 0 || !field.isDigits() || field.asUnsigned() != number) return 0;
    copy = dot ? copy.subString(dot + 1) : KVTString();
  }
  // The address is the whole host: "127.0.0.1.example.com" names another host.
  return copy.length() == 0 && host[host.length()] != '.' ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Remote shell

KVTRSH::KVTRSH() {
  initPrototype(kApplRsh, {kRshHost, kRshProgram, kRshParms, kRshWindow, kRshLabel});
}

KVTRSH::KVTRSH(const KVTString& text, const PgmCmdType& type, const KVTString version,
               Converter* converter) {
  KVT_TRACE_FUNCTION(kvtFunctionId(kTraceUnitRsh, kStatementFunction));
  fileVersion = version;
  initElement(kApplRsh, type, converter);
  KVTString work(text);
  work.strip();
  // The startup file hands over an xhost statement (also one with "loadb"
  // before its program word) as a line of its own before the rsh statement.
  HTMLVariable* window = addVar(kRshWindow, "NO");
  unsigned lineEnd = work.indexOf("\r\n");
  if (lineEnd) {
    window->value = "YES";
    work.remove(1, lineEnd + 1);
    work.strip();
  }
  // A statement whose second word is "xhost" is no rsh statement, whether or not an
  // xhost line came before it: read as one after an xhost line alone, a line kept
  // as read (its xhost line kept in front of it) would become a program on the
  // next reading.
  if (work.word(2) == xhostWord) {
    window->value = "YES";
    work = "";  // an xhost statement without its rsh statement
  }
  takeMenuLabel(work, kRshLabel);
  if (!removeThroughWord(work, rshWord)) work = "";
  KVTString host = takeFirstWord(work);
  if (!kvtIsAcceptableHostWord(host)) {
    host = "";  // a switch where the host belongs: not a statement this kind can write
    work = "";
  }
  addVar(kRshHost, host);
  KVTString program = takeProgramAndParms(work, kRshProgram, kRshParms);
  valid = host.length() && program.length() ? 1 : 0;
  endStatement();
}

KVTRSH::KVTRSH(const KVTElementList& posted, const PgmCmdType& type, Converter* converter) {
  KVT_TRACE_FUNCTION(kvtFunctionId(kTraceUnitRsh, kFormFunction));
  beginForm(kApplRsh, type, converter);
  KVTString host = takePostedHost(posted, kRshHost);
  KVTString program = takePostedProgram(posted, kRshProgram);
  takePostedParms(posted, kRshParms);
  addVar(kRshWindow, isPosted(posted, kRshWindow) ? "YES" : "NO");
  takePostedMenuLabel(posted, kRshLabel);
  endForm(host.length() && program.length() ? 1 : 0);
  refuseIncomplete({kRshHost, kRshProgram, kRshParms, kRshLabel}, {kRshHost, kRshProgram});
}

KVTRSH::~KVTRSH() = default;

void KVTRSH::setUpStrings() {
  KVTPgm::setUpStrings();
  setLiterals({{&defaultMenuLabel, "Remote Shell"}, {&rshWord, "rsh"}, {&xhostWord, "xhost"}});
}

const KVTString& KVTRSH::buildCommand() {
  command = "";
  if (valid != 1) return command;
  const KVTString& host = varValue(kRshHost);
  if (varValue(kRshWindow) == "YES") {
    command += "RUN ";
    command += xhostWord;
    command += " ";
    command += host;
    command += "\r\n";
  }
  appendRemoteShell(varValue(kRshLabel), defaultMenuLabel, rshWord, host, varValue(kRshProgram),
                    varValue(kRshParms));
  return command;
}

// ---------------------------------------------------------------------------
// Applet viewer

KVTAV::KVTAV() {
  initPrototype(kApplAppletViewer, {kAvUrl, kAvLabel});
}

KVTAV::KVTAV(const KVTString& text, const PgmCmdType& type, const KVTString version,
             Converter* converter) {
  KVT_TRACE_FUNCTION(kvtFunctionId(kTraceUnitAppletViewer, kStatementFunction));
  KVTString work;
  takeStatementStart(work, text, kApplAppletViewer, type, version, converter, kAvLabel, programWord);
  if (work.length()) valid = 1;
  work.strip();
  addStatementAddress(kAvUrl, work.numWords() ? work.word(1) : KVTString());
  // The words after the address, which no field shows, stay after it as they stood
  // while the address is left alone.
  if (work.numWords() > 1) {
    KVTString after = work.subString(work.indexOfWord(2));
    after.strip();
    keepWords(kAvUrl, {kAvUrl}, after);
  }
  endStatement();
}

KVTAV::KVTAV(const KVTElementList& posted, const PgmCmdType& type, Converter* converter) {
  KVT_TRACE_FUNCTION(kvtFunctionId(kTraceUnitAppletViewer, kFormFunction));
  beginForm(kApplAppletViewer, type, converter);
  // The address is one word, and one that reads as a switch is refused.
  const KVTString url = takePostedAddress(posted, kTraceUrl, "U::", kAvUrl);
  (void)takeKeptWords(posted, kAvUrl);  // none kept: the address stands alone
  takePostedMenuLabel(posted, kAvLabel);
  endForm(url.length() ? 1 : 0);
  refuseIncomplete({kAvUrl, kAvLabel}, {kAvUrl});
}

KVTAV::~KVTAV() = default;

void KVTAV::setUpStrings() {
  KVTPgm::setUpStrings();
  setLiterals({{&programWord, "appletviewer"}});
}

const KVTString& KVTAV::buildCommand() {
  if (!beginCommand(varValue(kAvLabel), programWord)) return command;
  appendSwitch(programWord);
  appendSwitch(varValue(kAvUrl));
  appendKeptWords(keptWordsOf(kAvUrl));
  return endCommand();
}
