// KVTStartupFile: the writer and the operations the pages edit the model with.
#include <cstdint>
#include <cstring>

#include "startup/kvt_startup_file.h"
#include "startup/kvt_value_escapes.h"
#include "startup/startup_trace.h"

namespace {

KVTEnvironmentVar* findVar(const KVTElementList& list, const KVTString& name) {
  return dynamic_cast<KVTEnvironmentVar*>(list.elementWithKey(name));
}

bool endsWith(const KVTString& text, const char* suffix) {
  const unsigned n = static_cast<unsigned>(std::strlen(suffix));
  return text.length() > n && std::memcmp(static_cast<const char*>(text) + text.length() - n, suffix, n) == 0;
}

// True when every form variable of a program but its plain box holds what a blank
// row holds: nothing, an unticked box, a selection at its default, the corner of no
// geometry. A program that writes its kind's bare statement shows nothing so.
bool showsNothingInARow(const KVTProgram& program, const char* box) {
  KVTElementCursor c(program.getHTMLVars());
  for (c.setToFirst(); c.isValid(); c.setToNext()) {
    const auto* v = static_cast<const HTMLVariable*>(c.element());
    if (v->value.length() == 0 || v->value == "NO" || v->value == "DEFAULT" || v->name == box) continue;
    if (v->value == "UL" && endsWith(v->name, "*CORNER")) continue;
    return false;
  }
  return true;
}

// Calls f for each element of a list, in order.
template <typename T, typename F>
void forEach(const KVTLinkedList& list, F f) {
  KVTLinkCursor c(list);
  for (c.setToFirst(); c.isValid(); c.setToNext()) f(static_cast<T*>(c.element()));
}

}  // namespace

// ---------------------------------------------------------------------------
// Writer

const KVTString& KVTStartupFile::buildStartupFile() {
  KVT_TRACE_FUNCTION(kvtFunctionId(kTraceUnitStartupFile, 4));
  if (source.length() == 0 && !setsRunWm()) {
    // Half a row of that name holds no value the file could set.
    if (KVTEnvironmentVar* half = findEnvVar("RUNWM")) half->value = "YES";
    else addEnvVar("RUNWM", "YES");
  }
  KvtFileStatements statements;
  collectStatements(statements, false);
  fileText = KVTString();
  for (const KvtFileStatement& s : statements) fileText += s.text;
  fileText += keptLines;
  return fileText;
}

bool KVTStartupFile::editedStartupFile(KVTString& out) {
  buildStartupFile();
  KvtFileStatements now;
  collectStatements(now, true);
  if (!layout.changes(now)) return false;
  // A file of an earlier release is read with its old switches, which no statement
  // written now may keep: it is written whole, as the model writes it, in the file's
  // line ends.
  out = fileVersion == "R3M0" ? layout.rewrite(now) : layout.withFileLineEnds(fileText);
  return true;
}

void KVTStartupFile::collectStatements(KvtFileStatements& out, bool withPostedKept) const {
  KVTString version("VERSION R3M0\r\n");
  out.push_back({"VERSION", version});
  buildSource(out);
  // TRACE comes first; its value is read like any other, so it is written like one
  // (stored as read, a value's doubled backslashes would halve at every save). Without a
  // value it is half a row, as buildEnvVars leaves out.
  KVTEnvironmentVar* trace = findEnvVar("TRACE");
  if (trace != nullptr && trace->value.length() != 0) {
    appendSet(out, trace->name, encodedValue(trace->value));
  }
  if (source.length() == 0) buildVersionVars(out);
  buildGenVars(out);
  buildInetVars(out);
  buildEnvVars(out);
  // What a model without SOURCE gains when it is written (buildStartupFile).
  if (source.length() == 0 && !setsRunWm()) appendSet(out, "RUNWM", "YES");
  buildPrograms(out, kCmdMenuItem);
  buildPrograms(out, kCmdRun);
  if (withPostedKept) out.insert(out.end(), postedKept.begin(), postedKept.end());
}

bool KVTStartupFile::setsRunWm() const {
  const KVTEnvironmentVar* runWm = findEnvVar("RUNWM");
  return runWm != nullptr && runWm->value.length() != 0;
}

void KVTStartupFile::buildSource(KvtFileStatements& out) const {
  if (source.length()) out.push_back({"SOURCE", KVTString("SOURCE ") + source + "\r\n"});
}

void KVTStartupFile::appendSet(KvtFileStatements& out, const KVTString& name, const KVTString& value) const {
  KVTString text("SET ");
  text += name;
  text += " ";
  text += value;
  text += "\r\n";
  out.push_back({kvtSetStatementKey(name), text});
}

KVTString KVTStartupFile::encodedValue(const KVTString& stored) const {
  KVTString copy(stored);
  changeQuotesBack(copy);
  if (copy.numWords() > 1) insertEscape(copy);
  // A one-word value that begins or ends with a quote is enclosed too: bare,
  // the reader would take that quote for an enclosing one.
  const bool edgeQuote = copy.indexOf(quote) == 1 || kvtEndsWithChar(copy, quote);
  insertTwinEscape(copy);
  if (stored.numWords() >= 2 || edgeQuote) return quote + copy + quote;
  return copy;
}

KVTString KVTStartupFile::shownStatements(ShownKind kind) const {
  KvtFileStatements shown;
  switch (kind) {
    case ShownKind::kRun:
      buildPrograms(shown, kCmdRun);
      break;
    case ShownKind::kMenu:
      buildSource(shown);
      buildGenVars(shown);
      buildPrograms(shown, kCmdMenuItem);
      break;
    case ShownKind::kEnv:
      buildEnvVars(shown);
      break;
    case ShownKind::kInet:
      // Each value as held: what the page shows does not hang on whether the file
      // sources another.
      forEach<KVTEnvironmentVar>(inetVars, [&](KVTEnvironmentVar* var) {
        appendSet(shown, var->name, encodedValue(var->value));
      });
      break;
  }
  return kvtStatementsText(shown);
}

void KVTStartupFile::buildVersionVars(KvtFileStatements& out) const {
  const bool old = fileVersion != "R3M0";
  forEach<KVTEnvironmentVar>(versionVars, [&](KVTEnvironmentVar* var) {
    if (old) {
      appendSet(out, var->name, "R3M0");
    } else if (var->value.length()) {
      appendSet(out, var->name, encodedValue(var->value));
    }
  });
}

void KVTStartupFile::buildGenVars(KvtFileStatements& out) const {
  forEach<KVTEnvironmentVar>(genVars, [&](KVTEnvironmentVar* var) {
    if (var->value.length()) appendSet(out, var->name, encodedValue(var->value));
  });
}

void KVTStartupFile::buildInetVars(KvtFileStatements& out) const {
  forEach<KVTEnvironmentVar>(inetVars, [&](KVTEnvironmentVar* var) {
    if (var->value.length()) {
      appendSet(out, var->name, encodedValue(var->value));
    } else if (source.length() == 0 && var->name != "JITC_ENABLED") {
      appendSet(out, var->name, "NO");
    }
  });
}

void KVTStartupFile::buildEnvVars(KvtFileStatements& out) const {
  // Half a row (a name without a value, or a value without a name) is held only to show
  // a page again as typed: as a statement it would set nothing, or read back as another.
  forEach<KVTEnvironmentVar>(envVars, [&](KVTEnvironmentVar* var) {
    if (var->name != "TRACE" && var->name.length() != 0 && var->value.length() != 0) {
      appendSet(out, var->name, encodedValue(var->value));
    }
  });
}

std::string KVTStartupFile::programKey(const KVTProgram& program) {
  std::string key(program.getPgmCmdType() == kCmdRun ? "RUN " : "MENUITEM ");
  key += std::to_string(static_cast<unsigned>(program.getApplType()));
  return key;
}

void KVTStartupFile::buildPrograms(KvtFileStatements& out, const PgmCmdType& cmdType) const {
  forEach<KVTProgram>(cmdType == kCmdRun ? runPgms : menuPgms, [&](KVTProgram* pgm) {
    if (pgm->isValid() == 1) out.push_back({programKey(*pgm), pgm->buildCommand()});
  });
}

// ---------------------------------------------------------------------------
// Programs

void KVTStartupFile::getPgms(KVTLinkedList& out, const PgmCmdType& cmdType, const ApplType& applType) {
  out.removeAll();
  forEach<KVTProgram>(cmdType == kCmdRun ? runPgms : menuPgms, [&](KVTProgram* pgm) {
    const auto* typed = dynamic_cast<const KVTPgm*>(pgm);
    const bool shown = pgm->isValid() == 1 || (typed != nullptr && typed->isShownAsTyped());
    if (shown && pgm->getApplType() == applType) out.add(pgm);
  });
}

void KVTStartupFile::getPgms(KVTLinkedList& out) const {
  out.removeAll();
  out += runPgms;
  out += menuPgms;
}

KVTPgm* KVTStartupFile::makePgm(const KVTElementList& posted, const PgmCmdType& cmdType,
                                const ApplType& applType) const {
  KVTPgm* element = nullptr;
  switch (applType) {
    case kAppl5250: element = new KVTtl5250(posted, cmdType, codeToJobP); break;
    case kApplJvm: element = new KVTJVM(posted, cmdType, codeToJobP); break;
    case kApplRsh: {
      element = new KVTRSH(posted, cmdType, codeToJobP);
      auto* host = dynamic_cast<HTMLVariable*>(posted.elementWithKey("KVT_SUB_RSH*HOSTNAME"));
      // A refused row stays a remote shell, so the page can name the field.
      if (host && host->value.length() && KVTLPgm::isLoopbackHost(host->value, localhostWord) &&
          element->getRefusedField().length() == 0) {
        element = new KVTLPgm(element);
      }
      break;
    }
    case kAppl3270: element = new KVTtl3270(posted, cmdType, codeToJobP); break;
    case kApplAppletViewer: element = new KVTAV(posted, cmdType, codeToJobP); break;
    case kApplWebBrowser: element = new KVTWebBrowser(posted, cmdType, codeToJobP); break;
    case kApplVt320: element = new KVTvt320(posted, cmdType, codeToJobP); break;
    case kApplLocalPgm: element = new KVTLPgm(posted, cmdType, codeToJobP); break;
    default: break;
  }
  return element;
}

KVTPgm* KVTStartupFile::setPgm(const KVTElementList& posted, const PgmCmdType& cmdType,
                               const ApplType& applType) {
  KVT_TRACE_FUNCTION(kvtFunctionId(kTraceUnitStartupFile, 5));
  KVTPgm* element = makePgm(posted, cmdType, applType);
  if (element == nullptr) return element;
  // A second plain program is kept like one read from a file, but before the lines
  // read: the last of those may be a statement that would run on through it.
  const unsigned keptBefore = keptLines.length();
  if (!addPgm(element, cmdType, element->buildCommand(), postedKeptEnd)) {
    postedKept.push_back({programKey(*element), element->buildCommand()});
  }
  postedKeptEnd += keptLines.length() - keptBefore;
  return element;
}

bool KVTStartupFile::addPgm(KVTPgm* element, const PgmCmdType& cmdType, const KVTString& statement,
                            unsigned keepAt) {
  const std::uint16_t kind = std::uint16_t(1u << (element->getApplType() & 15));
  if (showsAsPlainBox(*element)) {
    // The pages show a kind's plain program as one box, so a second one would be an
    // empty row that a save drops: it is kept as read and written back.
    if (plainRunKinds & kind) {
      keepLineAt(statement, keepAt);
      return false;
    }
    plainRunKinds |= kind;
  }
  (cmdType == kCmdRun ? runPgms : menuPgms).add(element);
  return true;
}

bool KVTStartupFile::showsAsPlainBox(KVTProgram& program) const {
  const ApplType kind = program.getApplType();
  const char* box = kvtPlainBoxOf(kind);
  if (*box == '\0' || program.getPgmCmdType() != kCmdRun || program.isValid() != 1) return false;
  if (!showsNothingInARow(program, box)) return false;  // spares writing the statement
  const unsigned slot = kind & 15;
  if (!(madePlainStatements & (1u << slot))) {
    KVTElementList row;
    row.add(new HTMLVariable(box, ""));
    KVTPgm* plain = makePgm(row, kCmdRun, kind);
    row.removeAll();
    if (plain != nullptr) plainStatements[slot] = plain->buildCommand();
    madePlainStatements |= std::uint16_t(1u << slot);
  }
  return plainStatements[slot].length() != 0 && program.buildCommand() == plainStatements[slot];
}

void KVTStartupFile::deleteAllRun() {
  runPgms.removeAll();
  plainRunKinds = 0;
  postedKept.clear();
}
void KVTStartupFile::deleteAllMenu() { menuPgms.removeAll(); }

// ---------------------------------------------------------------------------
// Variables

void KVTStartupFile::getAllEnv(KVTElementList& out) const { envVars.clone(out); }
void KVTStartupFile::getAllInet(KVTElementList& out) const { inetVars.clone(out); }
void KVTStartupFile::getAllVersion(KVTElementList& out) const { versionVars.clone(out); }

void KVTStartupFile::getAllGen(KVTElementList& out) const {
  out.removeAll();
  if (localeFile) localeFile->getAllGen(out);
  out += genVars;
}

void KVTStartupFile::deleteAllEnv() {
  envVars.removeAll();
  envVarsByName.clear();
}

int KVTStartupFile::setSource(const KVTString& path) {
  KVTString p(path);
  p.strip();  // as a SOURCE line reads it
  if (kvtHoldsLineBreakOrNul(p)) return 0;
  source = p;
  return 1;
}

// ---------------------------------------------------------------------------
// Form variables

ApplType KVTStartupFile::getApplType(const char* formName) const {
  static const struct {
    const char* word;
    ApplType kind;
  } kTypeWords[] = {
      {"5250", kAppl5250},     {"JVM", kApplJvm},          {"RSH", kApplRsh},  {"3270", kAppl3270},
      {"MOSAIC", kApplMosaic}, {"TL", kApplWebBrowser},    {"ENV", kApplEnv},  {"AV", kApplAppletViewer},
      {"INET", kApplInet},     {"GEN", kApplGen},          {"VT320", kApplVt320}, {"LPGM", kApplLocalPgm},
  };
  // "KVT_SUB_" is skipped unread; a shorter name names no kind.
  if (formName == nullptr || std::strlen(formName) <= 8) return kApplNone;
  const char* word = formName + 8;
  const char* star = std::strchr(word, '*');
  if (star == nullptr) return kApplNone;
  std::size_t n = static_cast<std::size_t>(star - word);
  for (const auto& t : kTypeWords) {
    if (std::strlen(t.word) == n && std::memcmp(t.word, word, n) == 0) return t.kind;
  }
  return kApplNone;
}

void KVTStartupFile::getSeedHTMLVars(KVTElementList& out) const { seedHtmlVars.clone(out); }

void KVTStartupFile::getApplHTMLVars(KVTElementList& out, const ApplType& applType) const {
  const KVTPgm* prototype = nullptr;
  switch (applType) {
    case kAppl5250: prototype = &prototypes().tl5250; break;
    case kApplJvm: prototype = &prototypes().jvm; break;
    case kApplRsh: prototype = &prototypes().rsh; break;
    case kAppl3270: prototype = &prototypes().tl3270; break;
    case kApplMosaic: prototype = &prototypes().mosaic; break;
    case kApplAppletViewer: prototype = &prototypes().av; break;
    case kApplWebBrowser: prototype = &prototypes().webBrowser; break;
    case kApplVt320: prototype = &prototypes().vt320; break;
    case kApplLocalPgm: prototype = &prototypes().lpgm; break;
    default: break;
  }
  if (prototype) {
    prototype->getHTMLVars(out);
  } else {
    envHtmlVars.clone(out);
  }
}

// ---------------------------------------------------------------------------
// Merge

KVTStartupFile& KVTStartupFile::operator+=(const KVTStartupFile& parent) {
  if (&parent == this) return *this;
  menuPgms += parent.menuPgms;
  runPgms += parent.runPgms;
  plainRunKinds |= parent.plainRunKinds;
  forEach<KVTEnvironmentVar>(parent.envVars, [&](KVTEnvironmentVar* var) {
    if (findEnvVar(var->name) == nullptr) addEnvVar(var->name, var->value);
  });
  // Names this model lacks (models built from other Internet-variable lists)
  // are left out: there is no entry to fill.
  forEach<KVTEnvironmentVar>(parent.inetVars, [&](KVTEnvironmentVar* var) {
    KVTEnvironmentVar* own = findVar(inetVars, var->name);
    if (own && own->value.length() == 0) own->value = var->value;
  });
  forEach<KVTEnvironmentVar>(parent.versionVars, [&](KVTEnvironmentVar* var) {
    if (KVTEnvironmentVar* own = findVar(versionVars, var->name)) own->value = var->value;
  });
  return *this;
}
