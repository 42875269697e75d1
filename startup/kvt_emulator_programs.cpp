#include "startup/kvt_emulator_programs.h"

#include "startup/startup_trace.h"

namespace {

// Trace points of the kinds' own fields (the shared ones are KVTPgm's).
constexpr std::uint8_t kTraceImage = 3;
constexpr std::uint8_t kTraceWide = 5;
constexpr std::uint8_t kTraceGraphics = 3;
constexpr std::uint8_t kTraceSize = 5;
constexpr std::uint8_t kTracePort = 9;

constexpr const char* kPortField = "KVT_SUB_3270*PORT";
constexpr const char* kVt320Host = "KVT_SUB_VT320*HOSTNAME";

// An enable/disable switch: every occurrence is taken out with its value; a switch
// followed by another switch, or by nothing, has no value and goes alone. One
// occurrence with a value gives "ENABLE" or "DISABLE" for the page's words, or the
// value as it stands (with stored set); none gives "DEFAULT". What the list cannot
// show as one value (the switch without one, or given more than once) is kept as the
// words stood, in their order (stored set, the text starting with the switch): the
// list shows those words, a save that leaves the list alone writes them back, and a
// choice replaces them all, so the statement never holds the switch twice.
KVTString takeEnableSwitch(KVTPgm& pgm, KVTString& work, const KVTString& switchWord,
                           const KVTString& enableWord, const KVTString& disableWord, bool& stored) {
  KVTString words, value;
  unsigned count = 0;
  bool valueless = false;
  while (unsigned n = work.wordIndexOfPhrase(switchWord)) {
    ++count;
    if (words.length()) words += " ";
    words += work.word(n);
    KVTString next = work.word(n + 1);
    if (next.length() == 0 || next[1] == '-') {
      valueless = true;
      kvtRemoveSwitchWords(work, n, 1);
      continue;
    }
    pgm.getSwitchValue(work, switchWord, value);
    words += " ";
    words += value;
  }
  stored = false;
  if (count == 0) return KVTString("DEFAULT");
  stored = true;
  if (count > 1 || valueless) return words;
  if (value == enableWord || value == disableWord) stored = false;
  if (value == enableWord) return KVTString("ENABLE");
  if (value == disableWord) return KVTString("DISABLE");
  return value;
}

// The first word of a posted enable/disable field: "ENABLE", "DISABLE" or "DEFAULT".
KVTString postedEnable(const KVTString& word) {
  KVTString w(word);
  w.upperCase();
  return (w == "ENABLE" || w == "DISABLE") ? w : KVTString("DEFAULT");
}

// A posted choice of the page's On / Off / Default lists: one of those words in any
// case, or nothing. Anything else was not offered, and taking it for Default would
// drop what the administrator sent without a word.
bool isEnableChoice(const KVTString& word) {
  KVTString w(word);
  w.upperCase();
  return w.length() == 0 || w == "ENABLE" || w == "DISABLE" || w == "DEFAULT";
}

int isPortNumber(const KVTString& v) {
  return v.length() && v.isDigits() && v.asUnsigned() >= 1 && v.asUnsigned() <= 65535 ? 1 : 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// 5250 emulator

KVTtl5250::KVTtl5250() : KVTGeometryPgm("KVT_SUB_5250*") {
  initGeometryPrototype(kAppl5250, {"KVT_SUB_5250*HOSTNAME", "KVT_SUB_5250*IMAGE", "KVT_SUB_5250*TITLE",
                                    "KVT_SUB_5250*WIDE", "KVT_SUB_5250*MENULABEL", "KVT_SUB_5250*PARMS"});
}

KVTtl5250::KVTtl5250(const KVTString& line, const PgmCmdType& type, const KVTString version,
                     Converter* converter)
    : KVTGeometryPgm("KVT_SUB_5250*") {
  KVT_TRACE_FUNCTION(kvtFunctionId(kTraceUnitTl5250, kStatementFunction));
  KVTString work = beginStatement(line, kAppl5250, type, version, converter, "KVT_SUB_5250*MENULABEL",
                                  commandWord, "KVT_SUB_5250*PLAIN");
  KVTString host;
  if (work.numWords() && kvtIsAcceptableHostWord(work.word(1))) host = takeFirstWord(work);
  addVar("KVT_SUB_5250*HOSTNAME", host);
  KVTString title = takeStatementTitle(work, titleSwitch);
  for (auto [name, sw] : {std::pair{"KVT_SUB_5250*IMAGE", &imageSwitch}, std::pair{"KVT_SUB_5250*WIDE", &wideSwitch}}) {
    bool stored = false;
    const KVTString value = takeEnableSwitch(*this, work, *sw, enableWord, disableWord, stored);
    if (stored) keepStoredChoice(name, value);
    else addVar(name, value);
  }
  addVar("KVT_SUB_5250*TITLE", title);
  takeStatementGeometry(work, geometrySwitch);
  // An older release's switches are converted in what is left for the parameters,
  // after this kind's own switches have taken their values.
  updateOldParms(work);
  takeStatementParms(work, "KVT_SUB_5250*PARMS");
  showWrittenLabel("KVT_SUB_5250*MENULABEL", "5250");
  endStatement();
}

KVTtl5250::KVTtl5250(const KVTElementList& vars, const PgmCmdType& type, Converter* converter)
    : KVTGeometryPgm("KVT_SUB_5250*") {
  KVT_TRACE_FUNCTION(kvtFunctionId(kTraceUnitTl5250, kFormFunction));
  beginGeometryForm(kAppl5250, type, converter);
  int complete = takePostedHost(vars, "KVT_SUB_5250*HOSTNAME").length() ? 1 : 0;
  takePostedEnable(vars, kTraceImage, "I::", "KVT_SUB_5250*IMAGE");
  takePostedTitle(vars, "KVT_SUB_5250*TITLE");
  takePostedEnable(vars, kTraceWide, "W::", "KVT_SUB_5250*WIDE");
  takePostedParms(vars, "KVT_SUB_5250*PARMS");
  endGeometryForm(vars, "KVT_SUB_5250*PLAIN", "KVT_SUB_5250*MENULABEL", complete);
}

KVTtl5250::~KVTtl5250() = default;

void KVTtl5250::takePostedEnable(const KVTElementList& posted, std::uint8_t point, const char* tag,
                                 const char* name) {
  if (takeKeptChoice(posted, point, tag, name)) return;
  const KVTString word = postedFirstWord(posted, name);
  if (!isEnableChoice(word)) refuse(name);
  addPostedVar(point, tag, name, postedEnable(word));
}

void KVTtl5250::setUpStrings() {
  KVTPgm::setUpStrings();
  KVTString prefix;
  setLiterals({{&prefix, "tl"}, {&imageSwitch, "-image"}, {&wideSwitch, "-wide"}, {&titleSwitch, "-title"},
               {&disableWord, "disable"}, {&enableWord, "enable"}, {&geometrySwitch, "-geometry"}});
  commandWord = prefix + "5250";
}

const KVTString& KVTtl5250::buildCommand() {
  if (!beginCommand(varValue("KVT_SUB_5250*MENULABEL"), "5250")) return command;
  appendSwitch(commandWord);
  const KVTString& host = varValue("KVT_SUB_5250*HOSTNAME");
  if (host.length()) appendSwitch(host);
  appendTitle(titleSwitch, varValue("KVT_SUB_5250*TITLE"));
  static constexpr std::pair<const char*, KVTString KVTtl5250::*> kLists[] = {
      {"KVT_SUB_5250*WIDE", &KVTtl5250::wideSwitch}, {"KVT_SUB_5250*IMAGE", &KVTtl5250::imageSwitch}};
  // Kept words (they start with the switch) stand alone, and go last when they end in
  // the switch without a value.
  auto keptLast = [this](const char* name) { return holdsStoredChoice(name) && kvtEndsInBareSwitch(varValue(name)); };
  for (const auto& [name, sw] : kLists) {
    if (keptLast(name)) continue;
    if (holdsStoredChoice(name) && varValue(name)[1] == '-') appendSwitch(varValue(name));
    else if (holdsStoredChoice(name)) appendSwitch(this->*sw, varValue(name));
    else if (varValue(name) == "ENABLE") appendSwitch(this->*sw, enableWord);
    else if (varValue(name) == "DISABLE") appendSwitch(this->*sw, disableWord);
  }
  appendGeometry(geometrySwitch);
  appendParms(varValue("KVT_SUB_5250*PARMS"), host.length() != 0);
  for (const auto& [name, sw] : kLists) {
    if (keptLast(name)) appendSwitch(varValue(name));
  }
  return endCommand();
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

KVTtl3270::KVTtl3270() : KVTGeometryPgm("KVT_SUB_3270*") {
  initGeometryPrototype(kAppl3270, {"KVT_SUB_3270*HOSTNAME", "KVT_SUB_3270*GRAPHICS", "KVT_SUB_3270*TITLE",
                                    "KVT_SUB_3270*SIZE", "KVT_SUB_3270*PORT", "KVT_SUB_3270*MENULABEL",
                                    "KVT_SUB_3270*PARMS"});
}

KVTtl3270::KVTtl3270(const KVTString& line, const PgmCmdType& type, const KVTString version,
                     Converter* converter)
    : KVTGeometryPgm("KVT_SUB_3270*") {
  KVT_TRACE_FUNCTION(kvtFunctionId(kTraceUnitTl3270, kStatementFunction));
  KVTString work = beginStatement(line, kAppl3270, type, version, converter, "KVT_SUB_3270*MENULABEL",
                                  commandWord, "KVT_SUB_3270*PLAIN");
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
  KVTString title = takeStatementTitle(work, titleSwitch);
  // Unlike the 5250's, an older release's switches are converted before this kind's
  // own are taken: a converted language id may stand where "-cols" stood, and the
  // screen size must be found among the same words when the statement written is
  // read again.
  updateOldParms(work);
  // Every -graphics and -nographics goes. One of them, however often, is the list's
  // choice; both are kept as they stood, in their order, for the list to show.
  KVTString graphicsWords;
  bool on = false, off = false;
  for (;;) {
    const unsigned g = work.wordIndexOfPhrase(graphicsSwitch);
    const unsigned n = work.wordIndexOfPhrase(noGraphicsSwitch);
    if (g == 0 && n == 0) break;
    const unsigned at = g != 0 && (n == 0 || g < n) ? g : n;
    (at == g ? on : off) = true;
    if (graphicsWords.length()) graphicsWords += " ";
    graphicsWords += work.word(at);
    kvtRemoveSwitchWords(work, at, 1);
  }
  if (on && off) keepStoredChoice("KVT_SUB_3270*GRAPHICS", graphicsWords);
  else addVar("KVT_SUB_3270*GRAPHICS", on ? "ENABLE" : off ? "DISABLE" : "DEFAULT");

  // Every -port and every -geometry goes with the word after it before the screen
  // size is looked for: that word may be a -cols or -rows, and the size must be
  // found among the same words when the statement written is read again. The field
  // shows the last value given; one port number given once is the field's value, and
  // any other set of -port words (a value that is no port, a second -port, a last one
  // without a value) stays as it stood while the field is left alone.
  KVTString port, portWords;
  unsigned ports = 0;
  bool portBare = false;
  while (const unsigned n = work.wordIndexOfPhrase(portSwitch)) {
    ++ports;
    if (portWords.length()) portWords += " ";
    portWords += work.word(n);
    KVTString value;
    if (getSwitchValue(work, portSwitch, value)) {
      portWords += " ";
      portWords += value;
      port = value;
    } else {
      portBare = true;
    }
  }
  if (ports > 1 || portBare || (ports == 1 && !isPortNumber(port))) {
    keepWords(kPortField, {kPortField}, portWords);
  }
  takeStatementGeometry(work, geometrySwitch);
  // Every -cols and -rows goes with its value. One of each, naming one of the four
  // sizes the page offers, is the list's choice; any other set is kept as it stood,
  // in its order, for the list to show, and written back so: a choice replaces it,
  // so the statement never holds a switch twice.
  KVTString sizeWords, cols, rows;
  unsigned colsCount = 0, rowsCount = 0;
  for (;;) {
    const unsigned c = work.wordIndexOfPhrase(colsSwitch);
    const unsigned r = work.wordIndexOfPhrase(rowsSwitch);
    if (c == 0 && r == 0) break;
    const unsigned at = c != 0 && (r == 0 || c < r) ? c : r;
    const KVTString next = work.word(at + 1);
    const bool valued = next.length() != 0 && next[1] != '-';
    if (sizeWords.length()) sizeWords += " ";
    sizeWords += work.word(at);
    if (valued) sizeWords += KVTString(" ") + next;
    if (at == c) {
      ++colsCount;
      cols = valued ? next : KVTString();
    } else {
      ++rowsCount;
      rows = valued ? next : KVTString();
    }
    kvtRemoveSwitchWords(work, at, valued ? 2 : 1);
  }
  const char* named = colsCount == 1 && rowsCount == 1 ? screenSizeName(cols, rows) : nullptr;
  if (sizeWords.length() != 0 && named == nullptr) keepStoredChoice("KVT_SUB_3270*SIZE", sizeWords);
  else addVar("KVT_SUB_3270*SIZE", named != nullptr ? named : "DEFAULT");
  addVar("KVT_SUB_3270*PORT", port);
  addVar("KVT_SUB_3270*TITLE", title);
  takeStatementParms(work, "KVT_SUB_3270*PARMS");
  showWrittenLabel("KVT_SUB_3270*MENULABEL", commandWord);
  endStatement();
}

KVTtl3270::KVTtl3270(const KVTElementList& vars, const PgmCmdType& type, Converter* converter)
    : KVTGeometryPgm("KVT_SUB_3270*") {
  KVT_TRACE_FUNCTION(kvtFunctionId(kTraceUnitTl3270, kFormFunction));
  beginGeometryForm(kAppl3270, type, converter);
  int complete = takePostedHost(vars, "KVT_SUB_3270*HOSTNAME").length() ? 1 : 0;
  if (!takeKeptChoice(vars, kTraceGraphics, "G::", "KVT_SUB_3270*GRAPHICS")) {
    const KVTString graphics = postedFirstWord(vars, "KVT_SUB_3270*GRAPHICS");
    if (!isEnableChoice(graphics)) refuse("KVT_SUB_3270*GRAPHICS");
    addPostedVar(kTraceGraphics, "G::", "KVT_SUB_3270*GRAPHICS", postedEnable(graphics));
  }
  takePostedTitle(vars, "KVT_SUB_3270*TITLE");
  if (!takeKeptChoice(vars, kTraceSize, "S::", "KVT_SUB_3270*SIZE")) {
    KVTString size = postedText(vars, "KVT_SUB_3270*SIZE");
    bool named = false;
    for (const ScreenSize& s : kScreenSizes) named = named || size == s.name;
    // Only the sizes the page lists can be written; another one is refused, not
    // quietly made the default.
    if (!named && size.length() != 0 && size != "DEFAULT") refuse("KVT_SUB_3270*SIZE");
    addPostedVar(kTraceSize, "S::", "KVT_SUB_3270*SIZE", named ? size : KVTString("DEFAULT"));
  }
  KVTString port = postedText(vars, kPortField);
  // Port words the field showed as the last value they give, and that came back so,
  // stay as they stood.
  if (!takeKeptWords(vars, kPortField) && port.length() != 0 && !isPortNumber(port)) {
    refuse("KVT_SUB_3270*PORT");
    port = "";
  }
  if (port.length()) traceRead(kFormFunction, kTracePort, "O::", port);
  addVar("KVT_SUB_3270*PORT", port);
  takePostedParms(vars, "KVT_SUB_3270*PARMS");
  endGeometryForm(vars, "KVT_SUB_3270*PLAIN", "KVT_SUB_3270*MENULABEL", complete);
}

KVTtl3270::~KVTtl3270() = default;

void KVTtl3270::setUpStrings() {
  KVTPgm::setUpStrings();
  KVTString prefix;
  setLiterals({{&prefix, "tl"}, {&graphicsSwitch, "-graphics"}, {&noGraphicsSwitch, "-nographics"},
               {&colsSwitch, "-cols"}, {&rowsSwitch, "-rows"}, {&portSwitch, "-port"}, {&titleSwitch, "-title"},
               {&geometrySwitch, "-geometry"}});
  commandWord = prefix + "3270";
}

const KVTString& KVTtl3270::buildCommand() {
  if (!beginCommand(varValue("KVT_SUB_3270*MENULABEL"), commandWord)) return command;
  appendSwitch(commandWord);
  const KVTString& host = varValue("KVT_SUB_3270*HOSTNAME");
  if (host.length()) appendSwitch(host);
  appendTitle(titleSwitch, varValue("KVT_SUB_3270*TITLE"));
  const KVTString& size = varValue("KVT_SUB_3270*SIZE");
  // Kept size words that end in a -cols or -rows without a value go last, after the
  // parameters, whose first word that switch would take for its value.
  const bool keptSize = holdsStoredChoice("KVT_SUB_3270*SIZE");
  const bool keptLast = keptSize && kvtEndsInBareSwitch(size);
  if (keptSize && !keptLast) {
    appendSwitch(size);
  } else if (!keptSize && size.length() && size != "DEFAULT") {
    unsigned cols = 80, rows = 32;
    for (const ScreenSize& s : kScreenSizes) {
      if (size == s.name) {
        cols = s.cols;
        rows = s.rows;
      }
    }
    appendSwitch(colsSwitch, KVTString(cols));
    appendSwitch(rowsSwitch, KVTString(rows));
  }
  if (const KVTString& kept = keptWordsOf(kPortField); kept.length() != 0) appendKeptWords(kept);
  else if (varValue(kPortField).length()) appendSwitch(portSwitch, varValue(kPortField));
  const KVTString& graphics = varValue("KVT_SUB_3270*GRAPHICS");
  if (holdsStoredChoice("KVT_SUB_3270*GRAPHICS")) appendSwitch(graphics);
  else if (graphics == "ENABLE") appendSwitch(graphicsSwitch);
  else if (graphics == "DISABLE") appendSwitch(noGraphicsSwitch);
  appendGeometry(geometrySwitch);
  appendParms(varValue("KVT_SUB_3270*PARMS"), host.length() != 0);
  if (keptLast) appendSwitch(size);
  return endCommand();
}

// ---------------------------------------------------------------------------
// VT320 emulator

KVTvt320::KVTvt320() {
  initPrototype(kApplVt320, {"KVT_SUB_VT320*HOSTNAME", "KVT_SUB_VT320*MENULABEL", "KVT_SUB_VT320*PARMS"});
}

KVTvt320::KVTvt320(const KVTString& line, const PgmCmdType& type, const KVTString& version,
                   Converter* converter) {
  KVT_TRACE_FUNCTION(kvtFunctionId(kTraceUnitVt320, kStatementFunction));
  KVTString work = beginStatement(line, kApplVt320, type, version, converter, "KVT_SUB_VT320*MENULABEL",
                                  commandWord, "KVT_SUB_VT320*PLAIN");
  KVTString host;
  if (work.wordIndexOfPhrase(hostSwitch)) getSwitchValue(work, hostSwitch, host);
  // A switch where the host belongs is shown as it stands, and kept so while the field
  // is left alone: typed, the field would refuse it.
  if (!kvtIsAcceptableHostWord(host)) keepWords(kVt320Host, {kVt320Host}, hostSwitch + " " + host);
  addVar(kVt320Host, host);
  takeStatementParms(work, "KVT_SUB_VT320*PARMS");
  showWrittenLabel("KVT_SUB_VT320*MENULABEL", defaultMenuLabel);
  endStatement();
}

KVTvt320::KVTvt320(const KVTElementList& vars, const PgmCmdType& type, Converter* converter) {
  KVT_TRACE_FUNCTION(kvtFunctionId(kTraceUnitVt320, kFormFunction));
  beginForm(kApplVt320, type, converter);
  int complete = 0;
  if (takeKeptWords(vars, kVt320Host)) {
    addVar(kVt320Host, postedFirstWord(vars, kVt320Host));
    complete = 1;
  } else if (takePostedHost(vars, kVt320Host).length()) {
    complete = 1;
  }
  if (takePostedParms(vars, "KVT_SUB_VT320*PARMS").length()) complete = 1;
  if (takePostedPlain(vars, "KVT_SUB_VT320*PLAIN")) complete = 1;
  if (takePostedMenuLabel(vars, "KVT_SUB_VT320*MENULABEL").length()) complete = 1;
  endForm(complete);
}

KVTvt320::~KVTvt320() = default;

void KVTvt320::setUpStrings() {
  KVTPgm::setUpStrings();
  setLiterals({{&defaultMenuLabel, "vt320"}, {&commandWord, "tlterm"}, {&hostSwitch, "-host"}});
}

const KVTString& KVTvt320::buildCommand() {
  if (!beginCommand(varValue("KVT_SUB_VT320*MENULABEL"), defaultMenuLabel)) return command;
  appendSwitch(commandWord);
  if (const KVTString& kept = keptWordsOf(kVt320Host); kept.length() != 0) appendSwitch(kept);
  else if (varValue(kVt320Host).length()) appendSwitch(hostSwitch, varValue(kVt320Host));
  KVTString parms = varValue("KVT_SUB_VT320*PARMS");
  if (parms.length()) {
    insertTwinEscape(parms);
    appendSwitch(parms);
  }
  return endCommand();
}
