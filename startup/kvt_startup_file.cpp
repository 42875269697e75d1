// KVTStartupFile: construction and the parser (SET statements are read in
// kvt_startup_vars.cpp, the writer and editing live in kvt_startup_writer.cpp).
#include "startup/kvt_startup_file.h"

#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/kvt_converter.h"
#include "foundation/kvt_exports.h"
#include "startup/kvt_form_fields.h"
#include "startup/kvt_value_escapes.h"
#include "startup/startup_trace.h"

namespace {

// A copy of an exported path buffer that never reads past its end, whatever
// the migration left in it.
KVTString boundedCopy(const char* buffer, std::size_t size) {
  return KVTString(buffer, static_cast<unsigned>(strnlen(buffer, size)));
}

// True when the text has at least n words: the scan stops at the nth word.
bool hasWords(const KVTString& text, unsigned n) { return text.indexOfWord(n) != 0; }

const char* const kGeneralNames[] = {"KVT_LOGOUT", "KVT_HIDE", "KVT_TOPBOTTOM", "KVT_LOCK"};
const char* const kVersionNames[] = {"KVT_NAV_PREF_VERSION", "KVT_MWM_PREF_VERSION", "KVT_DSKWM_PREF_VERSION",
                                     "KVT_TL5250_PREF_VERSION", "KVT_TL3270_PREF_VERSION"};

}  // namespace

KVTStartupFile::KVTStartupFile(const KVTString& text, KVTLocaleFile* locale, const KVTString& inetNames,
                               Converter* converter)
    : codeToJobP(converter), localeFile(locale) {
  KVT_TRACE_FUNCTION(kvtFunctionId(kTraceUnitStartupFile, 1));
  setUpStrings();
  setUpInetVars(inetNames);
  setUpGenVars();
  setUpVersionVars();
  parse(text);
  setSeedHTMLVars();
  setEnvHTMLVars();
}

KVTStartupFile::~KVTStartupFile() = default;  // lists drop their links; elements stay registered

const KVTStartupFile::Prototypes& KVTStartupFile::prototypes() const {
  if (!madePrototypes) {
    madePrototypes = std::make_unique<Prototypes>();
    Prototypes& p = *madePrototypes;
    for (KVTPgm* prototype : std::initializer_list<KVTPgm*>{&p.tl5250, &p.jvm, &p.rsh, &p.lpgm, &p.tl3270,
                                                            &p.mosaic, &p.av, &p.webBrowser, &p.vt320}) {
      prototype->setCodeToJobP(codeToJobP);
    }
  }
  return *madePrototypes;
}

void KVTStartupFile::setUpStrings() {
  struct Word {
    KVTString* field;
    const char* text;
  };
  const Word words[] = {
      {&quote, "\""},          {&javaWord, "java"},     {&rshWord, "rsh"},
      {&localhostWord, "localhost"},
      {&xhostWord, "xhost"},   {&loadbWord, "loadb"},   {&tlbWord, "tlb"},
      {&webnavWord, "webnav"}, {&tltermWord, "tlterm"}, {&wmWord, "wm"},
      {&mwmWord, "mwm"},       {&appletviewerWord, "appletviewer"},
      {&backslash, "\\"},      {&quoteEntity, "&quot;"}, {&commentMark, "!"},
      {&productSource, "${KVT_PROD_SYSDEFAULTS}/startup.kvt"},
      {&groupSource, "${KVT_GROUP_PREFS}/startup.kvt"},
  };
  KVTString prefix("tl");
  oldProductStartup = boundedCopy(STAGE1_PROD_SHIPPED_STARTUP, sizeof STAGE1_PROD_SHIPPED_STARTUP);
  oldAdminStartup = boundedCopy(STAGE1_USER_ADMIN_STARTUP, sizeof STAGE1_USER_ADMIN_STARTUP);
  for (const Word& w : words) *w.field = w.text;
  if (codeToJobP) {
    int rc = 0;
    for (const Word& w : words) codeToJobP->Convert(*w.field, *w.field, rc);
    for (KVTString* s : {&oldProductStartup, &oldAdminStartup, &prefix}) codeToJobP->Convert(*s, *s, rc);
  }
  tl5250Word = prefix + "5250";
  tl3270Word = prefix + "3270";
}

void KVTStartupFile::setUpInetVars(const KVTString& inetNames) {
  for (unsigned i = 1, n = inetNames.numWords(); i <= n; ++i) {
    addFixedVar(inetVars, kInetFamily, inetNames.word(i));
  }
}

void KVTStartupFile::setUpGenVars() {
  for (const char* name : kGeneralNames) addFixedVar(genVars, kGenFamily, name);
}

void KVTStartupFile::setUpVersionVars() {
  for (const char* name : kVersionNames) addFixedVar(versionVars, kVersionFamily, name);
}

void KVTStartupFile::setSeedHTMLVars() {
  // The pages' fields that post a row of their kind, in the table's order of kinds.
  for (const KVTFormField& field : kvtStartupFormFields()) {
    if ((field.roles & kFieldSeed) == 0) continue;
    seedHtmlVars.add(new HTMLVariable(KVTString(field.key.data(), static_cast<unsigned>(field.key.size())), ""));
  }
}

void KVTStartupFile::setEnvHTMLVars() {
  envHtmlVars.add(new HTMLVariable("KVT_SUB_ENV*NAME", ""));
  envHtmlVars.add(new HTMLVariable("KVT_SUB_ENV*SETTING", ""));
}

void KVTStartupFile::keepLine(const KVTString& statement) { keepLineAt(statement, keptLines.length()); }

void KVTStartupFile::keepLineAt(const KVTString& statement, unsigned offset) {
  // A joined statement keeps its lines; each is written with CR LF.
  KVTString kept;
  KVTString rest(statement);
  for (;;) {
    unsigned lf = rest.indexOf('\n');
    KVTString line = lf ? rest.subString(1, lf - 1) : rest;
    line.stripTrailing();
    kept += line;
    kept += "\r\n";
    if (!lf) break;
    rest.remove(1, lf);
    if (rest.length() == 0) break;
  }
  keptLines.insert(kept, offset);
}

void KVTStartupFile::splitStatements(const KVTString& text, std::vector<ReadStatement>& out) const {
  // One statement a line; a program's statement runs on through the lines its
  // continuations take. Blank lines are no statement.
  unsigned pos = 1;
  while (pos <= text.length()) {
    const unsigned lineStart = pos;
    const unsigned lf = text.indexOf('\n', pos);
    unsigned lineEnd = lf ? lf : text.length() + 1;  // position of the LF, or one past the end
    KVTString line = text.subString(lineStart, lineEnd - lineStart);
    line.strip();
    if (line.length()) {
      ReadStatement statement;
      if (hasWords(line, 2)) {
        const std::string_view keyword(static_cast<const char*>(line) + line.indexOfWord(1) - 1,
                                       line.lengthOfWord(1));
        const bool run = keyword == "RUN";
        if (run) {
          statement.program = extractRunApplType(statement.kind, line);
        } else if (keyword == "MENUITEM") {
          statement.program = extractMenuApplType(statement.kind, line);
        }
        // A program statement of any kind runs on through its continuation lines:
        // they are read, changed and removed with it, never as statements of their own.
        if (statement.program) {
          const KVTString firstLine = line;
          const bool java = statement.kind == kApplJvm;
          if (const unsigned lastLine = processLineContinuation(lineStart, lineEnd, text, line, java)) {
            // Its last line ends in a mark that joins nothing: the statement is read
            // without it, and written so before a line it did not have after it.
            KVTString last = text.subString(lastLine, lineEnd - lastLine);
            last.stripTrailing();
            unsigned keptLength = 0;
            const KVTString ended = kvtWithoutDanglingMark(last, backslash, java, keptLength);
            statement.dangles = true;
            statement.markBegin = lastLine - 1 + keptLength;
            statement.markEnd = lastLine - 1 + last.length();
            statement.markInstead = ended.subString(keptLength + 1);
            line = kvtWithoutDanglingMark(line, backslash, java, keptLength);
          }
          // The program word may stand on a continuation line, or end in the mark.
          const KVTString joined = kvtJoinedContinuations(line, backslash);
          if (joined != firstLine) {
            statement.program = run ? extractRunApplType(statement.kind, joined)
                                    : extractMenuApplType(statement.kind, joined);
          }
        }
      }
      statement.begin = lineStart - 1;
      statement.end = lineEnd <= text.length() ? lineEnd : text.length();
      statement.line = line;
      out.push_back(statement);
    }
    pos = lineEnd + 1;
  }
}

bool KVTStartupFile::setsRunWmOtherThanYes(const std::vector<ReadStatement>& statements) const {
  // A VERSION line changes how the SET lines after it are taken, and a SET whose
  // value comes to nothing (an obsolete switch alone in a file of the previous
  // release, or blanks in quotes) sets nothing.
  KVTString version = fileVersion;
  bool otherwise = false;
  for (const ReadStatement& statement : statements) {
    const KVTString& line = statement.line;
    if (!hasWords(line, 2)) continue;
    const KVTString keyword = line.word(1);
    if (keyword == "VERSION") {
      version = line.word(2);
    } else if (keyword == "SET" && line.word(2) == "RUNWM" && hasWords(line, 3)) {
      // The value as the variable would hold it (see processEnvVar): one that comes
      // to nothing sets nothing, and leaves what an earlier line set.
      bool nothingToSet = false;
      KVTString value = setValueAsRead(line, version, nothingToSet);
      value.strip();
      if (value.length() != 0) {
        decodeValue(value, 1);
        otherwise = value != "YES";
      }
    }
  }
  return otherwise;
}

void KVTStartupFile::parse(const KVTString& fullText) {
  const KVTString text = kvtTextBeforeNul(fullText);
  layout.reset(text);
  std::vector<ReadStatement> statements;
  splitStatements(text, statements);
  runWmSetOtherwise = setsRunWmOtherThanYes(statements);
  KVTString pendingXhost;
  for (const ReadStatement& statement : statements) {
    currentStatement = layout.add(statement.begin, statement.end);
    if (statement.dangles) {
      layout.endsInDanglingMark(currentStatement, statement.markBegin, statement.markEnd, statement.markInstead);
    }
    KVTString line = statement.line;
    if (!hasWords(line, 2)) {
      keepLine(line);
      continue;
    }
    const std::string_view keyword(static_cast<const char*>(line) + line.indexOfWord(1) - 1,
                                   line.lengthOfWord(1));
    if (keyword == "RUN") {
      processProgram(statement.kind, kCmdRun, line, pendingXhost);
    } else if (keyword == "MENUITEM") {
      if (statement.program) {
        processProgram(statement.kind, kCmdMenuItem, line, pendingXhost);
      } else {
        keepLine(line);
      }
    } else if (keyword == "SOURCE") {
      extractAndMigrateSource(line);
      layout.take(currentStatement, "SOURCE", true);
    } else if (keyword == "SET") {
      extractEnvVarData(line);
    } else if (keyword == "VERSION") {
      parseVersion(line);
      layout.take(currentStatement, "VERSION", true);
    } else {
      keepLine(line);  // comments and statements of other keywords
    }
  }
  if (pendingXhost.length()) keepLineAt(pendingXhost, pendingXhostAt);
  if (runWmStandsIn && findEnvVar("RUNWM") == nullptr) addEnvVar("RUNWM", "YES");
  // A file without SOURCE holds "NO" for every Internet variable left empty (the
  // terminals take it for none), JITC_ENABLED excepted, whose NO is a value: the
  // pages show it as the empty value, which is written as the same NO again. With
  // SOURCE only what was set is written, and a NO there overrides the level above.
  if (source.length() == 0) {
    KVTElementCursor c(inetVars);
    for (c.setToFirst(); c.isValid(); c.setToNext()) {
      auto* var = static_cast<KVTEnvironmentVar*>(c.element());
      if (var->value == "NO" && var->name != "JITC_ENABLED") var->value = "";
    }
  }
  KvtFileStatements read;
  collectStatements(read, false);
  layout.setRead(std::move(read));
}

ApplType KVTStartupFile::fileApplType(const KVTString& programWord, const KVTString& nextWord) const {
  if (programWord == tl5250Word) return kAppl5250;
  if (programWord == javaWord) return kApplJvm;
  if (programWord == rshWord) return KVTLPgm::isLoopbackHost(nextWord, localhostWord) ? kApplLocalPgm : kApplRsh;
  if (programWord == tl3270Word) return kAppl3270;
  if (programWord == webnavWord) return kApplWebBrowser;
  if (programWord == xhostWord) return kApplXhost;
  if (programWord == mwmWord) return kApplMwm;
  if (programWord == appletviewerWord) return kApplAppletViewer;
  if (programWord == tltermWord) return kApplVt320;
  if (programWord == tlbWord) return kApplMosaic;
  if (programWord == wmWord) return kApplWm;
  return kApplNone;
}

ApplType KVTStartupFile::programApplType(const KVTString& text, unsigned first) const {
  KVTString programWord = text.word(first);
  KVTString nextWord;
  if (hasWords(text, first + 1)) {
    if (programWord == loadbWord) {
      programWord = text.word(first + 1);
      if (hasWords(text, first + 2)) nextWord = text.word(first + 2);
    } else {
      nextWord = text.word(first + 1);
    }
  }
  return fileApplType(programWord, nextWord);
}

int KVTStartupFile::extractRunApplType(ApplType& kind, const KVTString& line) const {
  kind = programApplType(line, 2);
  return 1;
}

int KVTStartupFile::extractMenuApplType(ApplType& kind, const KVTString& line) const {
  kind = kApplNone;
  unsigned first = line.indexOf(quote);
  unsigned second = first ? line.indexOf(quote, first + quote.length()) : 0;
  if (!first || !second) return 0;
  KVTString rest = line.subString(second + quote.length(), line.length() - second - quote.length() + 1);
  rest.strip();
  if (!hasWords(rest, 1)) return 0;
  kind = programApplType(rest, 1);
  return 1;
}

bool KVTStartupFile::beginsStatement(const KVTString& line) { return kvtBeginsStatement(line); }

unsigned KVTStartupFile::processLineContinuation(const unsigned& lineStart, unsigned& lineEnd,
                                                 const KVTString& text, KVTString& line, bool java) const {
  // While the statement ends in a continuation mark it runs on through the next line;
  // the earlier lines keep their backslashes and line ends inside the text. A blank
  // line, or one that begins a statement, is no line of it: the mark ends the statement
  // there (as it does on the last line of the text), so a mark left at the end of a
  // statement never takes in the next one.
  auto continues = [&] { return java ? kvtEndsWithChar(line, backslash) != 0 : kvtEndsInContinuation(line, backslash); };
  unsigned lastLineStart = lineStart;
  while (continues()) {
    if (lineEnd >= text.length()) return lastLineStart;
    unsigned lf = text.indexOf('\n', lineEnd + 1);
    const unsigned nextEnd = lf ? lf : text.length() + 1;
    KVTString next = text.subString(lineEnd + 1, nextEnd - lineEnd - 1);
    next.strip();
    // A java statement's line loses every backslash at its end when it is the last: one
    // that would then begin a statement is no line of it either.
    if (next.length() == 0 || beginsStatement(next) || (java && beginsStatement(kvtWithoutContinuation(next, backslash))))
      return lastLineStart;
    lastLineStart = lineEnd + 1;
    lineEnd = nextEnd;
    line = text.subString(lineStart, lineEnd - lineStart);
    line.strip();
  }
  return 0;
}

void KVTStartupFile::processProgram(const ApplType& kind, const PgmCmdType& cmdType, KVTString& line,
                                    KVTString& pendingXhost) {
  KVT_TRACE_FUNCTION(kvtFunctionId(kTraceUnitStartupFile, 2));
  KVTPgm* element = nullptr;
  // A java statement keeps its lines (its element reads them); every other kind reads
  // its continuation lines as one line.
  if (kind != kApplJvm) line = kvtJoinedContinuations(line, backslash);
  KVTString statement = line;
  int xhostStatement = -1;  // the pending xhost line this element takes
  bool outdated = false;    // a statement of an older form, always written in the current one
  switch (kind) {
    case kAppl5250:
      element = new KVTtl5250(line, cmdType, fileVersion, codeToJobP);
      break;
    case kApplJvm:
      // The statement runs on through its continuation lines (splitStatements), a mark
      // that joins nothing gone, and is kept so should the element not be complete.
      element = new KVTJVM(line, cmdType, fileVersion, codeToJobP);
      break;
    case kApplRsh:
      if (pendingXhost.length()) {
        element = new KVTRSH(pendingXhost + "\r\n" + line, cmdType, fileVersion, codeToJobP);
        // An incomplete one is kept as read: its xhost line in its own place.
        if (!element->isValid()) keepLineAt(pendingXhost, pendingXhostAt);
        xhostStatement = static_cast<int>(pendingXhostStatement);
      } else {
        element = new KVTRSH(line, cmdType, fileVersion, codeToJobP);
      }
      pendingXhost = "";
      break;
    case kAppl3270:
      element = new KVTtl3270(line, cmdType, fileVersion, codeToJobP);
      break;
    case kApplMosaic:
      element = new KVTWebBrowser(line, cmdType, fileVersion, 0, codeToJobP);
      outdated = true;
      break;
    case kApplXhost:
      // A menu entry that runs xhost is what the terminal's menu offers, not the
      // permission of a remote shell's window: kept as read, and an xhost waiting
      // for its rsh statement still waits.
      if (cmdType != kCmdRun) {
        keepLine(line);
        return;
      }
      // Kept for the next rsh statement; one that none takes is kept as read,
      // in its place among the other lines kept.
      if (pendingXhost.length()) keepLineAt(pendingXhost, pendingXhostAt);
      pendingXhost = line + "\r\n";
      pendingXhostAt = keptLines.length();
      pendingXhostStatement = currentStatement;
      return;
    case kApplAppletViewer:
      element = new KVTAV(line, cmdType, fileVersion, codeToJobP);
      break;
    case kApplWebBrowser:
      element = new KVTWebBrowser(line, cmdType, fileVersion, 1, codeToJobP);
      break;
    case kApplVt320:
      element = new KVTvt320(line, cmdType, fileVersion, codeToJobP);
      break;
    case kApplLocalPgm:
      // A program on the terminal itself needs no X permission: the xhost
      // goes. An incomplete one is kept as read, its xhost line in its place.
      element = new KVTLPgm(line, cmdType, fileVersion, codeToJobP);
      if (pendingXhost.length()) {
        if (!element->isValid()) {
          keepLineAt(pendingXhost, pendingXhostAt);
        } else {
          layout.drop(pendingXhostStatement);
        }
      }
      pendingXhost = "";
      break;
    case kApplMwm:
      // The window manager alone is what RUNWM=YES starts: the variable stands for
      // it, unless the file sets RUNWM to something else. One started with switches
      // of its own, or from the menu, is kept as read.
      if (cmdType == kCmdRun && !hasWords(line, 3) && !runWmSetOtherwise) {
        runWmStandsIn = true;
        layout.take(currentStatement, kvtSetStatementKey("RUNWM"), true);
        return;
      }
      keepLine(line);
      return;
    default:
      keepLine(line);  // a program this model has no kind for
      return;
  }
  // A file of an earlier release loses its old switches as it is read. A statement kept
  // as read (a kind's second plain program) is kept as the model read it, or the next
  // reading, of a file now current, would take the switches for a row's parameters and
  // write that row elsewhere.
  if (fileVersion != "R3M0" && element->isValid() == 1) statement = element->buildCommand();
  // A menu entry read without a label shows the label it is written with: stored
  // without one, the file would not hold what the page shows.
  if (cmdType == kCmdMenuItem && !outdated && element->isValid() == 1) {
    outdated = hasEmptyMenuLabel(line) && !hasEmptyMenuLabel(element->buildCommand());
  }
  if (addPgm(element, cmdType, statement, keptLines.length())) {
    if (!element->isValid()) {
      keepLine(statement);
    } else {
      layout.take(currentStatement, programKey(*element), false, outdated);
      if (xhostStatement >= 0) layout.join(static_cast<unsigned>(xhostStatement), currentStatement);
    }
  }
}

bool KVTStartupFile::hasEmptyMenuLabel(const KVTString& line) const {
  const unsigned first = line.indexOf(quote);
  const unsigned second = first ? line.indexOf(quote, first + quote.length()) : 0;
  if (second == 0) return false;
  KVTString label = line.subString(first + quote.length(), second - first - quote.length());
  label.strip();
  return label.length() == 0;
}

void KVTStartupFile::extractAndMigrateSource(const KVTString& line) {
  // The path is the rest of the line: a path with a blank is kept whole.
  source = line.words(2, 0);
  source.strip();
  if (source == oldProductStartup) {
    source = productSource;
  } else if (source == oldAdminStartup) {
    source = groupSource;
  }
}

void KVTStartupFile::parseVersion(const KVTString& line) { fileVersion = line.word(2); }
