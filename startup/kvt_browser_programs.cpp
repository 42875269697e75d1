#include "startup/kvt_browser_programs.h"

#include "startup/startup_trace.h"

namespace {

constexpr const char* kTlUrl = "KVT_SUB_TL*URL";
constexpr const char* kTlInstall = "KVT_SUB_TL*INSTALL";
constexpr const char* kTlIcon = "KVT_SUB_TL*ICON";
constexpr const char* kTlPlain = "KVT_SUB_TL*PLAIN";
constexpr const char* kTlLabel = "KVT_SUB_TL*MENULABEL";
constexpr const char* kTlPrefix = "KVT_SUB_TL*";
constexpr const char* kMosaicPrefix = "KVT_SUB_MOSAIC*";
// The form variable the older form's words no field shows belong to.
constexpr const char* kMosaicWords = "KVT_SUB_MOSAIC*URL";

// Trace points of the older form's own fields (the shared ones are KVTPgm's).
constexpr std::uint8_t kTraceUrl = 3;
constexpr std::uint8_t kTracePrivate = 5;

}  // namespace

// ---------------------------------------------------------------------------
// Browser of the current form

KVTWebBrowser::KVTWebBrowser() : KVTGeometryPgm(kTlPrefix) {
  initGeometryPrototype(kApplWebBrowser, {kTlUrl, kTlInstall, kTlIcon, kTlLabel});
}

KVTWebBrowser::KVTWebBrowser(const KVTString& line, const PgmCmdType& type, const KVTString version,
                             const int webnavForm, Converter* converter)
    : KVTGeometryPgm(kTlPrefix) {
  KVT_TRACE_FUNCTION(kvtFunctionId(kTraceUnitWebBrowser, kStatementFunction));
  KVTString work;
  valid = takeStatementStart(work, line, kApplWebBrowser, type, version, converter, kTlLabel,
                             webnavForm ? webnavWord : tlbWord);
  if (webnavForm) {
    parseWebnavCommand(work);
  } else {
    parseMosaicCommand(work);
  }
  showWrittenLabel(kTlLabel, webnavWord);
  endStatement();
}

KVTWebBrowser::KVTWebBrowser(const KVTElementList& posted, const PgmCmdType& type, Converter* converter)
    : KVTGeometryPgm(kTlPrefix) {
  KVT_TRACE_FUNCTION(kvtFunctionId(kTraceUnitWebBrowser, kFormFunction));
  beginGeometryForm(kApplWebBrowser, type, converter);
  // Written last, an address that starts as a switch (the window size's among them) would
  // be read back as the switch, not as the address: the posted one is refused.
  const KVTString url = takePostedAddress(posted, kTraceUrl, "U::", kTlUrl);
  (void)takeKeptWords(posted, kTlUrl);  // none kept: the address stands alone
  int complete = url.length() ? 1 : 0;
  for (const char* box : {kTlInstall, kTlIcon, kTlPlain}) {
    if (box == kTlPlain && pgmCmdType != kCmdRun) continue;
    int ticked = isPosted(posted, box);
    addVar(box, ticked ? "YES" : "NO");
    if (ticked) complete = 1;
  }
  setGVfromHTML(posted);
  // A browser stored with only its window size shows as a row with only that; it
  // must save back, not vanish. A blank row's geometry builds to nothing.
  if (geometry->buildValueString().length() || keptWordsOf(geometryKey()).length()) complete = 1;
  setHTMLfromGV();
  if (takePostedMenuLabel(posted, kTlLabel).length()) complete = 1;
  endForm(complete);
}

KVTWebBrowser::~KVTWebBrowser() = default;

int KVTWebBrowser::takeFlag(KVTString& rest, const KVTString& flag) {
  unsigned n = rest.wordIndexOfPhrase(flag);
  if (n == 0) return 0;
  kvtRemoveSwitchWords(rest, n, 1);
  rest.strip();
  return 1;
}

void KVTWebBrowser::parseWebnavCommand(KVTString& rest) {
  rest.strip();
  if (pgmCmdType == kCmdRun) addVar(kTlPlain, rest.length() ? "NO" : "YES");
  addVar(kTlInstall, takeFlag(rest, installSwitch) ? "YES" : "NO");
  addVar(kTlIcon, takeFlag(rest, iconicSwitch) ? "YES" : "NO");
  takeStatementGeometry(rest, geometrySwitch);
  rest.strip();
  KVTString url = rest.numWords() ? rest.word(1) : KVTString();
  if (url == geometrySwitch) url = "";  // written last, it would read back as the switch
  addStatementAddress(kTlUrl, url);
  // The words after the address, which no field shows, stay after it as they stood
  // while the address is left alone.
  if (url.length() != 0 && rest.numWords() > 1) {
    KVTString after = rest.subString(rest.indexOfWord(2));
    after.strip();
    keepWords(kTlUrl, {kTlUrl}, after);
  }
}

void KVTWebBrowser::parseMosaicCommand(KVTString& rest) {
  rest.strip();
  if (pgmCmdType == kCmdRun) addVar(kTlPlain, rest.length() ? "NO" : "YES");
  // The statement is written back in the current form, whose reader takes its switches
  // wherever they stand: a loose one among the words kept is taken now, as it would be
  // when the written statement is read again.
  const int isPrivate = takeFlag(rest, privateSwitch);
  const int install = takeFlag(rest, installSwitch);
  addVar(kTlInstall, isPrivate || install ? "YES" : "NO");
  addVar(kTlIcon, takeFlag(rest, iconicSwitch) ? "YES" : "NO");
  KVTString url;
  getSwitchValue(rest, urlSwitch, url);
  if (url == geometrySwitch) url = "";  // written last, it would read back as the switch
  addStatementAddress(kTlUrl, url);
  takeStatementGeometry(rest, geometrySwitch);
  // The words no field shows follow the address as they stood, while it is left alone.
  rest.strip();
  if (url.length() != 0) keepWords(kTlUrl, {kTlUrl}, rest);
}

void KVTWebBrowser::setUpStrings() {
  KVTPgm::setUpStrings();
  setLiterals({{&webnavWord, "webnav"}, {&installSwitch, "-install"}, {&geometrySwitch, "-geometry"},
               {&loadbWord, "loadb"}, {&iconicSwitch, "-iconic"}, {&tlbWord, "tlb"}, {&privateSwitch, "-private"},
               {&urlSwitch, "-url"}});
}

const KVTString& KVTWebBrowser::buildCommand() {
  if (!beginCommand(varValue(kTlLabel), webnavWord)) return command;
  appendSwitch(loadbWord);
  appendSwitch(webnavWord);
  appendGeometry(geometrySwitch);
  if (varValue(kTlInstall) == "YES") appendSwitch(installSwitch);
  if (varValue(kTlIcon) == "YES") appendSwitch(iconicSwitch);
  if (varValue(kTlUrl).length()) {
    appendSwitch(varValue(kTlUrl));
    appendKeptWords(keptWordsOf(kTlUrl));
  }
  return endCommand();
}

// ---------------------------------------------------------------------------
// Browser of the older "tlb" form

KVTMosaic::KVTMosaic() : KVTGeometryPgm(kMosaicPrefix) {
  initGeometryPrototype(kApplMosaic, {"KVT_SUB_MOSAIC*URL", "KVT_SUB_MOSAIC*PRIVATE", "KVT_SUB_MOSAIC*MENULABEL"});
}

KVTMosaic::KVTMosaic(const KVTString& line, const PgmCmdType& type, const KVTString version,
                     Converter* converter)
    : KVTGeometryPgm(kMosaicPrefix) {
  KVT_TRACE_FUNCTION(kvtFunctionId(kTraceUnitMosaic, kStatementFunction));
  // Valid only once "tlb" is found; the words before it ("loadb") go with it.
  KVTString work = beginStatement(line, kApplMosaic, type, version, converter, "KVT_SUB_MOSAIC*MENULABEL",
                                  commandWord, "KVT_SUB_MOSAIC*PLAIN");
  int isPrivate = 0;
  if (unsigned n = work.wordIndexOfPhrase(privateSwitch)) {
    isPrivate = 1;
    kvtRemoveSwitchWords(work, n, 1);
  }
  addVar("KVT_SUB_MOSAIC*PRIVATE", isPrivate ? "YES" : "NO");
  KVTString url;
  getSwitchValue(work, urlSwitch, url);
  addVar("KVT_SUB_MOSAIC*URL", url);
  takeStatementGeometry(work, geometrySwitch);
  // The words no field shows stay as they stood, whatever the fields say.
  work.strip();
  keepWords(kMosaicWords, {}, work);
  showWrittenLabel("KVT_SUB_MOSAIC*MENULABEL", commandWord);
  endStatement();
}

KVTMosaic::KVTMosaic(const KVTElementList& vars, const PgmCmdType& type, Converter* converter)
    : KVTGeometryPgm(kMosaicPrefix) {
  KVT_TRACE_FUNCTION(kvtFunctionId(kTraceUnitMosaic, kFormFunction));
  beginGeometryForm(kApplMosaic, type, converter);
  const KVTString url = takePostedAddress(vars, kTraceUrl, "U::", "KVT_SUB_MOSAIC*URL");
  int complete = url.length() ? 1 : 0;
  int isPrivate = isPosted(vars, "KVT_SUB_MOSAIC*PRIVATE");
  addPostedVar(kTracePrivate, "R::", "KVT_SUB_MOSAIC*PRIVATE", isPrivate ? "YES" : "NO");
  if (isPrivate) complete = 1;
  (void)takeKeptWords(vars, kMosaicWords);  // none kept: the fields say it all
  endGeometryForm(vars, "KVT_SUB_MOSAIC*PLAIN", "KVT_SUB_MOSAIC*MENULABEL", complete);
}

KVTMosaic::~KVTMosaic() = default;

void KVTMosaic::setUpStrings() {
  KVTPgm::setUpStrings();
  setLiterals({{&loadbWord, "loadb"}, {&commandWord, "tlb"}, {&privateSwitch, "-private"}, {&urlSwitch, "-url"},
               {&geometrySwitch, "-geometry"}});
}

const KVTString& KVTMosaic::buildCommand() {
  if (!beginCommand(varValue("KVT_SUB_MOSAIC*MENULABEL"), commandWord)) return command;
  appendSwitch(loadbWord);
  appendSwitch(commandWord);
  if (varValue("KVT_SUB_MOSAIC*PRIVATE") == "YES") appendSwitch(privateSwitch);
  appendGeometry(geometrySwitch);
  if (varValue("KVT_SUB_MOSAIC*URL").length()) appendSwitch(urlSwitch, varValue("KVT_SUB_MOSAIC*URL"));
  appendKeptWords(keptWordsOf(kMosaicWords));
  return endCommand();
}
