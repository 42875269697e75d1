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
#include "foundation/kvt_factory.h"
#include "foundation/kvt_file.h"
#include "hardware/configd_resource.h"
#include "hardware/terminal_preference_group.h"
#include "hardware/tpg_internal.h"
#include "pages/framework/kvt_name_rules.h"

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

int TerminalPreferenceGroup::createSystemFiles(int& rc) {
  KVT_TRACE_FUNCTION(tpg::functionId(40));
  const KVTString folder = convertLiteral(tpg::kConfigsFolder);
  const KVTString admin = convertLiteral(tpg::kAdminOwner);
  systemFile = folder + convertLiteral(tpg::kSystemFileName);
  systemErrorFile = systemFile;
  dropFile(systemFileHandle);
  systemFileHandle = makeFile(systemFile);
  if (systemFileHandle == nullptr ||
      !systemFileHandle->openFile(3, rc, 1, 1, kOwnerAccess, 0, kReadAccess, admin, OWNER_SYSTEM)) {
    if (systemFileHandle == nullptr) rc = kFileErrOther;
    tpg::traceFailure(tpg::functionId(40), 1, "OPENFAIL", rc, systemFile);
    KVTFactory::deleteKvtFile(systemFileHandle);
    return 20;
  }
  const KVTString companion = folder + convertLiteral(tpg::kSystemCompanionName);
  KvtFile* file = makeFile(companion);
  int created = file != nullptr &&
                file->openFile(3, rc, 2, 1, kOwnerAccess, 0, kReadAccess, admin, OWNER_SYSTEM);
  if (file != nullptr && (created || rc == kFileErrExists)) {
    int closeRc = 0;
    if (file->closeFile(closeRc) || !created) {
      KVTFactory::deleteKvtFile(file);
      rc = 0;
      return 0;
    }
    rc = closeRc;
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
  madeScopeLine = KVTString();
  const KVTString relative = name + convertLiteral("/") + name;
  terminalFile = folder + relative + convertLiteral(user ? ".tlu" : ".tlg");
  terminalErrorFile = terminalFile;
  const KVTString companion = folder + relative + companionSuffix;
  if (!kvtIsValidAccountName(name)) {
    rc = kFileErrInvalid;
    terminalFile = KVTString();
    return 30;
  }

  auto fail = [&](KvtFile*& file, const KVTString& path, std::uint8_t point, int result) {
    tpg::traceFailure(tpg::functionId(42), point, "OPENFAIL", rc, path);
    KVTFactory::deleteKvtFile(file);
    closeAbort();
    terminalErrorFile = path;
    return result;
  };
  dropFile(terminalFileHandle);
  terminalFileHandle = makeFile(terminalFile);
  if (terminalFileHandle == nullptr) {
    rc = kFileErrOther;
    return fail(terminalFileHandle, terminalFile, 1, 30);
  }
  if (terminalFileHandle->openFile(3, rc, 2, 1, kOwnerAccess, 0, 0, owner, ownerType)) {
    // A new file starts with the line that makes the terminal read its companion; it is
    // committed at once, so it stands even when this request saves nothing.
    const KVTString line =
        convertLiteral("read ") + terminalView + relative + companionSuffix + newline;
    if (!writeText(terminalFileHandle, line, rc) || !terminalFileHandle->closeFile(rc)) {
      tpg::traceFailure(tpg::functionId(42), 2, "WRITEFAIL", rc, terminalFile);
      closeAbort();
      return 32;
    }
    madeScopeLine = line;
  } else if (rc != kFileErrExists) {
    return fail(terminalFileHandle, terminalFile, 3, 30);
  }
  if (!terminalFileHandle->openFile(3, rc, 0, 0, 0, 0, 0, KVTString(), OWNER_NONE)) {
    return fail(terminalFileHandle, terminalFile, 4, 30);
  }

  KvtFile* file = makeFile(companion);
  if (file == nullptr) {
    rc = kFileErrOther;
    return fail(file, companion, 5, 30);
  }
  const int created = file->openFile(3, rc, 2, 1, kOwnerAccess, 0, 0, owner, ownerType);
  if (!created && rc != kFileErrExists) return fail(file, companion, 6, 30);
  if (created && !file->closeFile(rc)) return fail(file, companion, 7, 30);
  KVTFactory::deleteKvtFile(file);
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
                                                const KVTString& value) const {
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
  line += newline;
  return line;
}

void TerminalPreferenceGroup::composeFileTexts(KVTString& systemText, KVTString& scopeText) const {
  systemText = KVTString();
  scopeText = KVTString();
  const KVTString versionLine = versionKeyword + blank + version + newline;
  if (systemFileHandle != nullptr) {
    systemText += versionLine;
  } else {
    scopeText += versionLine;
  }
  // The text before each file's first statement stays at the top of the file, even
  // when statements the catalogue orders first are written before that statement.
  if (systemHead != nullptr) systemText += systemHead->getSystemPrecedingText();
  if (terminalHead != nullptr) scopeText += terminalHead->getUserPrecedingText();
  KVTLinkCursor cursor(resources);
  for (cursor.setToFirst(); cursor.isValid(); cursor.setToNext()) {
    const auto* element = static_cast<const ConfigdResource*>(cursor.element());
    if (element != systemHead) systemText += element->getSystemPrecedingText();
    if (element->getSystemValue().length() > 0) {
      systemText += statementFor(*element, element->getSystemValue());
    }
    if (element != terminalHead) scopeText += element->getUserPrecedingText();
    if (element->getUserValue().length() > 0) {
      scopeText += statementFor(*element, element->getUserValue());
    }
  }
  systemText += systemTrailer;
  scopeText += terminalTrailer;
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
    if (!systemFileHandle->closeFile(rc)) {
      tpg::traceFailure(tpg::functionId(43), 3, "CLOSEFAIL", rc, systemErrorFile);
      closeAbort();
      return 23;
    }
    KVTFactory::deleteKvtFile(systemFileHandle);
  }
  if (terminalFile.length() > 0) {
    for (KvtFile** handle : {&terminalFileHandle, &stubFileHandle, &trmFileHandle}) {
      if (*handle == nullptr) continue;
      if (!(*handle)->closeFile(rc)) {
        tpg::traceFailure(tpg::functionId(43), 4, "CLOSEFAIL", rc, terminalErrorFile);
        closeAbort();
        return 33;
      }
      KVTFactory::deleteKvtFile(*handle);
    }
  }
  rc = 0;
  return 0;
}

int TerminalPreferenceGroup::writePreferenceFile(int& rc, KVTString& path, int isSystem,
                                                 KVTString& owner, ownertype ownerType,
                                                 unsigned int& permissions, KVTString& trailer) {
  KVT_TRACE_FUNCTION(tpg::functionId(44));
  KvtFile*& handle = isSystem ? systemFileHandle : terminalFileHandle;
  dropFile(handle);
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
