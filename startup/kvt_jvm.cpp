#include "startup/kvt_jvm.h"

#include "startup/kvt_value_escapes.h"
#include "startup/startup_trace.h"

namespace {

constexpr const char* kProgram = "KVT_SUB_JVM*PROGRAM";
constexpr const char* kArgs = "KVT_SUB_JVM*ARGS";
constexpr const char* kLabel = "KVT_SUB_JVM*MENULABEL";
constexpr const char* kPath = "KVT_SUB_JVM*PATH";
constexpr const char* kMx = "KVT_SUB_JVM*MX";
constexpr const char* kUmx = "KVT_SUB_JVM*UMX";
constexpr const char* kSs = "KVT_SUB_JVM*SS";
constexpr const char* kUss = "KVT_SUB_JVM*USS";
constexpr const char* kOss = "KVT_SUB_JVM*OSS";
constexpr const char* kUoss = "KVT_SUB_JVM*UOSS";
constexpr const char* kVerify = "KVT_SUB_JVM*VERIFY";
constexpr const char* kNoAsyncGC = "KVT_SUB_JVM*NOASYNCGC";
constexpr const char* kVerbose = "KVT_SUB_JVM*VERBOSE";
constexpr const char* kGCVerbose = "KVT_SUB_JVM*GCVERBOSE";
constexpr const char* kProperties = "KVT_SUB_JVM*D";
constexpr const char* kOther = "KVT_SUB_JVM*OTHER";
constexpr const char* kStored = "KVT_SUB_JVM*STORED";

// The three sizes of the page: number field, unit field, the unit the page ticks
// for a row that has no size (the one a size typed without a unit takes), and the
// option set's reader and writer of the size.
struct SizeField {
  const char* number;
  const char* unit;
  const char* defaultUnit;
  void (*set)(KVTJavaOptions&, const KVTString& number, const KVTString& unit);
  void (*get)(const KVTJavaOptions&, KVTString& number, KVTString& unit);
};
const SizeField kSizeFields[] = {
    {kMx, kUmx, "M", [](KVTJavaOptions& jo, const KVTString& n, const KVTString& u) { jo.setMaxHeapSize(n, u); },
     [](const KVTJavaOptions& jo, KVTString& n, KVTString& u) { jo.getMaxHeapSize(n, u); }},
    {kSs, kUss, "K", [](KVTJavaOptions& jo, const KVTString& n, const KVTString& u) { jo.setCStackSize(n, u); },
     [](const KVTJavaOptions& jo, KVTString& n, KVTString& u) { jo.getCStackSize(n, u); }},
    {kOss, kUoss, "K", [](KVTJavaOptions& jo, const KVTString& n, const KVTString& u) { jo.setJavaStackSize(n, u); },
     [](const KVTJavaOptions& jo, KVTString& n, KVTString& u) { jo.getJavaStackSize(n, u); }},
};

// A line of a java statement that another line follows ends in a backslash, whatever
// stands before it: the line without that one mark and the blanks before it.
KVTString withoutJavaMark(const KVTString& line, const KVTString& backslash) {
  KVTString text(line);
  text.stripTrailing();
  if (backslash.length() != 0 && kvtEndsWithChar(text, backslash)) {
    text.remove(kvtLastCharPos(text), backslash.length());
    text.stripTrailing();
  }
  return text;
}

// The lines of a java statement's arguments as one line: each line's mark and line end
// a blank, the blanks indenting the next line gone.
KVTString joinedJavaLines(const KVTString& lines, const KVTString& backslash) {
  KVTString rest(lines);
  KVTString joined;
  while (rest.length() != 0) {
    const bool last = rest.indexOf('\n') == 0;
    KVTString line = kvtTakeLine(rest);
    line.strip();
    if (!last) line = withoutJavaMark(line, backslash);
    if (line.length() == 0) continue;
    if (joined.length() != 0) joined += " ";
    joined += line;
  }
  return joined;
}

// The lines of a java statement's arguments as they are written again: each as it
// stood, its indent included, with CR LF between them and no blanks at their ends.
KVTString javaLines(const KVTString& lines) {
  KVTString rest(lines);
  KVTString out;
  while (rest.length() != 0) {
    KVTString line = kvtTakeLine(rest);
    line.stripTrailing();
    if (line.length() == 0) continue;
    if (out.length() != 0) out += "\r\n";
    out += line;
  }
  return out;
}

// Whether each of the lines after a java statement's first one reads back as a line of
// the statement: one that is empty or begins a statement of its own ends it before.
bool readBackAsContinuations(const KVTString& lines) {
  KVTString rest(lines);
  while (rest.length() != 0) {
    KVTString line = kvtTakeLine(rest);
    line.strip();
    if (line.length() == 0 || kvtBeginsStatement(line)) return false;
  }
  return true;
}

}  // namespace

KVTJVM::KVTJVM() : javaOptions(new KVTJavaOptions) {
  javaOptions->setAddCPString(1);
  initPrototype(kApplJvm, {kProgram, kArgs, kLabel});
  setHTMLfromJO();
}

KVTJVM::KVTJVM(const KVTString& statement, const PgmCmdType& type, const KVTString version,
               Converter* converter) {
  KVT_TRACE_FUNCTION(kvtFunctionId(kTraceUnitJvm, kStatementFunction));
  KVTString rest;
  takeStatementStart(rest, statement, kApplJvm, type, version, converter, kLabel, programWord);
  unsigned lf = rest.indexOf('\n');
  if (lf) {
    KVTString line = rest.subString(1, lf);
    rest.remove(1, lf);
    line.strip();
    if (kvtEndsWithChar(line, backslash)) {
      line.remove(kvtLastCharPos(line), backslash.length());
      line.strip();
    }
    if (line.length()) {
      removeTwinEscape(line);
      storedOptions = line;
      javaOptions = new KVTJavaOptions(line, version, 1, converter);
    } else {
      javaOptions = new KVTJavaOptions(converter, 1);
    }
  } else {
    // A java statement always spans at least two lines.
    javaOptions = new KVTJavaOptions(converter, 1);
    rest = "";
  }
  setHTMLfromJO();
  if (!hasClasspath) rest = "";
  // The class line: the class, then words no field shows, which stay on it as they
  // stand whatever the row's fields say.
  const bool argsFollow = rest.indexOf('\n') != 0;
  KVTString classLine = kvtTakeLine(rest);
  classLine.strip();
  if (argsFollow) classLine = withoutJavaMark(classLine, backslash);
  KVTString program;
  if (classLine.numWords()) {
    program = classLine.word(1);
    classLine.removeWords(1, 1);
    classLine.strip();
  }
  valid = program.length() && hasClasspath ? 1 : 0;
  addVar(kProgram, program);
  keepWords(kProgram, {}, classLine);
  // The arguments' field shows their lines joined; while it comes back as shown they
  // are written on the lines they stood on.
  KVTString args = joinedJavaLines(rest, backslash);
  removeTwinEscape(args);
  args.strip();
  addVar(kArgs, args);
  if (rest.indexOf('\n') != 0) keepWords(kArgs, {kArgs}, javaLines(rest));
  // A statement that could not be written so that it reads back as itself (its class
  // made a keyword by the mark that ended it) is not complete: the file keeps it as read.
  if (valid == 1) {
    KVTString classText, argsText;
    if (!writtenLines(classText, argsText)) valid = 0;
  }
  endStatement();
}

KVTJVM::KVTJVM(const KVTElementList& posted, const PgmCmdType& type, Converter* converter)
    : javaOptions(new KVTJavaOptions(converter, 1)) {
  KVT_TRACE_FUNCTION(kvtFunctionId(kTraceUnitJvm, kFormFunction));
  beginForm(kApplJvm, type, converter);
  KVTString program = takePostedProgram(posted, kProgram);
  // The row's options as the page showed them (as stored), with the values typed
  // over them: only an option whose value changed is written anew.
  storedOptions = postedText(posted, kStored);
  KVTJavaOptions typed(converter, 1);
  setJOfromHTML(posted, typed);
  *javaOptions = KVTJavaOptions(storedOptions, KVTString("R3M0"), 1, converter);
  // A stored row without a verify word shows the one the VM takes then; a new row
  // writes the word.
  if (storedOptions.length() && javaOptions->getVerifyOption() == kVerifyNone &&
      typed.getVerifyOption() == kVerifyRemote) {
    typed.setVerifyOption(kVerifyNone);
  }
  javaOptions->takeChanges(typed);
  setHTMLfromJO();
  addVar(kArgs, postedText(posted, kArgs));
  (void)takeKeptWords(posted, kProgram);  // none kept: the class line is the class alone
  (void)takeKeptWords(posted, kArgs);     // none kept: the arguments are written as typed
  // The class and the arguments stand on lines of their own, which a keyword or comment
  // mark at their start would make statements of their own.
  KVTString classText, argsText;
  if (program.length() != 0 && !writtenLines(classText, argsText)) {
    refuse(kvtBeginsStatement(classText) || classText.length() == 0 ? kProgram : kArgs);
  }
  takePostedMenuLabel(posted, kLabel);
  endForm(hasClasspath && program.length() ? 1 : 0);
  refuseIncomplete({kProgram, kPath, kArgs, kLabel}, {kProgram, kPath});
}

KVTJVM::~KVTJVM() { delete javaOptions; }

void KVTJVM::setCodeToJobP(Converter* converter) {
  KVTPgm::setCodeToJobP(converter);
  javaOptions->setCodeToJobP(converter);
}

void KVTJVM::setUpStrings() {
  KVTPgm::setUpStrings();
  setLiterals({{&programWord, "java"}});
}

void KVTJVM::setJOfromHTML(const KVTElementList& posted, KVTJavaOptions& jo) {
  if (!jo.setClasspath(postedText(posted, kPath))) refuse(kPath);
  for (const SizeField& size : kSizeFields) {
    const KVTString number = postedText(posted, size.number);
    KVTString unit = postedFirstWord(posted, size.unit);
    unit.upperCase();
    if (unit.length() == 0) unit = size.defaultUnit;
    size.set(jo, number, unit);
    // A size the option cannot take (not a number, a unit the page does not offer,
    // out of its range) is refused by its field, not left out of the statement.
    KVTString taken, takenUnit;
    size.get(jo, taken, takenUnit);
    const bool knownUnit = unit == "B" || unit == "K" || unit == "M";
    if (number.length() != 0 && (taken.length() == 0 || !knownUnit)) refuse(size.number);
  }
  VerifyOption verify = kVerifyRemote;
  KVTString word = postedFirstWord(posted, kVerify);
  word.upperCase();
  if (word == "ENABLE") verify = kVerifyAll;
  if (word == "DISABLE") verify = kVerifyNo;
  jo.setVerifyOption(verify);
  if (isPosted(posted, kNoAsyncGC)) jo.setNoAsyncGC(); else jo.resetNoAsyncGC();
  if (isPosted(posted, kVerbose)) jo.setVerbose(); else jo.resetVerbose();
  if (isPosted(posted, kGCVerbose)) jo.setVerboseGC(); else jo.resetVerboseGC();
  // Line feeds separate the properties; a single property holding a CR or NUL
  // inside would break the statement line.
  KVTString properties;
  if (auto* var = dynamic_cast<HTMLVariable*>(posted.elementWithKey(kProperties))) {
    properties = var->value;
    KVTString rest(properties);
    while (rest.length()) {
      KVTString line = kvtTakeLine(rest);
      line.strip();
      if (kvtHoldsLineBreakOrNul(line)) refuse(kProperties);
    }
  }
  if (!jo.setProperties(properties)) refuse(kProperties);
  jo.setOtherOptions(postedText(posted, kOther));
}

void KVTJVM::setHTMLfromJO() {
  const KVTJavaOptions& jo = *javaOptions;
  hasClasspath = jo.getClasspath().length() ? 1 : 0;
  addVar(kPath, jo.getClasspath());
  for (const SizeField& size : kSizeFields) {
    // A row without the size shows the unit a size typed there will take.
    KVTString number, unit(size.defaultUnit);
    size.get(jo, number, unit);
    addVar(size.number, number);
    addVar(size.unit, unit);
  }
  VerifyOption verify = jo.getVerifyOption();
  addVar(kVerify, verify == kVerifyAll ? "ENABLE" : verify == kVerifyNo ? "DISABLE" : "REMOTE");
  addVar(kNoAsyncGC, jo.isNoAsyncGC() ? "YES" : "NO");
  addVar(kVerbose, jo.isVerbose() ? "YES" : "NO");
  addVar(kGCVerbose, jo.isVerboseGC() ? "YES" : "NO");
  addVar(kProperties, jo.getProperties());
  addVar(kOther, jo.getOtherOptions());
  addVar(kStored, storedOptions);
}


bool KVTJVM::writtenLines(KVTString& classLine, KVTString& args) const {
  // Arguments whose field came back as shown stand on the lines they stood on.
  args = keptWordsOf(kArgs);
  if (args.length() == 0) {
    args = varValue(kArgs);
    kvtInsertTwinEscape(args, backslash);
  }
  // On the statement's last line a backslash would join the next statement to this one.
  args = kvtWithoutContinuation(args, backslash);
  classLine = varValue(kProgram);
  if (const KVTString& words = keptWordsOf(kProgram); words.length() != 0) {
    classLine += " ";
    classLine += words;
  }
  if (args.length() == 0) classLine = kvtWithoutContinuation(classLine, backslash);
  return readBackAsContinuations(classLine) && (args.length() == 0 || readBackAsContinuations(args));
}

const KVTString& KVTJVM::buildCommand() {
  command = "";
  if (valid != 1) return command;
  KVTString classLine, args;
  if (!writtenLines(classLine, args)) return command;  // it would not read back as itself
  const KVTString program = classLine.numWords() ? classLine.word(1) : KVTString();
  if (program.length() == 0) return command;  // nothing the statement could start
  appendStatementStart(command, firstNonEmpty(varValue(kLabel), program, programWord));
  KVTString options = javaOptions->editedOptionsString();
  insertTwinEscape(options);
  command += " ";
  command += programWord;
  command += " ";
  command += options;
  command += " ";
  command += backslash;
  command += "\r\n";
  command += classLine;
  if (args.length()) {
    command += " ";
    command += backslash;
    command += "\r\n";
    command += args;
  }
  command += "\r\n";
  return command;
}
