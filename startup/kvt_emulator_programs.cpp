#include "startup/kvt_emulator_programs.h"

#include "startup/startup_trace.h"

namespace {

// "-title" and its value. The value is the quoted text after the switch (an
// unclosed quote runs to the end) or, unquoted, the one word after it; the
// words before the switch stay where they are. Doubled backslashes are made
// single.
KVTString takeTitle(KVTPgm& pgm, KVTString& work, const KVTString& titleSwitch, const KVTString& quote) {
  unsigned n = work.wordIndexOfPhrase(titleSwitch);
  if (n == 0) return KVTString();
  unsigned start = work.indexOfWord(n);
  unsigned after = start + titleSwitch.length();  // 1-based position after the switch
  unsigned pos = after;
  while (pos <= work.length() && (work[pos] == ' ' || work[pos] == '\t' || work[pos] == '\v' ||
                                  work[pos] == '\f' || work[pos] == '\r' || work[pos] == '\n')) {
    ++pos;
  }
  KVTString title;
  unsigned end;  // last position removed
  if (pos > work.length()) {
    end = work.length();
  } else if (quote.length() && work.indexOf(quote, pos) == pos) {
    unsigned close = work.indexOf(quote, pos + quote.length());
    if (close) {
      title = work.subString(pos + quote.length(), close - pos - quote.length());
      end = close + quote.length() - 1;
    } else {
      title = work.subString(pos + quote.length(), work.length() - pos - quote.length() + 1);
      end = work.length();
    }
  } else {
    title = work.word(n + 1);
    end = work.indexOfWord(n + 1) + work.lengthOfWord(n + 1) - 1;
  }
  work.remove(start, end - start + 1);
  work.strip();
  // The title is written between quotes: it cannot hold one itself.
  if (quote.length()) title.change(quote, "");
  title.strip();
  pgm.removeTwinEscape(title);
  return title;
}

// An enable/disable switch: "ENABLE", "DISABLE" or "DEFAULT". Every
// occurrence is taken out with its value, the last valid value counting; a
// switch followed by another switch has no value and goes alone.
const char* takeEnableSwitch(KVTPgm& pgm, KVTString& work, const KVTString& switchWord,
                             const KVTString& enableWord, const KVTString& disableWord) {
  const char* result = "DEFAULT";
  while (unsigned n = work.wordIndexOfPhrase(switchWord)) {
    KVTString next = work.word(n + 1);
    if (next.length() && next[1] == '-') {
      kvtRemoveSwitchWords(work, n, 1);
      continue;
    }
    KVTString value;
    pgm.getSwitchValue(work, switchWord, value);
    if (value == enableWord) result = "ENABLE";
    if (value == disableWord) result = "DISABLE";
  }
  return result;
}

// The first word of a posted enable/disable field: "ENABLE", "DISABLE" or "DEFAULT".
KVTString postedEnable(const KVTString& word) {
  KVTString w(word);
  w.upperCase();
  return (w == "ENABLE" || w == "DISABLE") ? w : KVTString("DEFAULT");
}

// Parameters of a statement from a file older than "R3M0": "-MRI_PATH" goes
// with its value and the emulator language id after "-LANGID" becomes a locale.
void updateOldParms(KVTPgm& pgm, KVTString& parms, const KVTString& version) {
  if (parms.length() == 0 || version == "R3M0") return;
  KVTString ignored;
  pgm.getSwitchValue(parms, "-MRI_PATH", ignored);
  unsigned n = parms.wordIndexOfPhrase("-LANGID");
  if (n && n < parms.numWords()) {
    unsigned at = parms.indexOfWord(n + 1);
    parms.replace(KVTPgm::convertEmulatorLangId(parms.word(n + 1)), at, at + parms.lengthOfWord(n + 1) - 1);
  }
  parms.strip();  // a removed leading switch leaves no blank in front
}

void appendSwitch(KVTString& out, const KVTString& word, const KVTString& value) {
  out += " ";
  out += word;
  if (value.length()) {
    out += " ";
    out += value;
  }
}

// Parameters as written after the command word of an element without host:
// the next reading takes their first word for the host when nothing stands
// before it, so the blanks after that word are written as one, as that
// reading writes them.
KVTString parmsWithoutHost(const KVTString& parms) {
  if (parms.numWords() < 2 || parms[1] == '-') return parms;
  return parms.word(1) + " " + parms.subString(parms.indexOfWord(2), parms.length() - parms.indexOfWord(2) + 1);
}

int isPortNumber(const KVTString& v) {
  return v.length() && v.isDigits() && v.asUnsigned() >= 1 && v.asUnsigned() <= 65535 ? 1 : 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// 5250 emulator

KVTtl5250::KVTtl5250() : geometry(new KVTGeometryValue) {
  applType = kAppl5250;
  for (const char* name : {"KVT_SUB_5250*HOSTNAME", "KVT_SUB_5250*IMAGE", "KVT_SUB_5250*TITLE",
                           "KVT_SUB_5250*WIDE", "KVT_SUB_5250*MENULABEL", "KVT_SUB_5250*PARMS"}) {
    addVar(name, "");
  }
  setHTMLfromGV();
}

KVTtl5250::KVTtl5250(const KVTString& line, const PgmCmdType& type, const KVTString version,
                     Converter* converter) {
  KVT_TRACE_FUNCTION(kvtFunctionId(kTraceUnitTl5250, 1));
  fileVersion = version;
  initElement(kAppl5250, type, converter);
  valid = 1;
  setUpStrings();
  KVTString work(line);
  work.strip();
  if (!takeMenuLabel(work, "KVT_SUB_5250*MENULABEL")) valid = 0;
  takeCommandWord(work, commandWord, "KVT_SUB_5250*PLAIN");
  KVTString host;
  if (work.numWords() && kvtIsAcceptableHostWord(work.word(1))) host = takeFirstWord(work);
  addVar("KVT_SUB_5250*HOSTNAME", host);
  addVar("KVT_SUB_5250*IMAGE", takeEnableSwitch(*this, work, imageSwitch, enableWord, disableWord));
  addVar("KVT_SUB_5250*WIDE", takeEnableSwitch(*this, work, wideSwitch, enableWord, disableWord));
  addVar("KVT_SUB_5250*TITLE", takeTitle(*this, work, titleSwitch, quote));
  geometry = takeGeometry(work, geometrySwitch);
  setHTMLfromGV();
  work.strip();
  removeTwinEscape(work);
  work.strip();
  updateOldParms(*this, work, fileVersion);
  addVar("KVT_SUB_5250*PARMS", work);
}

KVTtl5250::KVTtl5250(const KVTElementList& vars, const PgmCmdType& type, Converter* converter) {
  KVT_TRACE_FUNCTION(kvtFunctionId(kTraceUnitTl5250, 2));
  geometry = new KVTGeometryValue(converter);
  initElement(kAppl5250, type, converter);
  setUpStrings();
  int complete = 0;
  KVTString host = postedFirstWord(vars, "KVT_SUB_5250*HOSTNAME");
  if (!kvtIsAcceptableHostWord(host)) refuse("KVT_SUB_5250*HOSTNAME");
  if (host.length()) complete = 1;
  addVar("KVT_SUB_5250*HOSTNAME", host);
  addVar("KVT_SUB_5250*IMAGE", postedEnable(postedFirstWord(vars, "KVT_SUB_5250*IMAGE")));
  KVTString title;
  stripDoubleQuotes(postedText(vars, "KVT_SUB_5250*TITLE"), title);
  addVar("KVT_SUB_5250*TITLE", title);
  addVar("KVT_SUB_5250*WIDE", postedEnable(postedFirstWord(vars, "KVT_SUB_5250*WIDE")));
  addVar("KVT_SUB_5250*PARMS", postedText(vars, "KVT_SUB_5250*PARMS"));
  if (pgmCmdType == kCmdRun) {
    int plain = isPosted(vars, "KVT_SUB_5250*PLAIN");
    addVar("KVT_SUB_5250*PLAIN", plain ? "YES" : "NO");
    if (plain) complete = 1;
  }
  setGVfromHTML(vars);
  setHTMLfromGV();
  if (takePostedMenuLabel(vars, "KVT_SUB_5250*MENULABEL").length()) complete = 1;
  setValid(complete);
}

KVTtl5250::~KVTtl5250() { delete geometry; }

void KVTtl5250::setCodeToJobP(Converter* converter) {
  codeToJobP = converter;
  KVTPgm::setUpStrings();
  setUpStrings();
  geometry->setCodeToJobP(converter);
}

void KVTtl5250::setUpStrings() {
  KVTPgm::setUpStrings();
  KVTString prefix("tl");
  imageSwitch = "-image";
  wideSwitch = "-wide";
  titleSwitch = "-title";
  disableWord = "disable";
  enableWord = "enable";
  geometrySwitch = "-geometry";
  for (KVTString* s : {&prefix, &imageSwitch, &wideSwitch, &titleSwitch, &disableWord, &enableWord,
                       &geometrySwitch}) {
    convertLiteral(*s);
  }
  commandWord = prefix + "5250";
}

void KVTtl5250::setGVfromHTML(const KVTElementList& vars) { geometryFromPosted(*geometry, vars, "KVT_SUB_5250*"); }
void KVTtl5250::setHTMLfromGV() { appendGeometryVars(*geometry, "KVT_SUB_5250*"); }

const KVTString& KVTtl5250::buildCommand() {
  command = "";
  if (valid != 1) return command;
  appendStatementStart(command, firstNonEmpty(varValue("KVT_SUB_5250*MENULABEL"), "5250", "5250"));
  command += " ";
  command += commandWord;
  if (varValue("KVT_SUB_5250*HOSTNAME").length()) appendSwitch(command, varValue("KVT_SUB_5250*HOSTNAME"), "");
  KVTString title = varValue("KVT_SUB_5250*TITLE");
  if (title.length()) {
    insertTwinEscape(title);
    appendSwitch(command, titleSwitch, quote + title + quote);
  }
  for (auto [name, sw] : {std::pair{"KVT_SUB_5250*WIDE", &wideSwitch}, std::pair{"KVT_SUB_5250*IMAGE", &imageSwitch}}) {
    if (varValue(name) == "ENABLE") appendSwitch(command, *sw, enableWord);
    if (varValue(name) == "DISABLE") appendSwitch(command, *sw, disableWord);
  }
  const KVTString& g = geometry->buildValueString();
  if (g.length()) appendSwitch(command, geometrySwitch, g);
  KVTString parms = varValue("KVT_SUB_5250*PARMS");
  if (varValue("KVT_SUB_5250*HOSTNAME").length() == 0) parms = parmsWithoutHost(parms);
  if (parms.length()) {
    insertTwinEscape(parms);
    appendSwitch(command, parms, "");
  }
  command += "\r\n";
  return command;
}

// ---------------------------------------------------------------------------
// 3270 emulator

namespace {

struct ScreenSize {
  const char* name;
  unsigned rows;
  unsigned cols;
};
constexpr ScreenSize kScreenSizes[] = {
    {"X24X80", 24, 80}, {"X32X80", 32, 80}, {"X43X80", 43, 80}, {"X27X132", 27, 132}};

const char* screenSizeName(const KVTString& cols, const KVTString& rows) {
  if (!cols.length() || !rows.length() || !cols.isDigits() || !rows.isDigits()) return nullptr;
  for (const ScreenSize& s : kScreenSizes) {
    if (s.cols == cols.asUnsigned() && s.rows == rows.asUnsigned()) return s.name;
  }
  return nullptr;
}

}  // namespace

KVTtl3270::KVTtl3270() : geometry(new KVTGeometryValue) {
  applType = kAppl3270;
  for (const char* name : {"KVT_SUB_3270*HOSTNAME", "KVT_SUB_3270*GRAPHICS", "KVT_SUB_3270*TITLE",
                           "KVT_SUB_3270*SIZE", "KVT_SUB_3270*PORT", "KVT_SUB_3270*MENULABEL",
                           "KVT_SUB_3270*PARMS"}) {
    addVar(name, "");
  }
  setHTMLfromGV();
}

KVTtl3270::KVTtl3270(const KVTString& line, const PgmCmdType& type, const KVTString version,
                     Converter* converter) {
  KVT_TRACE_FUNCTION(kvtFunctionId(kTraceUnitTl3270, 1));
  fileVersion = version;
  initElement(kAppl3270, type, converter);
  valid = 1;
  setUpStrings();
  KVTString work(line);
  work.strip();
  if (!takeMenuLabel(work, "KVT_SUB_3270*MENULABEL")) valid = 0;
  takeCommandWord(work, commandWord, "KVT_SUB_3270*PLAIN");
  KVTString host;
  unsigned words = work.numWords();
  if (fileVersion == "R3M0") {
    if (words && kvtIsAcceptableHostWord(work.word(1))) host = takeFirstWord(work);
  } else if (words && kvtIsAcceptableHostWord(work.word(words))) {
    // Files of the previous release name the host last.
    host = work.word(words);
    work.removeWords(words, 1);
    work.strip();
  }
  addVar("KVT_SUB_3270*HOSTNAME", host);
  const char* graphics = "DEFAULT";
  if (unsigned n = work.wordIndexOfPhrase(graphicsSwitch)) {
    graphics = "ENABLE";
    kvtRemoveSwitchWords(work, n, 1);
  } else if (unsigned m = work.wordIndexOfPhrase(noGraphicsSwitch)) {
    graphics = "DISABLE";
    kvtRemoveSwitchWords(work, m, 1);
  }
  addVar("KVT_SUB_3270*GRAPHICS", graphics);
  // A screen size is taken only when it is one of the four the page offers;
  // any other -cols and -rows stay in the parameters and are written back.
  const char* size = "DEFAULT";
  unsigned colsAt = work.wordIndexOfPhrase(colsSwitch);
  unsigned rowsAt = work.wordIndexOfPhrase(rowsSwitch);
  unsigned count = work.numWords();
  if (colsAt && rowsAt && colsAt < count && rowsAt < count && colsAt + 1 != rowsAt && rowsAt + 1 != colsAt) {
    if (const char* named = screenSizeName(work.word(colsAt + 1), work.word(rowsAt + 1))) {
      size = named;
      kvtRemoveSwitchWords(work, colsAt > rowsAt ? colsAt : rowsAt, 2);
      kvtRemoveSwitchWords(work, colsAt > rowsAt ? rowsAt : colsAt, 2);
    }
  }
  addVar("KVT_SUB_3270*SIZE", size);
  // Every -port goes; the last valid port number counts.
  KVTString port;
  while (work.wordIndexOfPhrase(portSwitch)) {
    KVTString value;
    getSwitchValue(work, portSwitch, value);
    if (isPortNumber(value)) port = value;
  }
  addVar("KVT_SUB_3270*PORT", port);
  addVar("KVT_SUB_3270*TITLE", takeTitle(*this, work, titleSwitch, quote));
  geometry = takeGeometry(work, geometrySwitch);
  setHTMLfromGV();
  work.strip();
  removeTwinEscape(work);
  work.strip();
  updateOldParms(*this, work, fileVersion);
  addVar("KVT_SUB_3270*PARMS", work);
}

KVTtl3270::KVTtl3270(const KVTElementList& vars, const PgmCmdType& type, Converter* converter) {
  KVT_TRACE_FUNCTION(kvtFunctionId(kTraceUnitTl3270, 2));
  geometry = new KVTGeometryValue(converter);
  initElement(kAppl3270, type, converter);
  setUpStrings();
  int complete = 0;
  KVTString host = postedFirstWord(vars, "KVT_SUB_3270*HOSTNAME");
  if (!kvtIsAcceptableHostWord(host)) refuse("KVT_SUB_3270*HOSTNAME");
  if (host.length()) complete = 1;
  addVar("KVT_SUB_3270*HOSTNAME", host);
  addVar("KVT_SUB_3270*GRAPHICS", postedEnable(postedFirstWord(vars, "KVT_SUB_3270*GRAPHICS")));
  KVTString title;
  stripDoubleQuotes(postedText(vars, "KVT_SUB_3270*TITLE"), title);
  addVar("KVT_SUB_3270*TITLE", title);
  KVTString size = postedText(vars, "KVT_SUB_3270*SIZE");
  bool named = false;
  for (const ScreenSize& s : kScreenSizes) named = named || size == s.name;
  addVar("KVT_SUB_3270*SIZE", named ? size : KVTString("DEFAULT"));
  KVTString port = postedText(vars, "KVT_SUB_3270*PORT");
  addVar("KVT_SUB_3270*PORT", isPortNumber(port) ? port : KVTString());
  addVar("KVT_SUB_3270*PARMS", postedText(vars, "KVT_SUB_3270*PARMS"));
  if (pgmCmdType == kCmdRun) {
    int plain = isPosted(vars, "KVT_SUB_3270*PLAIN");
    addVar("KVT_SUB_3270*PLAIN", plain ? "YES" : "NO");
    if (plain) complete = 1;
  }
  setGVfromHTML(vars);
  setHTMLfromGV();
  if (takePostedMenuLabel(vars, "KVT_SUB_3270*MENULABEL").length()) complete = 1;
  setValid(complete);
}

KVTtl3270::~KVTtl3270() { delete geometry; }

void KVTtl3270::setCodeToJobP(Converter* converter) {
  codeToJobP = converter;
  KVTPgm::setUpStrings();
  setUpStrings();
  geometry->setCodeToJobP(converter);
}

void KVTtl3270::setUpStrings() {
  KVTPgm::setUpStrings();
  KVTString prefix("tl");
  graphicsSwitch = "-graphics";
  noGraphicsSwitch = "-nographics";
  colsSwitch = "-cols";
  rowsSwitch = "-rows";
  portSwitch = "-port";
  titleSwitch = "-title";
  geometrySwitch = "-geometry";
  for (KVTString* s : {&prefix, &graphicsSwitch, &noGraphicsSwitch, &colsSwitch, &rowsSwitch,
                       &portSwitch, &titleSwitch, &geometrySwitch}) {
    convertLiteral(*s);
  }
  commandWord = prefix + "3270";
}

void KVTtl3270::setGVfromHTML(const KVTElementList& vars) { geometryFromPosted(*geometry, vars, "KVT_SUB_3270*"); }
void KVTtl3270::setHTMLfromGV() { appendGeometryVars(*geometry, "KVT_SUB_3270*"); }

const KVTString& KVTtl3270::buildCommand() {
  command = "";
  if (valid != 1) return command;
  appendStatementStart(command, firstNonEmpty(varValue("KVT_SUB_3270*MENULABEL"), commandWord, commandWord));
  command += " ";
  command += commandWord;
  if (varValue("KVT_SUB_3270*HOSTNAME").length()) appendSwitch(command, varValue("KVT_SUB_3270*HOSTNAME"), "");
  KVTString title = varValue("KVT_SUB_3270*TITLE");
  if (title.length()) {
    insertTwinEscape(title);
    appendSwitch(command, titleSwitch, quote + title + quote);
  }
  const KVTString& size = varValue("KVT_SUB_3270*SIZE");
  if (size.length() && size != "DEFAULT") {
    unsigned cols = 80, rows = 32;
    for (const ScreenSize& s : kScreenSizes) {
      if (size == s.name) {
        cols = s.cols;
        rows = s.rows;
      }
    }
    appendSwitch(command, colsSwitch, KVTString(cols));
    appendSwitch(command, rowsSwitch, KVTString(rows));
  }
  if (varValue("KVT_SUB_3270*PORT").length()) appendSwitch(command, portSwitch, varValue("KVT_SUB_3270*PORT"));
  if (varValue("KVT_SUB_3270*GRAPHICS") == "ENABLE") appendSwitch(command, graphicsSwitch, "");
  if (varValue("KVT_SUB_3270*GRAPHICS") == "DISABLE") appendSwitch(command, noGraphicsSwitch, "");
  const KVTString& g = geometry->buildValueString();
  if (g.length()) appendSwitch(command, geometrySwitch, g);
  KVTString parms = varValue("KVT_SUB_3270*PARMS");
  if (varValue("KVT_SUB_3270*HOSTNAME").length() == 0) parms = parmsWithoutHost(parms);
  if (parms.length()) {
    insertTwinEscape(parms);
    appendSwitch(command, parms, "");
  }
  command += "\r\n";
  return command;
}

// ---------------------------------------------------------------------------
// VT320 emulator

KVTvt320::KVTvt320() {
  applType = kApplVt320;
  addVar("KVT_SUB_VT320*HOSTNAME", "");
  addVar("KVT_SUB_VT320*MENULABEL", "");
  addVar("KVT_SUB_VT320*PARMS", "");
}

KVTvt320::KVTvt320(const KVTString& line, const PgmCmdType& type, const KVTString& version,
                   Converter* converter) {
  KVT_TRACE_FUNCTION(kvtFunctionId(kTraceUnitVt320, 1));
  fileVersion = version;
  initElement(kApplVt320, type, converter);
  valid = 1;
  setUpStrings();
  KVTString work(line);
  work.strip();
  if (!takeMenuLabel(work, "KVT_SUB_VT320*MENULABEL")) valid = 0;
  takeCommandWord(work, commandWord, "KVT_SUB_VT320*PLAIN");
  KVTString host;
  if (work.wordIndexOfPhrase(hostSwitch)) getSwitchValue(work, hostSwitch, host);
  addVar("KVT_SUB_VT320*HOSTNAME", host);
  work.strip();
  removeTwinEscape(work);
  work.strip();
  addVar("KVT_SUB_VT320*PARMS", work);
}

KVTvt320::KVTvt320(const KVTElementList& vars, const PgmCmdType& type, Converter* converter) {
  KVT_TRACE_FUNCTION(kvtFunctionId(kTraceUnitVt320, 2));
  initElement(kApplVt320, type, converter);
  setUpStrings();
  int complete = 0;
  KVTString host = postedFirstWord(vars, "KVT_SUB_VT320*HOSTNAME");
  if (!kvtIsAcceptableHostWord(host)) refuse("KVT_SUB_VT320*HOSTNAME");
  addVar("KVT_SUB_VT320*HOSTNAME", host);
  KVTString parms = postedText(vars, "KVT_SUB_VT320*PARMS");
  addVar("KVT_SUB_VT320*PARMS", parms);
  if (host.length() || parms.length()) complete = 1;
  if (pgmCmdType == kCmdRun) {
    int plain = isPosted(vars, "KVT_SUB_VT320*PLAIN");
    addVar("KVT_SUB_VT320*PLAIN", plain ? "YES" : "NO");
    if (plain) complete = 1;
  }
  if (takePostedMenuLabel(vars, "KVT_SUB_VT320*MENULABEL").length()) complete = 1;
  setValid(complete);
}

KVTvt320::~KVTvt320() = default;

void KVTvt320::setCodeToJobP(Converter* converter) {
  codeToJobP = converter;
  setUpStrings();
}

void KVTvt320::setUpStrings() {
  KVTPgm::setUpStrings();
  defaultMenuLabel = "vt320";
  commandWord = "tlterm";
  hostSwitch = "-host";
  convertLiteral(defaultMenuLabel);
  convertLiteral(commandWord);
  convertLiteral(hostSwitch);
}

const KVTString& KVTvt320::buildCommand() {
  command = "";
  if (valid != 1) return command;
  appendStatementStart(command, firstNonEmpty(varValue("KVT_SUB_VT320*MENULABEL"), defaultMenuLabel, defaultMenuLabel));
  command += " ";
  command += commandWord;
  if (varValue("KVT_SUB_VT320*HOSTNAME").length()) appendSwitch(command, hostSwitch, varValue("KVT_SUB_VT320*HOSTNAME"));
  KVTString parms = varValue("KVT_SUB_VT320*PARMS");
  if (parms.length()) {
    insertTwinEscape(parms);
    appendSwitch(command, parms, "");
  }
  command += "\r\n";
  return command;
}
