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

void appendWord(KVTString& out, const KVTString& word) {
  out += " ";
  out += word;
}

}  // namespace

// ---------------------------------------------------------------------------
// Browser of the current form

KVTWebBrowser::KVTWebBrowser() : geometry(new KVTGeometryValue) {
  applType = kApplWebBrowser;
  for (const char* name : {kTlUrl, kTlInstall, kTlIcon, kTlLabel}) addVar(name, "");
  setHTMLfromGV();
}

KVTWebBrowser::KVTWebBrowser(const KVTString& line, const PgmCmdType& type, const KVTString version,
                             const int webnavForm, Converter* converter) {
  KVT_TRACE_FUNCTION(kvtFunctionId(kTraceUnitWebBrowser, 1));
  fileVersion = version;
  initElement(kApplWebBrowser, type, converter);
  KVTString work(line);
  setUpStrings();
  takeMenuLabel(work, kTlLabel);
  work.strip();
  if (removeThroughWord(work, webnavForm ? webnavWord : tlbWord)) {
    valid = 1;
  } else {
    work = "";
  }
  if (webnavForm) {
    parseWebnavCommand(work);
  } else {
    parseMosaicCommand(work);
  }
}

KVTWebBrowser::KVTWebBrowser(const KVTElementList& posted, const PgmCmdType& type, Converter* converter) {
  KVT_TRACE_FUNCTION(kvtFunctionId(kTraceUnitWebBrowser, 2));
  geometry = new KVTGeometryValue(converter);
  initElement(kApplWebBrowser, type, converter);
  setUpStrings();
  KVTString url = postedFirstWord(posted, kTlUrl);
  int complete = url.length() ? 1 : 0;
  addVar(kTlUrl, url);
  for (const char* box : {kTlInstall, kTlIcon, kTlPlain}) {
    if (box == kTlPlain && pgmCmdType != kCmdRun) continue;
    int ticked = isPosted(posted, box);
    addVar(box, ticked ? "YES" : "NO");
    if (ticked) complete = 1;
  }
  setGVfromHTML(posted);
  setHTMLfromGV();
  if (takePostedMenuLabel(posted, kTlLabel).length()) complete = 1;
  setValid(complete);
}

KVTWebBrowser::~KVTWebBrowser() { delete geometry; }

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
  geometry = takeGeometry(rest, geometrySwitch);
  setHTMLfromGV();
  rest.strip();
  KVTString url = rest.numWords() ? rest.word(1) : KVTString();
  if (url == geometrySwitch) url = "";  // written last, it would read back as the switch
  addVar(kTlUrl, url);
}

void KVTWebBrowser::parseMosaicCommand(KVTString& rest) {
  rest.strip();
  if (pgmCmdType == kCmdRun) addVar(kTlPlain, rest.length() ? "NO" : "YES");
  addVar(kTlInstall, takeFlag(rest, privateSwitch) ? "YES" : "NO");
  addVar(kTlIcon, "NO");
  KVTString url;
  getSwitchValue(rest, urlSwitch, url);
  if (url == geometrySwitch) url = "";  // written last, it would read back as the switch
  addVar(kTlUrl, url);
  geometry = takeGeometry(rest, geometrySwitch);
  setHTMLfromGV();
}

void KVTWebBrowser::setCodeToJobP(Converter* converter) {
  codeToJobP = converter;
  KVTPgm::setUpStrings();
  setUpStrings();
  if (geometry) geometry->setCodeToJobP(converter);
}

void KVTWebBrowser::setUpStrings() {
  KVTPgm::setUpStrings();
  webnavWord = "webnav";
  installSwitch = "-install";
  geometrySwitch = "-geometry";
  loadbWord = "loadb";
  iconicSwitch = "-iconic";
  tlbWord = "tlb";
  privateSwitch = "-private";
  urlSwitch = "-url";
  for (KVTString* s : {&webnavWord, &installSwitch, &geometrySwitch, &loadbWord, &iconicSwitch,
                       &tlbWord, &privateSwitch, &urlSwitch}) {
    convertLiteral(*s);
  }
}

void KVTWebBrowser::setGVfromHTML(const KVTElementList& posted) { geometryFromPosted(*geometry, posted, kTlPrefix); }
void KVTWebBrowser::setHTMLfromGV() { appendGeometryVars(*geometry, kTlPrefix); }

const KVTString& KVTWebBrowser::buildCommand() {
  command = "";
  if (valid != 1) return command;
  appendStatementStart(command, firstNonEmpty(varValue(kTlLabel), webnavWord, webnavWord));
  appendWord(command, loadbWord);
  appendWord(command, webnavWord);
  const KVTString& g = geometry->buildValueString();
  if (g.length()) {
    appendWord(command, geometrySwitch);
    appendWord(command, g);
  }
  if (varValue(kTlInstall) == "YES") appendWord(command, installSwitch);
  if (varValue(kTlIcon) == "YES") appendWord(command, iconicSwitch);
  if (varValue(kTlUrl).length()) appendWord(command, varValue(kTlUrl));
  command += "\r\n";
  return command;
}

// ---------------------------------------------------------------------------
// Browser of the older "tlb" form

KVTMosaic::KVTMosaic() : geometry(new KVTGeometryValue) {
  applType = kApplMosaic;
  for (const char* name : {"KVT_SUB_MOSAIC*URL", "KVT_SUB_MOSAIC*PRIVATE", "KVT_SUB_MOSAIC*MENULABEL"}) {
    addVar(name, "");
  }
  setHTMLfromGV();
}

KVTMosaic::KVTMosaic(const KVTString& line, const PgmCmdType& type, const KVTString version,
                     Converter* converter) {
  KVT_TRACE_FUNCTION(kvtFunctionId(kTraceUnitMosaic, 1));
  fileVersion = version;
  initElement(kApplMosaic, type, converter);
  setUpStrings();
  KVTString work(line);
  work.strip();
  takeMenuLabel(work, "KVT_SUB_MOSAIC*MENULABEL");
  if (removeThroughWord(work, commandWord)) {
    valid = 1;
    if (pgmCmdType == kCmdRun) addVar("KVT_SUB_MOSAIC*PLAIN", work.length() ? "NO" : "YES");
  } else {
    work = "";
  }
  int isPrivate = 0;
  if (unsigned n = work.wordIndexOfPhrase(privateSwitch)) {
    isPrivate = 1;
    kvtRemoveSwitchWords(work, n, 1);
  }
  addVar("KVT_SUB_MOSAIC*PRIVATE", isPrivate ? "YES" : "NO");
  KVTString url;
  getSwitchValue(work, urlSwitch, url);
  addVar("KVT_SUB_MOSAIC*URL", url);
  geometry = takeGeometry(work, geometrySwitch);
  setHTMLfromGV();
}

KVTMosaic::KVTMosaic(const KVTElementList& vars, const PgmCmdType& type, Converter* converter) {
  KVT_TRACE_FUNCTION(kvtFunctionId(kTraceUnitMosaic, 2));
  geometry = new KVTGeometryValue(converter);
  initElement(kApplMosaic, type, converter);
  setUpStrings();
  KVTString url = postedFirstWord(vars, "KVT_SUB_MOSAIC*URL");
  int complete = url.length() ? 1 : 0;
  addVar("KVT_SUB_MOSAIC*URL", url);
  int isPrivate = isPosted(vars, "KVT_SUB_MOSAIC*PRIVATE");
  addVar("KVT_SUB_MOSAIC*PRIVATE", isPrivate ? "YES" : "NO");
  if (isPrivate) complete = 1;
  if (pgmCmdType == kCmdRun) {
    int plain = isPosted(vars, "KVT_SUB_MOSAIC*PLAIN");
    addVar("KVT_SUB_MOSAIC*PLAIN", plain ? "YES" : "NO");
    if (plain) complete = 1;
  }
  setGVfromHTML(vars);
  setHTMLfromGV();
  if (takePostedMenuLabel(vars, "KVT_SUB_MOSAIC*MENULABEL").length()) complete = 1;
  setValid(complete);
}

KVTMosaic::~KVTMosaic() { delete geometry; }

void KVTMosaic::setCodeToJobP(Converter* converter) {
  codeToJobP = converter;
  KVTPgm::setUpStrings();
  setUpStrings();
  geometry->setCodeToJobP(converter);
}

void KVTMosaic::setUpStrings() {
  KVTPgm::setUpStrings();
  loadbWord = "loadb";
  commandWord = "tlb";
  privateSwitch = "-private";
  urlSwitch = "-url";
  geometrySwitch = "-geometry";
  for (KVTString* s : {&loadbWord, &commandWord, &privateSwitch, &urlSwitch, &geometrySwitch}) {
    convertLiteral(*s);
  }
}

void KVTMosaic::setGVfromHTML(const KVTElementList& vars) { geometryFromPosted(*geometry, vars, kMosaicPrefix); }
void KVTMosaic::setHTMLfromGV() { appendGeometryVars(*geometry, kMosaicPrefix); }

const KVTString& KVTMosaic::buildCommand() {
  command = "";
  if (valid != 1) return command;
  appendStatementStart(command, firstNonEmpty(varValue("KVT_SUB_MOSAIC*MENULABEL"), commandWord, commandWord));
  appendWord(command, loadbWord);
  appendWord(command, commandWord);
  if (varValue("KVT_SUB_MOSAIC*PRIVATE") == "YES") appendWord(command, privateSwitch);
  const KVTString& g = geometry->buildValueString();
  if (g.length()) {
    appendWord(command, geometrySwitch);
    appendWord(command, g);
  }
  if (varValue("KVT_SUB_MOSAIC*URL").length()) {
    appendWord(command, urlSwitch);
    appendWord(command, varValue("KVT_SUB_MOSAIC*URL"));
  }
  command += "\r\n";
  return command;
}
