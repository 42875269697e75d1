// The conversion steps of MigrationPlan and the two whole-file operations they share.
#include <string>

#include "foundation/kvt_conversion_exception.h"
#include "foundation/kvt_exports.h"
#include "foundation/kvt_factory.h"
#include "foundation/kvt_file.h"
#include "foundation/kvt_message.h"
#include "foundation/kvt_message_services.h"
#include "migration/bookmark_converter.h"
#include "migration/migration_plan.h"
#include "migration/migration_trace.h"
#include "migration/resource_conversions.h"
#include "migration/resource_file.h"
#include "ntshim/file_acl.h"
#include "startup/kvt_locale_file.h"
#include "startup/kvt_startup_file.h"

namespace {

// Frees a file object at the end of its scope.
struct FileHolder {
  KvtFile* file;
  explicit FileHolder(KvtFile* f) : file(f) {}
  ~FileHolder() {
    if (file != nullptr) KVTFactory::deleteKvtFile(file);
  }
  FileHolder(const FileHolder&) = delete;
  FileHolder& operator=(const FileHolder&) = delete;
  KvtFile* operator->() const { return file; }
};

bool isPlainFile(KvtFile* file) {
  int rc = 0;
  const int dir = file->isDirectory(rc);
  return file->fileExist(rc) == 1 && dir != 1;
}

}  // namespace

void MigrationPlan::runConversionSteps() {
  KVT_TRACE_PLAN(kRunConversionSteps);
  convertPreferenceFiles();
  convertDesktopResources();
  convertEmulatorResources();
  convertStartupFiles();
  copyMiscellaneousFiles();
  convertBookmarkFiles();
  convertTerminalPreferences();
}

int MigrationPlan::readFileText(KvtFile* file, KVTString& text, int& rc) {
  KVT_TRACE_PLAN(kReadFileText);
  if (file->openFile(1, rc, 0, 0, 0, 0, 0, KVTString(), OWNER_NONE) != 1) return 0;
  int bytes = 0;
  const int result = file->readAllFile(text, bytes, rc);
  int closeRc = 0;
  file->closeFile(closeRc);
  return result;
}

int MigrationPlan::writeFileText(KvtFile* file, KVTString& text, unsigned ownerAccess,
                                 unsigned groupAccess, unsigned otherAccess, const KVTString& owner,
                                 ownertype ownerKind, int& rc) {
  KVT_TRACE_PLAN(kWriteFileText);
  int result = file->openFile(2, rc, 1, 1, ownerAccess, groupAccess, otherAccess, owner, ownerKind);
  if (result != 1) return result;
  int written = 0;
  result = file->writeFile(text, written, rc);
  if (result == 1) result = file->closeFile(rc);
  if (result == 0) {
    int abortRc = 0;
    file->closeFileAbort(abortRc);
  }
  return result;
}

void MigrationPlan::reportFailedEntry(int errorNumber, const KVTString& source,
                                      const KVTString& destination) {
  status = 0;
  reportErrorNumber(errorNumber);
  KvtMessage entry("KVT7044");
  KVTString s = source, d = destination;
  entry.addParm(s, 255);
  entry.addParm(d, 255);
  reportMessage(entry, "KVT7044");
}

void MigrationPlan::reportConversion(const KVTString& file) {
  KvtMessage message("KVT7052");
  KVTString name = file;
  message.addParm(name, 255);
  KVTString job, user, number;
  getJobInfo(job, user, number);
  message.addParm(job, job.length());
  message.addParm(user, user.length());
  message.addParm(number, number.length());
  reportMessage(message, "KVT7052");
}

void MigrationPlan::giveNewFileAccess(const KVTString& path, const KVTString& owner, int ownerKind,
                                      unsigned ownerAccess, unsigned otherAccess) {
  ntshim::setSystemAccessList(std::string(static_cast<char*>(path)), std::string(static_cast<char*>(owner)),
                              ownerKind, ownerAccess, otherAccess, true);
}

// The old preference files become UCS-2; the old browser's files that are not carried
// over are deleted. The new file is written before the old one goes, so a failed write
// loses nothing.
void MigrationPlan::convertPreferenceFiles() {
  KVT_TRACE_PLAN(kConvertPreferenceFiles);
  for (MigrationFileEntry& entry : prefList) {
    FileHolder source(KVTFactory::createSimpleFile(entry.getSourcePath(), codeToJob));
    int rc = 0;
    if (entry.getDestinationPath().length() == 0) {
      if (isPlainFile(source.file) && source->deleteFile(rc) != 1) {
        reportErrorNumber(rc);
        KvtMessage gone("KVT7048");
        KVTString path = entry.getSourcePath();
        gone.addParm(path, 255);
        reportMessage(gone, "KVT7048");
      }
      continue;
    }
    if (!isPlainFile(source.file)) continue;
    FileHolder destination(KVTFactory::createUcs2File(entry.getDestinationPath(), codeToJob));
    source->setConverters(fileToJob, jobToFile);
    destination->setConverters(ucs2ToJob, jobToUcs2);
    const bool system = entry.isSystemFile() == 1;
    KVTString text;
    int ok = 0;
    try {
      ok = readFileText(source.file, text, rc);
    } catch (const KvtConversionException& e) {
      reportConversion(e.getConvFile());
    }
    if (ok == 1)
      ok = writeFileText(destination.file, text, 4, 0, system ? 5 : 0, entry.getOwner(),
                         system ? OWNER_SYSTEM : OWNER_USER, rc);
    if (ok == 1) {
      if (entry.getSourcePath() == entry.getDestinationPath())
        giveNewFileAccess(entry.getDestinationPath(), entry.getOwner(), system ? 3 : 1, 4, system ? 5 : 0);
      else
        ok = source->deleteFile(rc);
    }
    if (ok != 1) reportFailedEntry(rc, entry.getSourcePath(), entry.getDestinationPath());
  }
}

void MigrationPlan::convertDesktopResources() {
  KVT_TRACE_PLAN(kConvertDesktopResources);
  convertResourceFiles(desktopList, true);
}
void MigrationPlan::convertEmulatorResources() {
  KVT_TRACE_PLAN(kConvertEmulatorResources);
  convertResourceFiles(emulatorList, false);
}

void MigrationPlan::convertResourceFiles(FileList& list, bool desktop) {
  for (MigrationFileEntry& entry : list) {
    FileHolder source(KVTFactory::createSimpleFile(entry.getSourcePath(), codeToJob));
    if (!isPlainFile(source.file)) continue;
    FileHolder destination(KVTFactory::createUcs2File(entry.getDestinationPath(), codeToJob));
    ResourceFile resources(entry.getSourcePath(), codeToJob, fileToJob, jobToFile);
    int rc = 0;
    int ok = 1;
    try {
      if (resources.readResourceData(rc) != 0) ok = 0;
    } catch (const KvtConversionException& e) {
      reportConversion(e.getConvFile());
      ok = 0;
    }
    if (ok == 1) {
      if (desktop) {
        mapDesktopResources(resources);
      } else {
        const KVTString prefix = entry.getSourcePath().indexOf("TL5250") != 0 ? "TL5250" : "TL3270";
        mapEmulatorResources(resources, prefix, oldUserDataPrefix);
      }
      KVTString text;
      resources.getFileText(rc, text);
      destination->setConverters(ucs2ToJob, jobToUcs2);
      const bool system = entry.isSystemFile() == 1;
      ok = writeFileText(destination.file, text, 4, 0, system ? 5 : 0, entry.getOwner(),
                         system ? OWNER_SYSTEM : OWNER_USER, rc);
    }
    if (ok != 1) reportFailedEntry(rc, entry.getSourcePath(), entry.getDestinationPath());
  }
}

void MigrationPlan::convertStartupFiles() {
  KVT_TRACE_PLAN(kConvertStartupFiles);
  const KVTString shippedPath = KVTString(paths.newProdBase.c_str()) + "SysDef/inetvars.kvt";
  KVTString shipped;
  bool haveShipped = false;
  {
    FileHolder file(KVTFactory::createStartupFile(shippedPath, codeToJob));
    file->setConverters(ucs2ToJob, jobToUcs2);
    int rc = 0;
    try {
      haveShipped = readFileText(file.file, shipped, rc) == 1;
    } catch (const KvtConversionException& e) {
      reportConversion(e.getConvFile());
    }
    if (!haveShipped) {
      status = 0;
      reportErrorNumber(rc);
      KvtMessage missing("KVT7028");
      KVTString path = shippedPath;
      missing.addParm(path, 255);
      KVTString job, user, number;
      getJobInfo(job, user, number);
      missing.addParm(job, job.length());
      missing.addParm(user, user.length());
      missing.addParm(number, number.length());
      reportMessage(missing, "KVT7028");
    }
  }
  for (MigrationFileEntry& entry : startupList) {
    FileHolder source(KVTFactory::createSimpleFile(entry.getSourcePath(), codeToJob));
    if (!isPlainFile(source.file)) continue;
    if (!haveShipped) {
      // Every entry the missing file stops is named, whether or not its destination
      // exists yet.
      KvtMessage entryMessage("KVT7044");
      KVTString s = entry.getSourcePath(), d = entry.getDestinationPath();
      entryMessage.addParm(s, 255);
      entryMessage.addParm(d, 255);
      reportMessage(entryMessage, "KVT7044");
      continue;
    }
    FileHolder destination(KVTFactory::createUcs2File(entry.getDestinationPath(), codeToJob));
    source->setConverters(fileToJob, jobToFile);
    destination->setConverters(ucs2ToJob, jobToUcs2);
    int rc = 0;
    KVTString oldText;
    int ok = 0;
    try {
      ok = readFileText(source.file, oldText, rc);
    } catch (const KvtConversionException& e) {
      reportConversion(e.getConvFile());
    }
    if (ok == 1) {
      const bool system = entry.isSystemFile() == 1;
      const KVTString envPath =
          system ? KVTString(paths.newUserBase.c_str()) + "SysDef/envvars.kvt"
                 : KVTString(paths.newUserBase.c_str()) + "users/" + entry.getOwner() + "/envvars.kvt";
      KVTString empty;
      KVTLocaleFile* locale = new KVTLocaleFile(system ? TLMgrScope(1) : TLMgrScope(2), empty, codeToJob);
      KVTStartupFile startup(oldText, locale, shipped, codeToJob);
      KVTString newText = startup.buildStartupFile();
      KVTString envText;
      locale->getFileText(envText);
      delete locale;
      const unsigned other = system ? 5 : 0;
      const ownertype kind = system ? OWNER_SYSTEM : OWNER_USER;
      ok = writeFileText(destination.file, newText, 4, 0, other, entry.getOwner(), kind, rc);
      if (ok == 1) {
        FileHolder env(KVTFactory::createUcs2File(envPath, codeToJob));
        env->setConverters(ucs2ToJob, jobToUcs2);
        ok = writeFileText(env.file, envText, 4, 0, other, entry.getOwner(), kind, rc);
      }
    }
    if (ok != 1) reportFailedEntry(rc, entry.getSourcePath(), entry.getDestinationPath());
  }
}

void MigrationPlan::copyMiscellaneousFiles() {
  KVT_TRACE_PLAN(kCopyMiscellaneousFiles);
  for (MigrationFileEntry& entry : miscList) {
    FileHolder source(KVTFactory::createSimpleFile(entry.getSourcePath(), codeToJob));
    if (!isPlainFile(source.file)) continue;
    FileHolder destination(KVTFactory::createSimpleFile(entry.getDestinationPath(), codeToJob));
    source->setConverters(fileToJob, jobToFile);
    destination->setConverters(fileToJob, jobToFile);
    int rc = 0;
    KVTString text;
    int ok = 0;
    try {
      ok = readFileText(source.file, text, rc);
    } catch (const KvtConversionException& e) {
      reportConversion(e.getConvFile());
    }
    unsigned owner = 4, group = 0, other = 0;
    if (ok == 1) ok = source->getAuthorities(owner, group, other, rc);
    if (ok == 1) {
      const bool system = entry.isSystemFile() == 1;
      ok = writeFileText(destination.file, text, owner, group, system ? 5 : 0, entry.getOwner(),
                         system ? OWNER_SYSTEM : OWNER_USER, rc);
    }
    if (ok != 1) reportFailedEntry(rc, entry.getSourcePath(), entry.getDestinationPath());
  }
}

void MigrationPlan::convertBookmarkFiles() {
  KVT_TRACE_PLAN(kConvertBookmarkFiles);
  for (MigrationFileEntry& entry : bookmarkList) {
    FileHolder source(KVTFactory::createSimpleFile(entry.getSourcePath(), codeToJob));
    if (!isPlainFile(source.file)) continue;
    FileHolder destination(KVTFactory::createSimpleFile(entry.getDestinationPath(), codeToJob));
    source->setConverters(fileToJob, jobToFile);
    destination->setConverters(fileToJob, jobToFile);
    int rc = 0;
    KVTString text;
    int ok = 0;
    try {
      ok = readFileText(source.file, text, rc);
    } catch (const KvtConversionException& e) {
      reportConversion(e.getConvFile());
    }
    if (ok == 1) {
      BookmarkConverter converter(text, codeToJob);
      converter.buildBookmarkFile(text);
      ok = writeFileText(destination.file, text, 6, 0, 1, entry.getOwner(), OWNER_USER, rc);
    }
    if (ok != 1) reportFailedEntry(rc, entry.getSourcePath(), entry.getDestinationPath());
  }
}
