// TerminalPreferenceGroup: creating the files of each scope, loading a scope, and
// rewriting the model into its files.
//
// Files of the scopes (below "tessel/prodbase/configs/" and "tessel/userbase/"):
//   system      defaults.kvt, with defaults.dft created empty beside it
//   terminal N  N.tlt, with the stub file N (three "read" lines) and an empty N.trm
//   user N      users/N/N.tlu (first line: "read" of its N.usr), with an empty N.usr
//   group N     groups/N/N.tlg (first line: "read" of its N.grp), with an empty N.grp
// The file layer writes into work files that replace the stored files only when they
// are closed, and keeps other writers out of a file while it is open for writing.
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "foundation/kvt_element.h"
#include "foundation/kvt_factory.h"
#include "foundation/kvt_file.h"
#include "hardware/configd_resource.h"
#include "hardware/terminal_preference_group.h"
#include "hardware/tpg_internal.h"
#include "foundation/kvt_name_rules.h"
#include "startup/kvt_file_layout.h"

namespace {

// Access words of the files: the owner has full control; for files of the system and
// of terminals KVTUser may read them, for those of a user or group nobody else may.
constexpr unsigned kOwnerAccess = 4;
constexpr unsigned kReadAccess = 5;

}  // namespace

int TerminalPreferenceGroup::writeText(KvtFile* file, const KVTString& text, int& rc) {
  if (file == nullptr) {
    rc = kFileErrBadHandle;
    return 0;
  }
  KVTString copy = text;  // the file converts what it writes in place
  int written = 0;
  return file->writeFile(copy, written, rc) && rc == 0 ? 1 : 0;
}

bool TerminalPreferenceGroup::holdSettings(int& rc) {
  const int busy = settingsLock.acquireUnlessNoFolder();
  if (busy == 0) return true;
  rc = KvtSettingsLock::saveRefusal(busy);
  return false;
}

int TerminalPreferenceGroup::createSystemFiles(int& rc) {
  KVT_TRACE_FUNCTION(tpg::functionId(40));
  const KVTString folder = convertLiteral(tpg::kConfigsFolder);
  const KVTString admin = convertLiteral(tpg::kAdminOwner);
  systemFile = folder + convertLiteral(tpg::kSystemFileName);
  systemErrorFile = systemFile;
  if (!holdSettings(rc)) return 20;
  dropFile(systemFileHandle);
  systemFileHandle = makeFile(systemFile);
  if (systemFileHandle == nullptr ||
      !systemFileHandle->openFile(3, rc, 1, 1, kOwnerAccess, 0, kReadAccess, admin, OWNER_SYSTEM)) {
    if (systemFileHandle == nullptr) rc = kFileErrOther;
    tpg::traceFailure(tpg::functionId(40), 1, "OPENFAIL", rc, systemFile);
    KVTFactory::deleteKvtFile(systemFileHandle);
    return 20;
  }
  // A missing companion is made with the system file's next rewrite: a load that
  // changes nothing makes no file.
  const KVTString companion = folder + convertLiteral(tpg::kSystemCompanionName);
  KvtFile* file = makeFile(companion);
  int created = file != nullptr &&
                file->openFile(3, rc, 2, 1, kOwnerAccess, 0, kReadAccess, admin, OWNER_SYSTEM);
  if (file != nullptr && (created || rc == kFileErrExists)) {
    if (created) {
      dropFile(companionFileHandle);
      companionFileHandle = file;
    } else {
      KVTFactory::deleteKvtFile(file);
    }
    rc = 0;
    return 0;
  }
  if (file == nullptr) rc = kFileErrOther;
  tpg::traceFailure(tpg::functionId(40), 2, "OPENFAIL", rc, companion);
  KVTFactory::deleteKvtFile(file);
  closeAbort();
  systemErrorFile = companion;
  return 20;
}

int TerminalPreferenceGroup::createTerminalFiles(KVTString& terminal, int& rc) {
  KVT_TRACE_FUNCTION(tpg::functionId(41));
  const KVTString folder = convertLiteral(tpg::kConfigsFolder);
  const KVTString admin = convertLiteral(tpg::kAdminOwner);
  const KVTString stub = folder + terminal;
  const KVTString trm = stub + convertLiteral(".trm");
  terminalFile = stub + convertLiteral(".tlt");
  terminalErrorFile = terminalFile;
  if (!kvtIsValidTerminalName(terminal)) {
    // The name becomes part of three paths: one that could leave the folder or name
    // something else is refused before any path is used.
    rc = kFileErrInvalid;
    terminalFile = KVTString();
    return 30;
  }
  if (!holdSettings(rc)) return 30;

  // Existing stub and ".trm" files are left alone; new ones are written at the update.
  auto fail = [&](KvtFile*& file, const KVTString& path, int result) {
    tpg::traceFailure(tpg::functionId(41), static_cast<std::uint8_t>(result), "OPENFAIL", rc, path);
    KVTFactory::deleteKvtFile(file);
    closeAbort();
    terminalErrorFile = path;
    return result;
  };
  dropFile(stubFileHandle);
  stubFileHandle = makeFile(stub);
  if (stubFileHandle == nullptr) rc = kFileErrOther;
  if (stubFileHandle != nullptr &&
      stubFileHandle->openFile(2, rc, 2, 1, kOwnerAccess, 0, kReadAccess, admin, OWNER_SYSTEM)) {
    KVTString text = convertLiteral("read standard.kvt\nread .tlt\nread .trm");
    text.insert(terminal, text.indexOfWord(6) - 1);
    text.insert(terminal, text.indexOfWord(4) - 1);
    if (!writeText(stubFileHandle, text, rc)) {
      tpg::traceFailure(tpg::functionId(41), 1, "WRITEFAIL", rc, stub);
      closeAbort();
      terminalErrorFile = stub;
      return 32;
    }
  } else if (rc != kFileErrExists) {
    return fail(stubFileHandle, stub, 30);
  }

  dropFile(trmFileHandle);
  trmFileHandle = makeFile(trm);
  if (trmFileHandle == nullptr) rc = kFileErrOther;
  if (trmFileHandle == nullptr ||
      (!trmFileHandle->openFile(3, rc, 2, 1, kOwnerAccess, 0, kReadAccess, admin, OWNER_SYSTEM) &&
       rc != kFileErrExists)) {
    return fail(trmFileHandle, trm, 30);
  }

  dropFile(terminalFileHandle);
  terminalFileHandle = makeFile(terminalFile);
  if (terminalFileHandle == nullptr) rc = kFileErrOther;
  if (terminalFileHandle == nullptr ||
      !terminalFileHandle->openFile(3, rc, 1, 1, kOwnerAccess, 0, kReadAccess, admin,
                                    OWNER_SYSTEM)) {
    return fail(terminalFileHandle, terminalFile, 30);
  }
  rc = 0;
  return 0;
}

int TerminalPreferenceGroup::createUserFiles(KVTString& user, KVTString& owner, int& rc) {
  return createScopeFiles(Scope::kUser, user, owner, rc);
}

int TerminalPreferenceGroup::createGroupFiles(KVTString& group, KVTString& owner, int& rc) {
  return createScopeFiles(Scope::kGroup, group, owner, rc);
}

int TerminalPreferenceGroup::createScopeFiles(Scope scope, KVTString& name, KVTString& owner,
                                              int& rc) {
  KVT_TRACE_FUNCTION(tpg::functionId(42));
  const bool user = scope == Scope::kUser;
  const KVTString folder =
      convertLiteral(user ? "tessel/userbase/users/" : "tessel/userbase/groups/");
  const KVTString terminalView =
      convertLiteral(user ? "/tesvane/userbase/users/" : "/tesvane/userbase/groups/");
  const KVTString companionSuffix = convertLiteral(user ? ".usr" : ".grp");
  const ownertype ownerType = user ? OWNER_USER : OWNER_GROUP;
  const KVTString relative = name + convertLiteral("/") + name;
  terminalFile = folder + relative + convertLiteral(user ? ".tlu" : ".tlg");
  terminalErrorFile = terminalFile;
  const KVTString companion = folder + relative + companionSuffix;
  if (!kvtIsValidAccountName(name)) {
    rc = kFileErrInvalid;
    terminalFile = KVTString();
    return 30;
  }
  if (!holdSettings(rc)) return 30;

  auto fail = [&](KvtFile*& file, const KVTString& path, std::uint8_t point, int result) {
    tpg::traceFailure(tpg::functionId(42), point, "OPENFAIL", rc, path);
    KVTFactory::deleteKvtFile(file);
    closeAbort();
    terminalErrorFile = path;
    return result;
  };
  // A missing file and its companion are made by the update that writes the scope's
  // first value, and by nothing else: a load that changes nothing makes no file (nor
  // folder). A new file starts with the line that makes the terminal read its
  // companion, which the model holds as the text read (newScopeText).
  dropFile(terminalFileHandle);
  newScopeText = KVTString();
  terminalFileHandle = makeFile(terminalFile);
  if (terminalFileHandle == nullptr) {
    rc = kFileErrOther;
    return fail(terminalFileHandle, terminalFile, 1, 30);
  }
  if (terminalFileHandle->openFile(3, rc, 2, 1, kOwnerAccess, 0, 0, owner, ownerType)) {
    newScopeText = convertLiteral("read ") + terminalView + relative + companionSuffix + newline;
  } else if (rc != kFileErrExists) {
    return fail(terminalFileHandle, terminalFile, 3, 30);
  } else if (!terminalFileHandle->openFile(3, rc, 0, 0, 0, 0, 0, KVTString(), OWNER_NONE)) {
    return fail(terminalFileHandle, terminalFile, 4, 30);
  }

  dropFile(companionFileHandle);
  KvtFile* file = makeFile(companion);
  if (file == nullptr) {
    rc = kFileErrOther;
    return fail(file, companion, 5, 30);
  }
  const int created = file->openFile(3, rc, 2, 1, kOwnerAccess, 0, 0, owner, ownerType);
  if (!created && rc != kFileErrExists) return fail(file, companion, 6, 30);
  if (created) companionFileHandle = file;
  else KVTFactory::deleteKvtFile(file);
  rc = 0;
  return 0;
}

int TerminalPreferenceGroup::loadSystemResources(int& rc) {
  if (int result = createSystemFiles(rc)) return result;
  return loadResources(rc);
}

int TerminalPreferenceGroup::loadTerminalResources(KVTString& terminal, int& rc) {
  if (int result = createTerminalFiles(terminal, rc)) return result;
  return loadResources(rc);
}

int TerminalPreferenceGroup::loadUserResources(KVTString& user, KVTString& owner, int& rc) {
  if (int result = createUserFiles(user, owner, rc)) return result;
  return loadResources(rc);
}

int TerminalPreferenceGroup::loadGroupResources(KVTString& group, KVTString& owner, int& rc) {
  if (int result = createGroupFiles(group, owner, rc)) return result;
  return loadResources(rc);
}

KVTString TerminalPreferenceGroup::statementFor(const ConfigdResource& element,
                                                const KVTString& value,
                                                const KVTString& lineEnd) const {
  // A row ("TABLE-N") is written as TABLE[-1]={CELLS}: the reader numbers rows by their
  // order again, so the number itself is never written.
  KVTString name = element.getName();
  KVTString written = value;
  if (const TableDescriptor* table = tableOfRow(name)) {
    name = table->getTableName() + rowOpen + rowSeparator + KVTString("1") + rowClose;
    written = valueOpen + value + valueClose;
  }
  KVTString line;
  if (!element.isEnabled()) line += commentMark;
  line += setKeyword;
  line += blank;
  line += name;
  line += equalsSign;
  line += written;
  line += lineEnd;
  return line;
}

KVTString TerminalPreferenceGroup::composeText(const std::vector<StoredLine>& lines, int isSystem,
                                               bool withVersion,
                                               const KVTString& trailer) const {
  const auto valueOf = [isSystem](const ConfigdResource* element) -> const KVTString& {
    return isSystem ? element->getSystemValue() : element->getUserValue();
  };
  // Where each element's statements stand, and the lines that place new ones.
  std::unordered_map<const ConfigdResource*, std::pair<std::size_t, std::size_t>> statements;
  std::size_t firstStatement = lines.size();
  std::size_t lastStatement = lines.size();
  std::size_t versionLine = lines.size();
  KVTString lineEnd = newline;  // of new lines: the file's own, taken from its first line
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i == 0 && kvtLineEndAtEnd(lines[i].bytes).length() > 0) lineEnd = kvtLineEndAtEnd(lines[i].bytes);
    if (lines[i].version && versionLine == lines.size()) versionLine = i;
    if (lines[i].element == nullptr) continue;
    auto [at, fresh] = statements.try_emplace(lines[i].element, i, i);
    if (!fresh) at->second.second = i;
    if (firstStatement == lines.size()) firstStatement = i;
    lastStatement = i;
  }
  // A trailer given replaces what follows the last statement (all of a file of none).
  const std::size_t kept =
      trailer.length() == 0 ? lines.size() : (lastStatement < lines.size() ? lastStatement + 1 : 0);
  if (versionLine >= kept) versionLine = lines.size();

  // A statement the file did not hold goes below the first statement line of the
  // nearest element before it in the model's order (the catalogue's; rows in their
  // order) that the file holds, for a row the nearest row of its table if there is
  // one; with none, above the file's first statement, below the text at its top; in a
  // file of no statement, below its version line (a new version line stands at the
  // very top).
  std::vector<std::vector<const ConfigdResource*>> added(lines.size() + 1);
  std::unordered_set<const ConfigdResource*> listed;
  std::unordered_map<const TableDescriptor*, const ConfigdResource*> previousRow;
  const ConfigdResource* previous = nullptr;
  KVTLinkCursor cursor(resources);
  for (cursor.setToFirst(); cursor.isValid(); cursor.setToNext()) {
    const auto* element = static_cast<const ConfigdResource*>(cursor.element());
    const TableDescriptor* table = tableOfRow(element->getName());
    listed.insert(element);
    if (statements.count(element) > 0) {
      previous = element;
      if (table != nullptr) previousRow[table] = element;
    } else if (valueOf(element).length() > 0) {
      const auto row = previousRow.find(table);
      const ConfigdResource* anchor = row != previousRow.end() ? row->second : previous;
      std::size_t before = firstStatement;
      if (anchor != nullptr) {
        before = statements.at(anchor).first + 1;
      } else if (firstStatement == lines.size()) {
        before = versionLine < lines.size() ? versionLine + 1 : 0;
      }
      added[before].push_back(element);
    }
  }

  KVTString text;
  if (withVersion && versionLine == lines.size()) {
    text += versionKeyword + blank + version + lineEnd;
  }
  for (std::size_t i = 0; i <= lines.size(); ++i) {
    for (const ConfigdResource* element : added[i]) {
      // A last line without a line end gets one before a line is put after it.
      if (text.length() > 0 && text[text.length()] != '\n') text += lineEnd;
      text += statementFor(*element, valueOf(element), lineEnd);
    }
    if (i == lines.size() || i >= kept) continue;
    const StoredLine& line = lines[i];
    if (line.version) {
      // Every version line states the files' version; the others stay as they are.
      text += withVersion && line.bytes.word(2) != version
                  ? versionKeyword + blank + version + kvtLineEndAtEnd(line.bytes)
                  : line.bytes;
      continue;
    }
    if (line.element == nullptr) {
      text += line.bytes;
      continue;
    }
    // An element's statements stay as they are while its value and state do. A changed
    // value is written in the place of its statement that counts, the last one; the
    // ones before it, which it overrides, stay as they stood. A value or row that went
    // takes its lines with it, or an older one would count again. A row set again by its
    // number ("set TABLE-N=") is always written as one statement, in its first one's
    // place: that number means another row as soon as a row before it comes or goes.
    const auto& [first, last] = statements.at(line.element);
    const bool present = listed.count(line.element) > 0;
    const KVTString& now = present ? valueOf(line.element) : KVTString();
    const bool plain = tableOfRow(line.element->getName()) == nullptr;
    const bool oneStatement = first == last || plain;
    if (present && oneStatement && now == lines[last].value &&
        line.element->isEnabled() == lines[last].enabled) {
      text += line.bytes;
    } else if (now.length() > 0 && plain) {
      text += i == last ? statementFor(*line.element, now, kvtLineEndAtEnd(line.bytes)) : line.bytes;
    } else if (now.length() > 0 && i == first) {
      text += statementFor(*line.element, now, kvtLineEndAtEnd(line.bytes));
    }
  }
  // The trailer is a line of its own, and the migration's writer ends every line: a
  // last line without its line end gets one, so a file that ends without a break is
  // written as the same file with one.
  if ((trailer.length() > 0 || wholeLastLine) && text.length() > 0 && text[text.length()] != '\n') text += lineEnd;
  text += trailer;
  return text;
}

void TerminalPreferenceGroup::composeFileTexts(KVTString& systemText, KVTString& scopeText) const {
  const bool systemHasVersion = systemFileHandle != nullptr;
  systemText = composeText(systemLines, 1, systemHasVersion, systemTrailer);
  scopeText = composeText(terminalLines, 0, !systemHasVersion, terminalTrailer);
}

int TerminalPreferenceGroup::updatePreferenceFiles(int& rc) {
  KVT_TRACE_FUNCTION(tpg::functionId(43));
  version = convertLiteral(tpg::kCurrentVersion);
  // Each file's whole text is built first and written in one piece; the stored files
  // are replaced only after every text is in its work file, so a failure before the
  // first replacement leaves all of them as they were.
  KVTString systemText;
  KVTString scopeText;
  composeFileTexts(systemText, scopeText);

  if (systemText.length() > 0 && !writeText(systemFileHandle, systemText, rc)) {
    tpg::traceFailure(tpg::functionId(43), 1, "WRITEFAIL", rc, systemErrorFile);
    closeAbort();
    return 22;
  }
  if (scopeText.length() > 0 && !writeText(terminalFileHandle, scopeText, rc)) {
    tpg::traceFailure(tpg::functionId(43), 2, "WRITEFAIL", rc, terminalErrorFile);
    closeAbort();
    return 32;
  }
  if (systemFile.length() > 0 && systemFileHandle != nullptr) {
    for (KvtFile** handle : {&systemFileHandle, &companionFileHandle}) {
      if (*handle == nullptr) continue;
      if (!(*handle)->closeFile(rc)) {
        tpg::traceFailure(tpg::functionId(43), 3, "CLOSEFAIL", rc, systemErrorFile);
        closeAbort();
        return 23;
      }
      KVTFactory::deleteKvtFile(*handle);
    }
  }
  if (terminalFile.length() > 0) {
    for (KvtFile** handle : {&terminalFileHandle, &companionFileHandle, &stubFileHandle, &trmFileHandle}) {
      if (*handle == nullptr) continue;
      if (!(*handle)->closeFile(rc)) {
        tpg::traceFailure(tpg::functionId(43), 4, "CLOSEFAIL", rc, terminalErrorFile);
        closeAbort();
        return 33;
      }
      KVTFactory::deleteKvtFile(*handle);
    }
  }
  settingsLock.release();
  rc = 0;
  return 0;
}

int TerminalPreferenceGroup::writePreferenceFile(int& rc, KVTString& path, int isSystem,
                                                 KVTString& owner, ownertype ownerType,
                                                 unsigned int& permissions, KVTString& trailer) {
  KVT_TRACE_FUNCTION(tpg::functionId(44));
  KvtFile*& handle = isSystem ? systemFileHandle : terminalFileHandle;
  dropFile(handle);
  wholeLastLine = true;
  if (isSystem) {
    systemFile = path;
    systemErrorFile = path;
    if (trailer.length() > 0) systemTrailer = trailer;
  } else {
    terminalFile = path;
    terminalErrorFile = path;
    if (trailer.length() > 0) terminalTrailer = trailer;
  }
  handle = makeFile(path);
  if (handle == nullptr ||
      !handle->openFile(2, rc, 1, 1, kOwnerAccess, 0, permissions, owner, ownerType)) {
    if (handle == nullptr) rc = kFileErrOther;
    tpg::traceFailure(tpg::functionId(44), 1, "OPENFAIL", rc, path);
    KVTFactory::deleteKvtFile(handle);
    return 20;
  }
  const int result = updatePreferenceFiles(rc);
  if (result != 0) tpg::traceFailure(tpg::functionId(44), 2, "WRITEFAIL", rc, path);
  return result;
}
