/*
 * Shows and saves the options of the Java applet viewer's command line, stored as one preference:
 * the command, its options, then the viewer class. The base class keeps the page's values in
 * members that kFields ties to form fields and template tags; getJavaPref parses the stored line
 * into them and setJavaPref builds a line from them. The get page records the files' state in its
 * hidden fields and fills the template. The set page copies the posted fields into the members and
 * writes only when the composed file texts differ and the files have not changed since the form
 * was shown.
 */
#include "hardware/tl_java_cgi.h"

#include "foundation/kvt_converter.h"
#include "foundation/kvt_message_services.h"
#include "foundation/kvt_trace.h"
#include "hardware/terminal_preference_group.h"
#include "startup/kvt_java_options.h"

namespace {

inline constexpr std::uint16_t kTraceUnit = 0x30;

// The traced methods here use the numbers 0 to 11, one each, so a new one needs another number.
constexpr std::uint16_t fn(std::uint16_t number) { return kvtFunctionId(kTraceUnit, number); }

// Browsers post a text area's line ends as CR LF.
KVTString withPlainLineEnds(const KVTString& text) {
  // Only the pair is replaced: a CR standing alone stays in the text, and updatePreferences then
  // refuses it.
  KVTString out(text);
  out.change(KVTString("\r\n"), KVTString("\n"));
  return out;
}

bool holdsCrOrNul(const KVTString& text) {
  const char* bytes = static_cast<const char*>(text);
  // Runs over the counted length, since a C string search would stop at the very NUL it has to
  // find.
  for (unsigned i = 0; i < text.length(); ++i) {
    if (bytes[i] == '\r' || bytes[i] == '\0') return true;
  }
  return false;
}

}  // namespace

// The get page looks a row up by its template tag, the set page by its form field, and both reach
// the same member. A new option needs a row here as well as its steps in getJavaPref and
// setJavaPref.
const TLJavaCgi::Field TLJavaCgi::kFields[11] = {
    {"KVT_JVM_VERBOSE", "KVT_SUB_JVM_VERBOSE", &TLJavaCgi::verbose},
    {"KVT_JVM_NOASYNCGC", "KVT_SUB_JVM_NOASYNCGC", &TLJavaCgi::noAsyncGC},
    {"KVT_JVM_GCVERBOSE", "KVT_SUB_JVM_GCVERBOSE", &TLJavaCgi::gcVerbose},
    {"KVT_JVM_VERIFY", "KVT_SUB_JVM_VERIFY", &TLJavaCgi::verifyValue},
    {"KVT_JVM_D", "KVT_SUB_JVM_D", &TLJavaCgi::properties},
    {"KVT_JVM_MX", "KVT_SUB_JVM_MX", &TLJavaCgi::maxHeap},
    {"KVT_JVM_UMX", "KVT_SUB_JVM_UMX", &TLJavaCgi::maxHeapUnit},
    {"KVT_JVM_SS", "KVT_SUB_JVM_SS", &TLJavaCgi::cStack},
    {"KVT_JVM_USS", "KVT_SUB_JVM_USS", &TLJavaCgi::cStackUnit},
    {"KVT_JVM_OSS", "KVT_SUB_JVM_OSS", &TLJavaCgi::javaStack},
    {"KVT_JVM_UOSS", "KVT_SUB_JVM_UOSS", &TLJavaCgi::javaStackUnit},
};

TLJavaCgi::TLJavaCgi()
    : blank(" "),
      yesWord("YES"),
      noWord("NO"),
      enableWord("ENABLE"),
      disableWord("DISABLE"),
      remoteWord("REMOTE"),
      javaCommand("java"),
      viewerClass("dud.applet.DUDAppletViewer"),
      javaPrefName("java-appletviewer-command") {
  KVT_TRACE_FUNCTION(fn(0));
  kvtConvertInPlace(codeToJob, javaCommand);
  kvtConvertInPlace(codeToJob, viewerClass);
  kvtConvertInPlace(codeToJob, javaPrefName);
}

TLJavaCgi::~TLJavaCgi() { KVT_TRACE_FUNCTION(fn(1)); }

// Cuts the command word and the viewer class off a stored line; either may be absent, and a line
// of nothing else gives an empty string. The comparisons work because the constructor converted
// both words with codeToJob.
KVTString TLJavaCgi::optionsOf(const KVTString& commandLine) const {
  KVTString value(commandLine);
  value.strip();
  if (value.numWords() > 0 && value.word(1) == javaCommand) {
    value = value.numWords() > 1 ? value.subString(value.indexOfWord(2)) : KVTString();
  }
  const unsigned words = value.numWords();
  if (words > 0 && value.word(words) == viewerClass) {
    // Positions count from 1: in "-mx32m dud.applet.DUDAppletViewer" word 2 starts at 8, so 7
    // characters are kept and the last strip drops the trailing blank.
    value = words > 1 ? value.subString(1, value.indexOfWord(words) - 1) : KVTString();
  }
  value.strip();
  return value;
}

// The set page passes this same path to takeOnlyOfferedFields, so the choice made here also bears
// on what a save accepts. A scope matching no branch leaves the bare folder.
KVTString TLJavaCgi::viewTemplate() const {
  KVTString path = templateFolder();
  if (scope == kScopeSystem) path += "/jvmavs.htm";
  else if (adminFlag != 1 && (scope == kScopeUser || scope == 3 || scope == kScopeGroup))
    path += "/jvmavi.htm";
  else if (scope == kScopeUser || scope == 3) path += "/jvmavu.htm";
  else if (scope == kScopeGroup) path += "/jvmavg.htm";
  return path;
}

void TLJavaCgi::getJavaPref() {
  KVT_TRACE_FUNCTION(fn(2));
  TerminalPreferenceGroup group(codeToJob, latin1ToTarget, targetToLatin1);
  readPreferences(group);
  KVTString stored;
  getPrefValue(group, javaPrefName, stored);
  KVTJavaOptions options(optionsOf(stored), KVTString("R3M0"), 0, codeToJob);
  verbose = options.isVerbose() ? yesWord : noWord;
  noAsyncGC = options.isNoAsyncGC() ? yesWord : noWord;
  gcVerbose = options.isVerboseGC() ? yesWord : noWord;
  switch (options.getVerifyOption()) {
    case kVerifyAll:
      verifyValue = enableWord;
      break;
    case kVerifyNo:
      verifyValue = disableWord;
      break;
    case kVerifyRemote:
      verifyValue = remoteWord;
      break;
    default:
      // setJavaPref matches this word to none of its three and so returns to kVerifyNone, which is
      // distinct from the kVerifyNo of "DISABLE".
      verifyValue = defaultWord;
      break;
  }
  properties = options.getProperties();
  options.getMaxHeapSize(maxHeap, maxHeapUnit);
  options.getCStackSize(cStack, cStackUnit);
  options.getJavaStackSize(javaStack, javaStackUnit);
}

void TLJavaCgi::setJavaPref() {
  KVT_TRACE_FUNCTION(fn(3));
  // Starts from an empty option set, so a flag that is not "YES" is simply left out of the new
  // line.
  KVTJavaOptions options(codeToJob, 0);
  if (verbose == yesWord) options.setVerbose();
  if (noAsyncGC == yesWord) options.setNoAsyncGC();
  if (gcVerbose == yesWord) options.setVerboseGC();
  VerifyOption verify = kVerifyNone;
  if (verifyValue == enableWord) verify = kVerifyAll;
  else if (verifyValue == remoteWord) verify = kVerifyRemote;
  else if (verifyValue == disableWord) verify = kVerifyNo;
  options.setVerifyOption(verify);
  options.setProperties(properties);
  options.setMaxHeapSize(maxHeap, maxHeapUnit);
  options.setCStackSize(cStack, cStackUnit);
  options.setJavaStackSize(javaStack, javaStackUnit);

  TerminalPreferenceGroup group(codeToJob, latin1ToTarget, targetToLatin1);
  loadPreferences(group);
  // The page has no field for a class path or for words the parser does not
  // know: they stay as stored.
  KVTString stored;
  getPrefValue(group, javaPrefName, stored);
  KVTJavaOptions previous(optionsOf(stored), KVTString("R3M0"), 0, codeToJob);
  if (previous.getClasspath().length() != 0) options.setClasspath(previous.getClasspath());
  if (previous.getOtherOptions().length() != 0) options.setOtherOptions(previous.getOtherOptions());

  KVTString text = options.buildOptionsString();
  // With no options at all the preference becomes empty, rather than a bare command and class.
  if (text.length() != 0) text = javaCommand + blank + text + blank + viewerClass;
  // Taken after the load and before the value is set, so the later comparison sees this one change
  // only.
  const KVTString textsBefore = composedTexts(group);
  if (setPrefValue(group, javaPrefName, text) != 1 && text.length() != 0) {
    // Drops the open files and releases the settings lock before the refusal is answered.
    group.closeAbort();
    refuseField("KVT_JVM_D");
  }
  // The line built again from an unchanged page is the stored one: nothing to write.
  if (composedTexts(group) == textsBefore) return;
  // Under the files' hold: a form shown before another save writes nothing.
  if (changedSinceShown(group)) return;
  int rc = 0;
  // A code such as 32 means the scope file (3) failed at the write step (2); rc adds the file
  // layer's own code.
  if (int code = group.updatePreferenceFiles(rc)) handleGroupError(group, code, rc);
}

// --- The get page ---

TLJavaGetCgi::TLJavaGetCgi() { KVT_TRACE_FUNCTION(fn(4)); }
TLJavaGetCgi::~TLJavaGetCgi() { KVT_TRACE_FUNCTION(fn(5)); }

void TLJavaGetCgi::serveRequest() {
  TLConfigdCgi::processFormInput();
  writeContentType();
  setupEnvironment();
  requireScope(true, false, true, true);
  verifyUpdateObject();
  TLConfigdCgi::setFiles();
  TLJavaGetCgi::renderHtml();
  restoreEnvironment();
}

void TLJavaGetCgi::setHtmlTemplate() {
  KVT_TRACE_FUNCTION(fn(6));
  htmlFileName = viewTemplate();
}

void TLJavaGetCgi::buildHiddenVariables() {
  KVT_TRACE_FUNCTION(fn(7));
  appendPageHiddenVariables();
  takeFilesState(shownFiles());
  appendFilesState();
}

void TLJavaGetCgi::renderHtml() {
  KVT_TRACE_FUNCTION(fn(8));
  // Must come before getJavaPref: a save landing in between then leaves an older state beside
  // newer values. The other order could pair old values with a new state and hide that save.
  buildHiddenVariables();
  readHtmlTemplate(1);
  getJavaPref();
  KVTString firstWord = terminalName();
  substituteWholeText([&](const KVTString& name, KVTString& value) {
    if (name == "KVT_SUB_SERVER") {
      value = server;
    } else if (name == "KVT_SUB_HIDDEN") {
      value = hiddenVars;
    } else if (name == "KVT_SUB_UPDATE_OBJECT") {
      value = kvtHtmlEscape(firstWord);
    } else if (name == "KVT_SUB_JVM_D") {
      // Text-area content: the option set keeps quotes as "&quot;"; the page
      // escapes the plain text once.
      KVTString plain(properties);
      // Otherwise the escape below would turn "&quot;" into "&amp;quot;", and the text area would
      // show the entity instead of a quote.
      plain.change(KVTString("&quot;"), KVTString("\""));
      value = kvtHtmlEscape(plain);
    } else {
      const Field* field = nullptr;
      for (const Field& f : kFields) {
        if (name == f.templateTag) field = &f;
      }
      // Returning 0 reports a tag this page does not fill; 1 reports that value was set.
      if (field == nullptr) return 0;
      value = quote + kvtHtmlEscape(this->*(field->value)) + quote;
    }
    return 1;
  });
  writeString(htmlText);
}

// --- The set page ---

TLJavaSetCgi::TLJavaSetCgi() {
  KVT_TRACE_FUNCTION(fn(9));
  writesObject = 1;
}
TLJavaSetCgi::~TLJavaSetCgi() { KVT_TRACE_FUNCTION(fn(10)); }

void TLJavaSetCgi::serveRequest() {
  TLConfigdCgi::processFormInput();
  writeContentType();
  setupEnvironment();
  requireScope(true, false, true, true);
  verifyUpdateObject();
  TLConfigdCgi::setFiles();
  takeOnlyOfferedFields(viewTemplate(), "kvtcgjst.exe", {});
  updatePreferences();
  if (settingsChangedMeanwhile) {
    // The early return skips the restore at the end, so it is done here before the current view is
    // served.
    restoreEnvironment();
    serveCurrentView<TLJavaGetCgi>();
    return;
  }
  TLCommonCGI::renderHtml();
  restoreEnvironment();
}

void TLJavaSetCgi::updatePreferences() {
  KVT_TRACE_FUNCTION(fn(11));
  KVTElementCursor c(formData.getEntries());
  for (c.setToFirst(); c.isValid(); c.setToNext()) {
    const POSTentry* entry = static_cast<const POSTentry*>(c.element());
    if (!isPreference(entry->name)) continue;
    for (const Field& f : kFields) {
      // When a field is posted twice the later entry wins; a field not posted leaves its member as
      // it was.
      if (entry->name == f.formField) this->*(f.value) = entry->value;
    }
  }
  // Has to precede the check below, which would refuse every text area of more than one line for
  // its CR. That check in turn runs before setJavaPref loads the files.
  properties = withPlainLineEnds(properties);
  if (holdsCrOrNul(properties)) refuseField("KVT_JVM_D");
  setJavaPref();
}
