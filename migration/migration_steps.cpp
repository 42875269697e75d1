// The conversion steps of MigrationPlan and the two whole-file operations they share.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <new>
#include <stdexcept>
#include <set>
#include <string>

#include "foundation/kvt_conversion_exception.h"
#include "foundation/kvt_exports.h"
#include "foundation/kvt_factory.h"
#include "foundation/kvt_file.h"
#include "foundation/kvt_message.h"
#include "foundation/kvt_message_services.h"
#include "migration/bookmark_converter.h"
#include "migration/held_file.h"
#include "migration/migration_plan.h"
#include "migration/migration_trace.h"
#include "migration/old_text.h"
#include "migration/resource_conversions.h"
#include "migration/resource_file.h"
#include "ntshim/acl/file_acl.h"
#include "ntshim/locks/lock_file.h"
#include "ntshim/reading/descriptor_read.h"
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

// The file layer's list of a new file of the entry's scope: the system's files readable
// by the product's users, a user's by no one else.
NewFileList newFileListOf(MigrationFileEntry& entry) {
  const bool system = entry.isSystemFile() == 1;
  return NewFileList{static_cast<const char*>(entry.getOwner()), system ? 3 : 1, 4, system ? 5u : 0u};
}

// A text whose last line has no line break gets one, the text's own (CR LF when its
// lines end so): a file saved without its last break converts as the same file with one.
void endLastLine(KVTString& text) {
  if (text.length() == 0 || text[text.length()] == '\n') return;
  text += text.indexOf("\r\n") != 0 ? "\r\n" : "\n";
}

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
  (void)file->closeFile(closeRc);  // opened to read: a failed close loses nothing
  return result;
}

int MigrationPlan::writeFileText(KvtFile* file, KVTString& text, unsigned ownerAccess,
                                 unsigned groupAccess, unsigned otherAccess, const KVTString& owner,
                                 ownertype ownerKind, int& rc) {
  KVT_TRACE_PLAN(kWriteFileText);
  // Every file is written into the run's work folder, which is there: no folder on
  // the way is made (or swept) for it.
  int result = file->openFile(2, rc, 1, 0, ownerAccess, groupAccess, otherAccess, owner, ownerKind);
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

void addJobParms(KvtMessage& message) {
  KVTString job, user, number;
  // It fills the three fields whatever happens (0 always).
  (void)getJobInfo(job, user, number);
  message.addParm(job, job.length());
  message.addParm(user, user.length());
  message.addParm(number, number.length());
}

KVTString MigrationPlan::shownPath(const KVTString& path) const {
  // A copy in the work folder, which the run removes, is named by the old tree's file
  // it was made from.
  return shownName(originOf(static_cast<const char*>(path))).c_str();
}

void MigrationPlan::reportEntry(const KVTString& source, const KVTString& destination) {
  KvtMessage entry("KVT7044");
  KVTString s = shownPath(source), d = shownName(static_cast<const char*>(destination)).c_str();
  entry.addParm(s, 255);
  entry.addParm(d, 255);
  reportMessage(entry, "KVT7044");
}

void MigrationPlan::reportFailedEntry(int errorNumber, const KVTString& source,
                                      const KVTString& destination) {
  status = 0;
  // A full disk (the system's number, or the file layer's) is said once, where it
  // happened, and stops the run: every file after it would fail the same way.
  if (diskFull()) return;
  if (errorNumber == ENOSPC || errorNumber == EDQUOT || errorNumber == kFileErrDiskFull ||
      errorNumber == kSettingsLockNotHad) {
    reportWriteFailure(static_cast<const char*>(source), static_cast<const char*>(destination),
                       errorNumber == kSettingsLockNotHad ? errorNumber : ENOSPC);
    return;
  }
  reportCause(errorNumber, source);
  reportEntry(source, destination);
}

void MigrationPlan::reportFileWithJob(const char* id, const KVTString& file) {
  KvtMessage message(id);
  KVTString name = shownPath(file);
  message.addParm(name, 255);
  addJobParms(message);
  reportMessage(message, id);
}

void MigrationPlan::reportConversion(const KVTString& file) {
  KvtMessage message("KVT7052");
  // The file as the old tree names it, with what is wrong and where when the reader
  // said so: the administrator mends the old file and runs the migration again.
  KVTString name = shownPath(file);
  if (conversionReason.length() > 0) name = name + " (" + shownName(static_cast<const char*>(conversionReason)).c_str() + ")";
  conversionReason = "";
  message.addParm(name, 255);
  addJobParms(message);
  reportMessage(message, "KVT7052");
}

void MigrationPlan::reportCause(int errorNumber, const KVTString& file) {
  // The converters give EILSEQ for bytes the old files' code page does not have.
  if (errorNumber == EILSEQ) {
    reportConversion(file);
  } else if (errorNumber == EFBIG) {
    KvtMessage message("KVT7089");
    KVTString name = shownPath(file), reason = kTooLargeToConvert;
    message.addParm(name, 255);
    message.addParm(reason, 255);
    reportMessage(message, "KVT7089");
  } else {
    reportErrorNumber(errorNumber);
  }
}

int MigrationPlan::readSourceText(KvtFile* file, KVTString& text, int& rc) {
  try {
    return readFileText(file, text, rc);
  } catch (const KvtConversionException& e) {
    conversionReason = e.getReason();
    rc = EILSEQ;  // the caller reports it once, as KVT7052
    return 0;
  }
}

bool tooLargeToConvert(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && st.st_size > kLargestConvertedFile;
}

void MigrationPlan::reportLinesDropped(const KVTString& source, const ResourceFile& resources) {
  const unsigned count = resources.droppedLines();
  if (count == 0) return;
  const std::string first = std::to_string(resources.firstDroppedLine());
  const std::string why =
      count == 1 ? "holds on line " + first +
                       " a line without a colon, which sets nothing: the converted file does not have it (the old "
                       "file still does); correct it on the pages if it was meant as a setting"
                 : "holds " + std::to_string(count) + " lines without a colon, the first on line " + first +
                       ", which set nothing: the converted file does not have them (the old file still does); "
                       "correct them on the pages if they were meant as settings";
  reportNamed(static_cast<const char*>(source), why, "", Named::kLeftAlone);
}

void MigrationPlan::reportNotConverted(const KVTString& source, const KVTString& destination, const std::string& why) {
  status = 0;
  KvtMessage message("KVT7089");
  KVTString file = shownPath(source), reason = shownName(why).c_str();
  message.addParm(file, 255);
  message.addParm(reason, 255);
  reportMessage(message, "KVT7089");
  reportEntry(source, destination);
}

void MigrationPlan::convertOneFile(const KVTString& source, const KVTString& destination,
                                   const std::function<void()>& convert) {
  // Whatever stops one file's conversion (its text, a converter, memory) is that file's
  // failure: it is named once with why, stays as it was in the old tree, and the run
  // goes on with the next file; the run then ends as not complete.
  std::string why;
  try {
    convert();
    return;
  } catch (const KvtConversionException& e) {
    conversionReason = e.getReason();
    reportFailedEntry(EILSEQ, source, destination);
    return;
  } catch (const std::bad_alloc&) {
    why = "there was not enough memory to convert it";
  } catch (const std::exception& e) {
    why = std::string("its conversion failed (") + e.what() + ")";
  } catch (...) {
    why = "its conversion failed for a reason the program does not know";
  }
  reportNotConverted(source, destination, why);
}

namespace {
// The run's one budget for waiting on the settings lock while another process holds it
// (holdSettings): the lock's usual wait, for the whole run, not for each file.
struct SettingsWait {
  int budgetMs = -1;  // -1: not yet set for this run
  int leftMs = 0;
  bool spent = false;
  std::string said;  // the last reason said (KVT7085)
};
SettingsWait gSettingsWait;

// Takes the lock with a wait of waitMs (0: one try).
int acquireWithin(KvtSettingsLock& lock, int waitMs) {
  KvtSettingsLock::WaitPolicy& policy = KvtSettingsLock::waitPolicy();
  const KvtSettingsLock::WaitPolicy usual = policy;
  policy = {waitMs > 0 ? waitMs : 1, waitMs > 0 ? 1 : 0};
  const int err = lock.acquireUnlessNoFolder();
  policy = usual;
  return err;
}

void sayLockNotHad(const std::string& why, const std::string& outcome) {
  if (why.empty() || why == gSettingsWait.said) return;
  gSettingsWait.said = why;
  KvtMessage held("KVT7085");
  KVTString reason = shownName(why).c_str(), then = outcome.c_str();
  held.addParm(reason, 255);
  held.addParm(then, 255);
  reportMessage(held, "KVT7085");
}
}  // namespace

void resetSettingsWait() { gSettingsWait = SettingsWait{}; }

// Another process's hold on the settings lock costs the run at most one budget, the
// lock's usual wait, in all: the time spent waiting for it while it was held adds up
// over the run, and once it is spent the run asks for the lock no more, so no holder
// decides how long the run takes however it takes and lets go. Each file it kept from
// being written is named as not migrated by the caller; the lock and why are said in
// words once (KVT7085).
int holdSettings(KvtSettingsLock& lock) {
  SettingsWait& wait = gSettingsWait;
  if (wait.budgetMs < 0) {
    const KvtSettingsLock::WaitPolicy& usual = KvtSettingsLock::waitPolicy();
    wait.budgetMs = wait.leftMs = lock_file::waitMs(usual.attempts * usual.pauseMs);
  }
  if (wait.spent) return kSettingsLockNotHad;
  int err = acquireWithin(lock, 0);
  const bool wholeBudget = wait.leftMs == wait.budgetMs;  // no wait spent before this one
  if (err == EWOULDBLOCK) {
    const auto start = std::chrono::steady_clock::now();
    err = acquireWithin(lock, wait.leftMs);
    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    wait.leftMs = err == EWOULDBLOCK ? 0 : std::max(0, wait.leftMs - static_cast<int>(waited));
    if (err == EWOULDBLOCK) wait.spent = true;
  }
  if (err == 0) return 0;
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%g", wait.budgetMs / 1000.0);
  std::string why = lock.problem();
  if (wait.spent && !wholeBudget) {
    // The lock's words give this last wait alone, the rest of the budget: the run's
    // say what happened over the run, the waits of several files added up.
    const std::size_t held = why.find(": another process held it");
    why = why.substr(0, held) + ": another process held it each time the run asked for it, until the run had waited " +
          seconds + " seconds for it in all (the waits of several files added up)";
  }
  if (wait.spent)
    sayLockNotHad(why, std::string("A run waits ") + seconds +
                                      " seconds in all for locks another process holds, and this run has waited them "
                                      "all: it asks for the lock no more.");
  else
    sayLockNotHad(lock.problem(), "The lock cannot be used as it stands.");
  return kSettingsLockNotHad;
}

bool underSettingsLock(const std::string& userBase, const std::string& path, const std::function<void()>& write) {
  KvtSettingsLock settings(userBase);
  if (const int err = holdSettings(settings)) {
    reportWriteFailure(path, path, err);
    return false;
  }
  write();
  return true;
}

TreeAccess MigrationPlan::accessOf(MigrationFileEntry& entry) const {
  if (entry.isSystemFile() == 1) return TreeAccess{};
  const std::string destination = static_cast<char*>(entry.getDestinationPath());
  const bool home = destination.compare(0, paths.newHomeBase.size(), paths.newHomeBase) == 0;
  return TreeAccess{static_cast<char*>(entry.getOwner()), !home};
}

int MigrationPlan::writeScopeFile(KvtFile* file, KVTString& text, MigrationFileEntry& entry,
                                  unsigned ownerAccess, unsigned groupAccess, int& rc) {
  const bool system = entry.isSystemFile() == 1;
  return writeFileText(file, text, ownerAccess, groupAccess, system ? 5 : 0, entry.getOwner(),
                       system ? OWNER_SYSTEM : OWNER_USER, rc);
}

void MigrationPlan::convertHeld(const KVTString& source, const KVTString& destination, const TreeAccess& access,
                                old_text::Form form, bool withoutSource, const HeldStep& convert) {
  if (diskFull()) {
    status = 0;  // said once, where it happened: nothing more is written
    return;
  }
  HeldFile from = holdSource(source);
  const bool present = from.valid();
  if (from.refused || (!present && !withoutSource)) return;  // a refusal is named
  if (present && !readerAccepts(from.file.get(), source, destination, form)) return;
  KvtSettingsLock settings(paths.newUserBase);
  if (const int err = holdSettings(settings)) {
    reportFailedEntry(err, source, destination);
    return;
  }
  HeldFile to = holdDestination(destination, access);
  if (!to.valid()) {
    status = 0;  // a refusal is named where it was found
    if (!to.refused) reportFailedEntry(errno, source, destination);
    return;
  }
  to.convertsFrom = static_cast<const char*>(source);
  convertOneFile(source, destination, [&] { convert(present ? &from : nullptr, to); });
}

bool MigrationPlan::readerAccepts(int fd, const KVTString& source, const KVTString& destination, old_text::Form form) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    reportFailedEntry(errno, source, destination);
    return false;
  }
  if (st.st_size > kLargestConvertedFile) {
    reportFailedEntry(EFBIG, source, destination);
    return false;
  }
  // The file is read once here, from the start, whatever the open file's position;
  // the converter then reads the same open file.
  std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t got = 0;
  if (const int err = ntshim::readAt(fd, bytes.data(), bytes.size(), 0, got)) {
    reportFailedEntry(err, source, destination);
    return false;
  }
  bytes.resize(got);
  const old_text::Fault fault = old_text::firstFault(bytes, form);
  if (!fault) return true;
  reportNotConverted(source, destination, old_text::reasonOf(fault));
  return false;
}

void MigrationPlan::carryFile(MigrationFileEntry& entry, bool ucs2Destination, old_text::Form form,
                              const CarryStep& step) {
  const KVTString& sourcePath = entry.getSourcePath();
  const KVTString& destinationPath = entry.getDestinationPath();
  convertHeld(sourcePath, destinationPath, accessOf(entry), form, false, [&](HeldFile* from, HeldFile& to) {
    FileHolder source(KVTFactory::createSimpleFile(from->layerPath, codeToJob));
    if (!isPlainFile(source.file)) {
      // The open file the check read is no longer one the file layer reads as a file.
      reportNotConverted(sourcePath, destinationPath, "it was no plain file the migration could read when it came to it");
      return;
    }
    FileHolder destination(ucs2Destination ? KVTFactory::createUcs2File(to.layerPath, codeToJob)
                                           : KVTFactory::createSimpleFile(to.layerPath, codeToJob));
    source->setConverters(fileToJob, jobToFile);
    if (ucs2Destination) {
      destination->setConverters(ucs2ToJob, jobToUcs2);
    } else {
      destination->setConverters(fileToJob, jobToFile);
    }
    int rc = 0;
    KVTString text;
    int ok = readSourceText(source.file, text, rc);
    if (ok == 1) ok = step(source.file, destination.file, text, rc, *from, to);
    if (ok != 1 && !to.refused) reportFailedEntry(rc, sourcePath, destinationPath);
  });
}

// The old preference files become UCS-2; the old browser's files that are not carried
// over are deleted. The new file is written before the old one goes, so a failed write
// loses nothing.
void MigrationPlan::convertPreferenceFiles() {
  KVT_TRACE_PLAN(kConvertPreferenceFiles);
  for (MigrationFileEntry& entry : prefList) {
    if (entry.getDestinationPath().length() == 0) {
      HeldFile source = holdSource(entry.getSourcePath());
      if (source.valid() && !source.remove()) {
        reportErrorNumber(errno);
        KvtMessage gone("KVT7048");
        KVTString path = shownName(static_cast<const char*>(entry.getSourcePath())).c_str();
        gone.addParm(path, 255);
        reportMessage(gone, "KVT7048");
      }
      continue;
    }
    carryFile(entry, true, old_text::Form::kLines, [&](KvtFile*, KvtFile* destination, KVTString& text, int& rc,
                               HeldFile& from, HeldFile& to) {
      endLastLine(text);
      // The list of a new file, as if the one it replaces had been removed first.
      to.newFileList = newFileListOf(entry);
      if (writeScopeFile(destination, text, entry, 4, 0, rc) != 1 || to.commit(rc) != 1) return 0;
      if (entry.getSourcePath() != entry.getDestinationPath() && !from.remove()) {
        rc = errno;
        return 0;
      }
      return 1;
    });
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
    const KVTString& source = entry.getSourcePath();
    const KVTString& destinationPath = entry.getDestinationPath();
    convertHeld(source, destinationPath, accessOf(entry), old_text::Form::kLines, false, [&](HeldFile* from, HeldFile& to) {
      FileHolder destination(KVTFactory::createUcs2File(to.layerPath, codeToJob));
      ResourceFile resources(from->layerPath, codeToJob, fileToJob, jobToFile);
      int rc = 0;
      int ok = resources.readResourceData(rc) == 0 ? 1 : 0;
      if (ok == 1) {
        reportLinesDropped(source, resources);
        if (desktop) {
          mapDesktopResources(resources);
        } else {
          const KVTString prefix = source.indexOf("TL5250") != 0 ? "TL5250" : "TL3270";
          mapEmulatorResources(resources, prefix, oldUserDataPrefix);
        }
        KVTString text;
        resources.getFileText(rc, text);
        destination->setConverters(ucs2ToJob, jobToUcs2);
        ok = writeScopeFile(destination.file, text, entry, 4, 0, rc);
        if (ok == 1) ok = to.commit(rc);
      }
      if (ok != 1 && !to.refused) reportFailedEntry(rc, source, destinationPath);
    });
  }
}

void MigrationPlan::convertStartupFiles() {
  KVT_TRACE_PLAN(kConvertStartupFiles);
  const KVTString shippedPath = KVTString(paths.newProdBase.c_str()) + "SysDef/inetvars.kvt";
  if (!shippedRead && !startupList.empty()) {
    shippedRead = true;
    FileHolder file(KVTFactory::createStartupFile(shippedPath, codeToJob));
    file->setConverters(ucs2ToJob, jobToUcs2);
    int rc = 0;
    haveShipped = readSourceText(file.file, shipped, rc) == 1;
    if (!haveShipped) {
      status = 0;
      reportCause(rc, shippedPath);
      reportFileWithJob("KVT7028", shippedPath);
    }
  }
  for (MigrationFileEntry& entry : startupList) {
    if (!haveShipped) {
      // Every entry the missing file stops is named, whether or not its destination
      // exists yet.
      if (holdSource(entry.getSourcePath()).valid())
        reportEntry(entry.getSourcePath(), entry.getDestinationPath());
      continue;
    }
    carryFile(entry, true, old_text::Form::kLines, [&](KvtFile*, KvtFile* destination, KVTString& oldText, int& rc, HeldFile&,
                               HeldFile& to) {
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
      if (writeScopeFile(destination, newText, entry, 4, 0, rc) != 1 || to.commit(rc) != 1) return 0;
      HeldFile envHeld = holdDestination(envPath, accessOf(entry));
      if (envHeld.refused) return 1;  // reported; the startup file itself is done
      if (!envHeld.valid()) {
        rc = errno;
        return 0;
      }
      FileHolder env(KVTFactory::createUcs2File(envHeld.layerPath, codeToJob));
      env->setConverters(ucs2ToJob, jobToUcs2);
      // The list of a new file on every run: a rewrite would keep whatever list the
      // file had before.
      envHeld.newFileList = newFileListOf(entry);
      if (writeScopeFile(env.file, envText, entry, 4, 0, rc) != 1) return 0;
      if (envHeld.commit(rc) != 1) return envHeld.refused ? 1 : 0;
      return 1;
    });
  }
}

void MigrationPlan::copyMiscellaneousFiles() {
  KVT_TRACE_PLAN(kCopyMiscellaneousFiles);
  // A file the preference step converts is that step's alone: one it could not convert
  // was named there, and is never carried unconverted (nor named again) here.
  std::set<std::string> converted;
  for (MigrationFileEntry& entry : prefList) converted.insert(plainPath(static_cast<char*>(entry.getSourcePath())));
  for (MigrationFileEntry& entry : miscList) {
    if (converted.count(plainPath(static_cast<char*>(entry.getSourcePath()))) != 0) continue;
    carryFile(entry, false, old_text::Form::kCodePage, [&](KvtFile* source, KvtFile* destination, KVTString& text, int& rc,
                                HeldFile&, HeldFile& to) {
      unsigned owner = 4, group = 0, other = 0;
      if (source->getAuthorities(owner, group, other, rc) != 1) return 0;
      if (writeScopeFile(destination, text, entry, owner, group, rc) != 1) return 0;
      return to.commit(rc);
    });
  }
}

void MigrationPlan::convertBookmarkFiles() {
  KVT_TRACE_PLAN(kConvertBookmarkFiles);
  for (MigrationFileEntry& entry : bookmarkList) {
    carryFile(entry, false, old_text::Form::kLines, [&](KvtFile*, KvtFile* destination, KVTString& text, int& rc, HeldFile&,
                                HeldFile& to) {
      BookmarkConverter converter(text, codeToJob);
      converter.buildBookmarkFile(text);
      if (writeFileText(destination, text, 6, 0, 1, entry.getOwner(), OWNER_USER, rc) != 1) return 0;
      return to.commit(rc);
    });
  }
}
