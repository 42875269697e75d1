// TLStartupSetCgi: the SOURCE statement of the scope's startup file, the system
// startup file that group and user files source, and the save that replaces the
// scope's envvars.kvt and startup.kvt together, each only when its statements
// change.
#include "foundation/kvt_converter.h"
#include "foundation/kvt_factory.h"
#include "foundation/kvt_file.h"
#include "foundation/kvt_file_impl.h"
#include "ntshim/rewrite/pending_file.h"
#include "pages/startup/startpages_trace.h"
#include "pages/startup/tl_startup_set_cgi.h"
#include "startup/kvt_locale_file.h"
#include "startup/kvt_startup_file.h"

namespace {

constexpr std::uint16_t fn(std::uint16_t number) {
  return kvtFunctionId(kTraceUnitTLStartupSetCgi, number);
}

void abandon(KvtFile*& file) {
  if (file == nullptr) return;
  int rc = 0;
  file->closeFileAbort(rc);
  KVTFactory::deleteKvtFile(file);
}

}  // namespace

void TLStartupSetCgi::setupSourceString(KVTStartupFile& model) {
  KVT_TRACE_FUNCTION(fn(40));
  int rc = 0;
  int r = 0;
  // A group's or user's file sources the level above, so the system file must
  // exist. Only a save creates it, once it has found its form current
  // (makeSystemStartupForSave): here it only needs the shipped file the system file
  // would be made from.
  auto systemFileReady = [&] {
    return startupFileExists(systemStartupPath) ? 0 : verifyShippedStartup(rc);
  };
  // A save keeps the SOURCE the file holds, or lacks: a file that sources nothing is
  // one an administrator made to stand alone, and a SOURCE added or rewritten by a save
  // would run another scope's programs, or pin the shipped values, unasked. Only the
  // system menu page's check box changes it.
  const KVTString before = model.getSource();
  KVTString source = before;
  if (scope == kScopeSystem) {
    if (commandType == kStartupMenuItem) {
      if (installedSource == 1) {
        if (source.length() == 0) source = prodSource;
        r = verifyShippedStartup(rc);
      } else {
        source = KVTString();
      }
    }
  } else {
    r = systemFileReady();
  }
  if (r == 0 && source.length() == 0 && before.length() != 0) {
    // A system file that stops sourcing the shipped one carries the shipped variables
    // it lacks, so the terminals keep the values they had. One that never sourced it
    // gains nothing.
    r = loadInstalledStartup(rc);
    if (r == 0) {
      KVTString empty;
      KVTLocaleFile locale(scope, empty, codeToJob);
      KVTStartupFile shipped(installedContents, &locale, inetVarNames, codeToJob);
      shipped.deleteAllRun();
      shipped.deleteAllMenu();
      model += shipped;
    }
  }
  refuseSystemStartup(r, rc);
  model.setSource(source);
}

void TLStartupSetCgi::refuseSystemStartup(int result, int rc) {
  if (result == kShippedOpen || result == kShippedRead || result == kShippedMissing) {
    refuseFile("KVT7028", shippedStartupPath, rc);
  }
  if (result != 0) refuseFile("KVT7025", systemStartupPath, rc);
}

void TLStartupSetCgi::makeSystemStartupForSave() {
  if (scope == kScopeSystem) return;
  int rc = 0;
  refuseSystemStartup(makeMissingSystemStartup(rc), rc);
}

int TLStartupSetCgi::makeMissingSystemStartup(int& rc) {
  KVT_TRACE_FUNCTION(fn(41));
  rc = 0;
  if (startupFileExists(systemStartupPath)) return 0;
  // The same default a system page shows while the file is missing.
  KVTString text;
  int r = systemDefaultContents(text, rc);
  if (r != 0) return r;

  KvtFile* file = KVTFactory::createStartupFile(systemStartupPath, codeToJob);
  if (file == nullptr) return kSystemCreateOpen;
  file->setConverters(fileReadConverter(), fileWriteConverter());
  int written = 0;
  r = 0;
  // Made only as a new file: a save holds the settings lock, and a file that came
  // meanwhile from anywhere else is kept as it is.
  if (!file->openFile(2, rc, 2, 1, 4, 0, 5, KVTString("KVTAdmin"), OWNER_SYSTEM)) {
    if (rc == kFileErrExists) {
      rc = 0;
      KVTFactory::deleteKvtFile(file);
      return 0;
    }
    r = kSystemCreateOpen;
  } else if (!file->writeFile(text, written, rc)) {
    r = kSystemCreateWrite;
  } else if (!file->closeFile(rc)) {
    r = kSystemCreateClose;
  }
  if (r != 0) {
    abandon(file);
    return r;
  }
  KVTFactory::deleteKvtFile(file);
  return 0;
}

KvtFile* TLStartupSetCgi::prepareWrite(bool envVars, const KVTString& path, const KVTString& text,
                                       int& rc) {
  KVT_TRACE_FUNCTION(fn(42));
  rc = 0;
  KvtFile* file = envVars ? KVTFactory::createEnvVarFile(path, codeToJob)
                          : KVTFactory::createStartupFile(path, codeToJob);
  if (file == nullptr) return nullptr;
  file->setConverters(fileReadConverter(), fileWriteConverter());
  const ScopeOwner how = scopeOwner();
  if (file->openFile(2, rc, 1, 1, how.ownerAccess, how.groupAccess, how.otherAccess, how.owner,
                     how.type)) {
    KVTString bytes(text);  // writeFile converts in place
    int written = 0;
    if (file->writeFile(bytes, written, rc)) return file;
  }
  abandon(file);
  return nullptr;
}

// Best effort: the save is refused right after, and that refusal is what the page says.
// A restore that fails leaves the new language file in place, as the refused save wrote it.
void TLStartupSetCgi::restoreEnvVars() {
  KVT_TRACE_FUNCTION(fn(43));
  int rc = 0;
  if (envVarsExisted) {
    KVTString text(envVarsBefore);
    (void)writeLocaleFile(rc, text);  // failed, the new file stays as the refused save wrote it
    return;
  }
  KvtFile* file = KVTFactory::createEnvVarFile(localeFileName, codeToJob);
  if (file == nullptr) return;
  (void)file->deleteFile(rc);  // failed, the new file stays as the refused save wrote it
  KVTFactory::deleteKvtFile(file);
}

void TLStartupSetCgi::saveScopeFiles(bool envVars, bool startup) {
  KVT_TRACE_FUNCTION(fn(44));
  int rc = 0;
  KVTString startupName(startupFileName);
  if (codeToJob != nullptr) {
    int convRc = 0;
    codeToJob->Convert(startupName, startupName, convRc);
  }
  // No startup file is written while the shipped one it builds on is missing.
  if (startup && verifyShippedStartup(rc) != 0) refuseFile("KVT7028", shippedStartupPath, rc);
  // Both new texts go to work files first; a failure before both are ready
  // drops them and leaves both stored files as they were. A file whose statements
  // keep their meaning is not written at all.
  KvtFile* envFile = nullptr;
  if (envVars) {
    envFile = prepareWrite(true, localeFileName, envVarText, rc);
    if (envFile == nullptr) refuseFile("KVT7047", localeFileName, rc);
  }
  KvtFile* startupFile = nullptr;
  if (startup) {
    startupFile = prepareWrite(false, startupFileName, startupContents, rc);
    if (startupFile == nullptr) {
      const int startupRc = rc;
      abandon(envFile);
      refuseFile("KVT7026", startupName, startupRc);
    }
  }
  // The two files share the scope's folder: it is synced once, after both renames,
  // and before the page can say the save is done. A sync that failed is a save that
  // may not be on disk: the page says so rather than "Saved".
  ntshim::FolderSyncBatch folderSync;
  if (envFile != nullptr) {
    if (!envFile->closeFile(rc)) {
      const int envRc = rc;
      abandon(envFile);
      abandon(startupFile);
      refuseFile("KVT7047", localeFileName, envRc);
    }
    KVTFactory::deleteKvtFile(envFile);
  }
  if (startupFile != nullptr) {
    if (!startupFile->closeFile(rc)) {
      const int startupRc = rc;
      abandon(startupFile);
      // The environment file is already in place: put the old one back, so the
      // scope keeps the pair it had.
      if (envVars) restoreEnvVars();
      // The failure of the close is what the page reports; a failed sync of the
      // restored pair would only repeat that the save did not happen.
      static_cast<void>(folderSync.flush());
      refuseFile("KVT7026", startupName, startupRc);
    }
    KVTFactory::deleteKvtFile(startupFile);
  }
  if (const int err = folderSync.flush()) {
    const int syncRc = KvtFileImpl::errorNumber(err, KvtFileImpl::Op::kWrite);
    refuseFile(startup ? "KVT7026" : "KVT7047", startup ? startupName : localeFileName, syncRc);
  }
}
