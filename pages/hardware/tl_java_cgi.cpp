#include "pages/hardware/tl_java_cgi.h"

#include "foundation/kvt_char_references.h"
#include "foundation/kvt_converter.h"
#include "foundation/kvt_message_services.h"
#include "foundation/kvt_trace.h"
#include "hardware/terminal_preference_group.h"
#include "pages/framework/declared_fields.h"
#include "startup/kvt_java_options.h"

namespace {

inline constexpr std::uint16_t kTraceUnit = 0x30;

constexpr std::uint16_t fn(std::uint16_t number) { return kvtFunctionId(kTraceUnit, number); }

// Browsers post a text area's line ends as CR LF.
KVTString withPlainLineEnds(const KVTString& text) {
  KVTString out(text);
  out.change(KVTString("\r\n"), KVTString("\n"));
  return out;
}

// A stored command line around its options: the "java" word, the blanks
// before and after the options, and the viewer-class word, as they stand.
struct CommandLine {
  KVTString head;
  KVTString lead;
  KVTString options;
  KVTString trail;
  KVTString tail;
};

CommandLine splitCommand(const KVTString& line, const KVTString& java, const KVTString& viewer) {
  CommandLine c;
  KVTString rest(line);
  if (rest.numWords() > 0 && rest.word(1) == java) {
    const unsigned end = rest.indexOfWord(1) + rest.lengthOfWord(1) - 1;
    c.head = rest.subString(1, end);
    rest = rest.subString(end + 1, rest.length() - end);
  }
  const unsigned words = rest.numWords();
  if (words > 0 && rest.word(words) == viewer) {
    const unsigned start = rest.indexOfWord(words);
    c.tail = rest.subString(start, rest.length() - start + 1);
    rest = rest.subString(1, start - 1);
  }
  c.options = rest;
  c.options.strip();
  KVTString before(rest);
  before.stripLeading();
  c.lead = rest.subString(1, rest.length() - before.length());
  if (c.options.length() != 0) {
    KVTString after(rest);
    after.stripTrailing();
    c.trail = rest.subString(after.length() + 1, rest.length() - after.length());
  }
  return c;
}

// The size fields of the page: number and unit (indexes into kFields) and the
// option set's writer and reader of the size.
struct SizeField {
  int number;
  int unit;
  void (*set)(KVTJavaOptions&, const KVTString& number, const KVTString& unit);
  const KVTString& (*get)(const KVTJavaOptions&);
};
const SizeField kSizeFields[] = {
    {5, 6, [](KVTJavaOptions& o, const KVTString& n, const KVTString& u) { o.setMaxHeapSize(n, u); },
     [](const KVTJavaOptions& o) -> const KVTString& { return o.getMaxHeapSize(); }},
    {7, 8, [](KVTJavaOptions& o, const KVTString& n, const KVTString& u) { o.setCStackSize(n, u); },
     [](const KVTJavaOptions& o) -> const KVTString& { return o.getCStackSize(); }},
    {9, 10, [](KVTJavaOptions& o, const KVTString& n, const KVTString& u) { o.setJavaStackSize(n, u); },
     [](const KVTJavaOptions& o) -> const KVTString& { return o.getJavaStackSize(); }},
};

// The three flags of the page (indexes into kFields) and their writers.
struct FlagField {
  int field;
  int (KVTJavaOptions::*get)() const;
  void (KVTJavaOptions::*set)();
  void (KVTJavaOptions::*reset)();
};
const FlagField kFlagFields[] = {
    {0, &KVTJavaOptions::isVerbose, &KVTJavaOptions::setVerbose, &KVTJavaOptions::resetVerbose},
    {1, &KVTJavaOptions::isNoAsyncGC, &KVTJavaOptions::setNoAsyncGC, &KVTJavaOptions::resetNoAsyncGC},
    {2, &KVTJavaOptions::isVerboseGC, &KVTJavaOptions::setVerboseGC, &KVTJavaOptions::resetVerboseGC},
};
constexpr int kVerifyField = 3;
constexpr int kPropertiesField = 4;

KVTString typedWord(const KVTString& text) {
  KVTString word(text);
  word.strip();
  word.upperCase();
  return word;
}

bool holdsCrOrNul(const KVTString& text) {
  const char* bytes = static_cast<const char*>(text);
  for (unsigned i = 0; i < text.length(); ++i) {
    if (bytes[i] == '\r' || bytes[i] == '\0') return true;
  }
  return false;
}

using Kind = TLMgrCGI::StoredAs;
// The words in either case, as the command line takes them.
constexpr std::string_view kUnits = "|K|M|B|k|m|b";
constexpr std::string_view kYesNo = "|YES|NO|yes|no";
const DeclaredField kJavaFields[] = {
    {"KVT_JVM_VERBOSE", Kind::kChoice, kYesNo},
    {"KVT_JVM_NOASYNCGC", Kind::kChoice, kYesNo},
    {"KVT_JVM_GCVERBOSE", Kind::kChoice, kYesNo},
    {"KVT_JVM_VERIFY", Kind::kChoice, "|DEFAULT|ENABLE|DISABLE|REMOTE|default|enable|disable|remote"},
    {"KVT_JVM_D", Kind::kLines},
    {"KVT_JVM_MX", Kind::kNumber},
    {"KVT_JVM_UMX", Kind::kChoice, kUnits},
    {"KVT_JVM_SS", Kind::kNumber},
    {"KVT_JVM_USS", Kind::kChoice, kUnits},
    {"KVT_JVM_OSS", Kind::kNumber},
    {"KVT_JVM_UOSS", Kind::kChoice, kUnits},
};

const DeclaredField* javaField(std::string_view field) {
  for (const DeclaredField& declared : kJavaFields)
    if (declared.key == field) return &declared;
  return nullptr;
}

}  // namespace

std::span<const DeclaredField> TLJavaCgi::declaredFields() { return kJavaFields; }

TLMgrCGI::StoredAs TLJavaCgi::storedAs(std::string_view field) const {
  const DeclaredField* declared = javaField(field);
  return declared != nullptr ? declared->kind : TLConfigdCgi::storedAs(field);
}

std::vector<KVTString> TLJavaCgi::choicesOf(std::string_view field) const {
  const DeclaredField* declared = javaField(field);
  return declared != nullptr ? declaredChoices(*declared) : std::vector<KVTString>{};
}

bool TLJavaCgi::numberRangeOf(std::string_view field, long& least, long& most) const {
  const DeclaredField* declared = javaField(field);
  if (declared == nullptr || declared->kind != StoredAs::kNumber) return false;
  // The unit field beside the size: "KVT_JVM_UMX" of "KVT_JVM_MX".
  const std::string unit = "KVT_JVM_U" + std::string(field.substr(8));
  return javaSizeRange(formData.ValueOf(KVTString(unit.c_str())), least, most);
}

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
  // The pages show this one preference of the scope's file.
  shownNames = {javaPrefName};
}

TLJavaCgi::~TLJavaCgi() { KVT_TRACE_FUNCTION(fn(1)); }

KVTString TLJavaCgi::optionsOf(const KVTString& commandLine) const {
  return splitCommand(commandLine, javaCommand, viewerClass).options;
}

KVTString TLJavaCgi::viewTemplate() const {
  KVTString path = templateFolder();
  if (scope == kScopeSystem) path += "/jvmavs.htm";
  else if (adminFlag != 1 && (isUserScope(scope) || scope == kScopeGroup))
    path += "/jvmavi.htm";
  else if (isUserScope(scope)) path += "/jvmavu.htm";
  else if (scope == kScopeGroup) path += "/jvmavg.htm";
  return path;
}

void TLJavaCgi::getJavaPref() {
  KVT_TRACE_FUNCTION(fn(2));
  TerminalPreferenceGroup group(codeToJob, latin1ToTarget, targetToLatin1);
  readPreferences(group);
  filesState = shownState(group);
  KVTString stored;
  getPrefValue(group, javaPrefName, stored);
  showOptions(KVTJavaOptions(optionsOf(stored), KVTString("R3M0"), 0, codeToJob));
}

void TLJavaCgi::showOptions(const KVTJavaOptions& options) {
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
      verifyValue = defaultWord;
      break;
  }
  properties = options.getProperties();
  options.getMaxHeapSize(maxHeap, maxHeapUnit);
  options.getCStackSize(cStack, cStackUnit);
  options.getJavaStackSize(javaStack, javaStackUnit);
}

KVTJavaOptions TLJavaCgi::postedOptions() {
  KVTJavaOptions posted(codeToJob, 0);
  // The words are typed (the page offers them in a list): another one brings the
  // form back as typed.
  for (const FlagField& f : kFlagFields) {
    const KVTString& typed = this->*(kFields[f.field].value);
    const KVTString word = typedWord(typed);
    if (word == yesWord) (posted.*f.set)();
    else if (word.length() != 0 && !(word == noWord))
      noteRefusedValue(kFields[f.field].formField, typed, RefusedWhy::kChoice);
  }
  const KVTString verify = typedWord(verifyValue);
  if (verify == enableWord) posted.setVerifyOption(kVerifyAll);
  else if (verify == disableWord) posted.setVerifyOption(kVerifyNo);
  else if (verify == remoteWord) posted.setVerifyOption(kVerifyRemote);
  else if (verify.length() != 0 && !(verify == defaultWord))
    noteRefusedValue(kFields[kVerifyField].formField, verifyValue, RefusedWhy::kChoice);
  // A value typed that the command line cannot hold brings the form back as typed.
  if (!posted.setProperties(properties))
    noteRefusedValue(kFields[kPropertiesField].formField, properties, RefusedWhy::kJavaProperty);
  for (const SizeField& size : kSizeFields) {
    KVTString number(this->*(kFields[size.number].value));
    number.strip();
    if (number.length() == 0) continue;
    // A size posted back as the page showed it is the stored one, kept as it stands.
    if (postedAsShown(kFields[size.number].formField, number) &&
        postedAsShown(kFields[size.unit].formField, this->*(kFields[size.unit].value)))
      continue;
    const KVTString unit = typedWord(this->*(kFields[size.unit].value));
    const KVTString& typed = this->*(kFields[size.number].value);
    if (!(unit == "K" || unit == "M" || unit == "B")) {
      noteRefusedValue(kFields[size.number].formField, typed, RefusedWhy::kJavaSize);
      continue;
    }
    size.set(posted, number, unit);
    if (size.get(posted).length() == 0) noteRefusedValue(kFields[size.number].formField, typed, RefusedWhy::kJavaSize);
  }
  return posted;
}

void TLJavaCgi::setJavaPref() {
  KVT_TRACE_FUNCTION(fn(3));
  // Every posted value is checked before a file is touched: one the command
  // line cannot hold is refused by its field, never left out.
  const KVTJavaOptions posted = postedOptions();
  if (holdsRefusedValue()) return;
  KVTString typed[11];
  for (int i = 0; i < 11; ++i) typed[i] = this->*(kFields[i].value);

  // A user's or group's file is made by the load: not for a form shown from a file
  // that is gone.
  if (staleBeforeLoading()) return;
  TerminalPreferenceGroup group(codeToJob, latin1ToTarget, targetToLatin1);
  loadPreferences(group);
  KVTString stored;
  getPrefValue(group, javaPrefName, stored);
  const CommandLine line = splitCommand(stored, javaCommand, viewerClass);
  // Only the options the administrator changed from what the page showed are
  // rewritten; everything else of the stored line stays as it stands.
  KVTJavaOptions options(line.options, KVTString("R3M0"), 0, codeToJob);
  showOptions(options);
  for (const FlagField& f : kFlagFields) {
    if ((posted.*f.get)() == (options.*f.get)()) continue;
    if ((posted.*f.get)()) (options.*f.set)();
    else (options.*f.reset)();
  }
  options.setVerifyOption(posted.getVerifyOption());
  if (!(posted.getProperties() == options.getProperties())) options.setProperties(typed[kPropertiesField]);
  for (const SizeField& size : kSizeFields) {
    KVTString number(typed[size.number]);
    number.strip();
    const KVTString unit = typedWord(typed[size.unit]);
    const KVTString& shownNumber = this->*(kFields[size.number].value);
    const KVTString& shownUnit = this->*(kFields[size.unit].value);
    if (number.length() == 0 && shownNumber.length() == 0) continue;
    if (number == shownNumber && unit == shownUnit) continue;
    size.set(options, number, unit);
  }
  for (int i = 0; i < 11; ++i) this->*(kFields[i].value) = typed[i];

  const KVTString edited = options.editedOptionsString();
  if (edited == line.options) return;  // a save that changes nothing writes nothing
  KVTString text;
  if (edited.length() != 0) {
    KVTString stripped(stored);
    stripped.strip();
    const bool fresh = stripped.length() == 0;
    const KVTString head = fresh ? javaCommand : line.head;
    const KVTString tail = fresh ? viewerClass : line.tail;
    const KVTString lead = line.lead.length() == 0 && head.length() != 0 ? blank : line.lead;
    const KVTString trail = line.trail.length() == 0 && tail.length() != 0 ? blank : line.trail;
    text = head + lead + edited + trail + tail;
  }
  const KVTString textsBefore = composedTexts(group);
  if (setPrefValue(group, javaPrefName, text) != 1 && text.length() != 0) {
    group.closeAbort();
    refuseField("KVT_JVM_D");
  }
  if (composedTexts(group) == textsBefore) return;
  // Under the files' hold: a form shown before another save writes nothing.
  if (changedSinceShown(group)) return;
  int rc = 0;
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

// Only an error page asks for these: renderForm appends the fields itself.
void TLJavaGetCgi::buildHiddenVariables() {
  KVT_TRACE_FUNCTION(fn(7));
  appendPageHiddenVariables();
  appendFilesState();
}

void TLJavaGetCgi::renderHtml() {
  KVT_TRACE_FUNCTION(fn(8));
  getJavaPref();
  if (showsPostedValues) {
    // A save's refused form: the values as typed, and still the fingerprint of what
    // the form was first shown from.
    takePostedValues();
    keepPostedFilesState();
  }
  renderForm();
}

void TLJavaCgi::renderForm() {
  appendPageHiddenVariables();
  appendFilesState();
  htmlFileName = viewTemplate();
  readHtmlTemplate(1);
  KVTString firstWord = terminalName();
  // A character the page's code page lacks stays the reference the browser sent,
  // which shows it again.
  auto escaped = [this](const KVTString& text) { return kvtHtmlEscapeKeepingReferences(text, ucs2ToTarget); };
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
      plain.change(KVTString("&quot;"), KVTString("\""));
      value = escaped(plain);
    } else {
      const Field* field = nullptr;
      for (const Field& f : kFields) {
        if (name == f.templateTag) field = &f;
      }
      if (field == nullptr) return 0;
      value = quote + escaped(this->*(field->value)) + quote;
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
  answersBusyWith<TLJavaGetCgi>();
  writeContentType();
  setupEnvironment();
  requireScope(true, false, true, true);
  verifyUpdateObject();
  TLConfigdCgi::setFiles();
  takeOnlyOfferedFields(viewTemplate(), "kvtcgjst.exe", {});
  shownNames = {javaPrefName};
  if (!holdsRefusedValue()) updatePreferences();
  // A value the file or the command line cannot hold: the form again as typed, nothing
  // saved, and still the files the form was first shown from.
  if (answeredAsTyped<TLJavaGetCgi>()) return;
  if (answeredWithCurrentView<TLJavaGetCgi>()) return;
  TLCommonCGI::renderHtml();
  restoreEnvironment();
}

void TLJavaSetCgi::updatePreferences() {
  KVT_TRACE_FUNCTION(fn(11));
  // What the page showed, from the scope's file as it is: a value that comes back so
  // stays as it stands (a size the terminals would not take from a form, say).
  TerminalPreferenceGroup group(codeToJob, latin1ToTarget, targetToLatin1);
  readPreferences(group);
  // A form shown before what the page shows changed is answered as such before any of
  // its values is checked (the save checks again under the files' hold).
  if (refuseStaleForm(shownState(group))) return;
  KVTString stored;
  getPrefValue(group, javaPrefName, stored);
  showOptions(KVTJavaOptions(optionsOf(stored), KVTString("R3M0"), 0, codeToJob));
  for (const Field& f : kFields) noteShownValue(f.formField, this->*(f.value));
  takePostedValues();
  checkPostedValues();
  if (!holdsRefusedValue()) setJavaPref();
}

void TLJavaCgi::takePostedValues() {
  KVTElementCursor c(formData.getEntries());
  for (c.setToFirst(); c.isValid(); c.setToNext()) {
    const POSTentry* entry = static_cast<const POSTentry*>(c.element());
    if (!isPreference(entry->name)) continue;
    for (const Field& f : kFields) {
      if (entry->name == f.formField) this->*(f.value) = entry->value;
    }
  }
  properties = withPlainLineEnds(properties);
  if (holdsCrOrNul(properties)) noteRefusedValue("KVT_JVM_D", properties, RefusedWhy::kControl);
}
