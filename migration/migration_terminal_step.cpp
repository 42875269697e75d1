// The terminal hardware-preference step: the system defaults, the per-terminal files
// of the old configs folder and the users' own terminal files, each read into a fresh
// hardware-preference model, adapted and written again.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "foundation/kvt_conversion_exception.h"
#include "foundation/kvt_factory.h"
#include "foundation/kvt_file.h"
#include "foundation/kvt_lang.h"
#include "foundation/kvt_message.h"
#include "foundation/kvt_message_services.h"
#include "foundation/kvt_platform_utils.h"
#include "hardware/terminal_preference_group.h"
#include "migration/held_file.h"
#include "migration/migration_plan.h"
#include "migration/migration_trace.h"
#include "migration/old_text.h"
#include "ntshim/acl/file_acl.h"
#include "ntshim/door/tree_access.h"

namespace {

// The trailing slash matters, because applyBitmapRule appends the bare file name directly to this.
const char* const kBitmapDir = "/tesvane/prodbase/SysDef/";

// Picks which of the model's two sets of values the rules below read and write. It also decides
// the 1 or 0 passed when the file is read and written, so one job uses the same level throughout.
enum class Level { kSystem, kFile };

KVTString valueAt(TerminalPreferenceGroup& model, Level level, KVTString name) {
  return level == Level::kSystem ? model.getSystemResourceValue(name)
                                 : model.getTerminalResourceValue(name);
}

void setAt(TerminalPreferenceGroup& model, Level level, KVTString name, KVTString value) {
  if (level == Level::kSystem)
    model.setSystemResourceValue(name, value);
  else
    model.setTerminalResourceValue(name, value);
}

// Keeps only the last part of each bitmap path and puts it under kBitmapDir; an empty value stays
// empty. Positions count from 1 and 0 means no slash: in "/old/x.bmp" (length 10) the last slash
// is at 5, so subString(6, 5) gives "x.bmp". A value without a slash is taken whole as the file
// name.
void applyBitmapRule(TerminalPreferenceGroup& model, Level level) {
  for (const char* name : {"pref-screen-background-bitmap-file", "pref-screensaver-bitmap-file"}) {
    KVTString value = valueAt(model, level, name);
    if (value.length() == 0) continue;
    const unsigned slash = value.lastIndexOf('/');
    KVTString file = slash == 0 ? value : value.subString(slash + 1, value.length() - slash);
    setAt(model, level, name, KVTString(kBitmapDir) + file);
  }
}

// The print setting takes over the serial one, even when that is empty. The two lists are
// initialized with the row "localhost" for any non-empty value, "false" included, so the test is
// whether the setting exists, not whether it is on.
void applyAccessControlRule(TerminalPreferenceGroup& model, Level level) {
  KVTString enabled = valueAt(model, level, "serial-access-control-enabled");
  setAt(model, level, "print-access-control-enabled", enabled);
  if (enabled.length() == 0) return;
  for (const char* table : {"serial-access-control-list", "print-access-control-list"}) {
    KVTString name = table;
    KVTString row = "localhost";
    model.initializeTable(name, row);
  }
}

// Failure to get the system's language does not stop the step: the system's own message and
// KVT7054 are reported, and "0" goes through the same lookup instead.
KVTString terminalLanguage() {
  error_code_struct record;
  record.bytesProvided = 1040;
  // Must be zero before the call, since a value above zero afterwards is what signals an error.
  record.bytesAvailable = 0;
  KVTString id = getLangIdFromPlatform("*SYSVAL", record, "*OPSYS");
  if (record.bytesAvailable > 0) {
    KvtMessage recorded(KvtMessageId(KVTString(record.messageId, 7)));
    // The count includes the 16 bytes ahead of the message data: 56 bytes available means 40 bytes
    // of replacement text, and 16 or fewer means none.
    const int length = record.bytesAvailable - 16;
    if (length > 0) recorded.setReplText(record.messageData, length);
    reportMessage(recorded);
    KvtMessage message("KVT7054");
    addJobParms(message);
    reportMessage(message, "KVT7054");
    id = "0";
  }
  int rc = 0;
  return KVTLang::getTLNLVFromServer(id, rc);
}

}  // namespace

// Queues the jobs in a fixed order (system defaults, termList, tluTermList), since the loop tells
// a user's file from the others by its index alone.
void MigrationPlan::convertTerminalPreferences() {
  KVT_TRACE_PLAN(kConvertTerminalPreferences);
  struct Job {
    KVTString source, destination, owner;
    int ownerKind;
    unsigned other;
    KVTString trailer;
    Level level;
    bool systemDefaults;
  };
  std::vector<Job> jobs;
  // The defaults are queued once per plan; a later call on the same plan handles just the listed
  // files.
  if (!systemDefaultsDone)
    jobs.push_back({KVTString(paths.oldConfigs.c_str()) + "/defaults.kvt",
                    KVTString(paths.newConfigs.c_str()) + "/defaults.kvt", "KVTAdmin", 3, 5, "",
                    Level::kSystem, true});
  systemDefaultsDone = true;
  const size_t first = jobs.size();  // the terminal files' jobs start here
  for (MigrationFileEntry& e : termList)
    jobs.push_back({e.getSourcePath(), e.getDestinationPath(), "KVTAdmin", 3, 5, "", Level::kFile, false});
  // The trailer handed to the writer names the owner's own file: for owner JO it is "read
  // /tesvane/userbase/users/JO/JO.usr" and a line break.
  for (MigrationFileEntry& e : tluTermList)
    jobs.push_back({e.getSourcePath(), e.getDestinationPath(), e.getOwner(),
                    e.isSystemFile() != 0 ? 3 : 1, 0,
                    KVTString("read /tesvane/userbase/users/") + e.getOwner() + "/" + e.getOwner() + ".usr\n",
                    Level::kFile, false});
  // Index of the first tluTermList job. With the defaults queued and three termList entries it is
  // 1 + 3 = 4, so jobs 4 and up count as user files, even one whose entry is a system file.
  const size_t termEntries = first + termList.size();

  for (size_t i = 0; i < jobs.size(); ++i) {
    Job& job = jobs[i];
    const bool userFile = i >= termEntries;
    // The system defaults are written even when the old tree has none.
    const TreeAccess access = job.ownerKind == 3 ? TreeAccess{} : TreeAccess{static_cast<char*>(job.owner), true};
    // The defaults alone may run without a source, so the step gets a null source for no other
    // job. A return inside the step ends this job, not the loop.
    convertHeld(job.source, job.destination, access, old_text::Form::kLines, job.systemDefaults,
                [&](HeldFile* source, HeldFile& destination) {
      const bool present = source != nullptr;
      // The earlier destination stays until the converted file has replaced it.
      TerminalPreferenceGroup model(codeToJob, fileToJob, jobToFile);
      // The catalogue of the installation migrated into, not one beside its folder.
      const KVTString catalogue = KVTString(paths.newConfigs.c_str()) + "/configd.doc";
      model.setConfigdFile(catalogue);
      int rc = 0;
      int result = model.readPreferenceFile(rc, present ? source->layerPath : job.source,
                                            job.level == Level::kSystem ? 1 : 0);
      // Kept apart from result: here the new file is already in place and just the old one could
      // not be removed.
      int deleteFailed = 0;
      if (result == 0) {
        if (job.systemDefaults) {
          KVTString table = "print-lpr-servers";
          const char* rows[2][2] = {
              {"1", "\"localhost\" \"PARALLEL1\" \"ps\" \"Local Parallel Printer\" nil nil nil nil false true"},
              {"2", "\"localhost\" \"SERIAL1\" \"ps\" \"Local Serial Printer\" nil nil nil nil false false"}};
          for (auto& row : rows) {
            KVTString number = row[0];
            model.addTableRow(table, number);
            // Each row's value is stored under the table name plus its number, such as
            // "print-lpr-servers-1".
            setAt(model, Level::kSystem, table + "-" + number, row[1]);
          }
          setAt(model, Level::kSystem, "boot-prom-update-file", "/tesvane/prodbase/proms/bootm");
          setAt(model, Level::kSystem, "boot-token-ring-update-file", "/tesvane/prodbase/proms/trflash");
          setAt(model, Level::kSystem, "unit-initial-locale", terminalLanguage());
        } else if (!userFile) {
          setAt(model, Level::kFile, "boot-prom-update-file", "nil");
        }
        applyBitmapRule(model, job.level);
        if (!userFile) applyAccessControlRule(model, job.level);
        KVTString version = "R3M0";
        model.setVersion(version);
        unsigned permissions = job.other;
        result = model.writePreferenceFile(rc, destination.layerPath, job.level == Level::kSystem ? 1 : 0,
                                           job.owner, static_cast<ownertype>(job.ownerKind),
                                           permissions, job.trailer);
        // A system file written over an earlier one gets the list of a new one; a
        // user's keeps the list of the user's folder.
        if (!userFile && job.source != job.destination && present)
          destination.newFileList = NewFileList{static_cast<const char*>(job.owner), job.ownerKind, 4, job.other};
        // Any non-zero result keeps the old file from being removed below; 20 also stays clear of
        // 40 to 42, which are reported as catalogue failures.
        if (result == 0 && destination.commit(rc) != 1) result = 20;
        // The source goes only after the commit, and never when both paths are equal, as that
        // would delete the file just written.
        if (result == 0 && job.source != job.destination && present && !source->remove()) {
          rc = errno;
          deleteFailed = 1;
        }
      }
      if ((result != 0 || deleteFailed) && !destination.refused) {
        status = 0;
        if (rc == kFileErrDiskFull || rc == ENOSPC || diskFull()) {
          reportFailedEntry(kFileErrDiskFull, job.source, job.destination);  // said once
          return;
        }
        KVTString from = shownPath(job.source), to = shownName(static_cast<const char*>(job.destination)).c_str();
        // These results concern the catalogue, so KVT7044 names it in both places instead of the
        // job's files. For 42 the cause is not reported either.
        if (result == 40 || result == 41 || result == 42) from = to = shownName(static_cast<const char*>(catalogue)).c_str();
        if (result != 42) reportCause(rc, job.source);
        KvtMessage failed("KVT7044");
        failed.addParm(from, 255);
        failed.addParm(to, 255);
        reportMessage(failed, "KVT7044");
      }
    });
  }
}

// Tests the catalogue by building a model's resources from it; the file is opened again only to
// word a failure.
bool catalogueUsable(const std::string& path, std::string& why) {
  const KVTString job = getNonCgiCodePage();
  Converter* toJob = KVTFactory::createConverter(job, "CP1252");
  Converter* fromJob = KVTFactory::createConverter("CP1252", job);
  int rc = 0;
  // Starts as a failure, so a conversion exception leaves the catalogue unusable.
  int result = 40;
  try {
    // Lives inside the try block so that it is destroyed before the converters it was given are
    // deleted.
    TerminalPreferenceGroup model(toJob, toJob, fromJob);
    model.setConfigdFile(path.c_str());
    result = model.createResources(rc);
  } catch (const KvtConversionException&) {
    rc = EILSEQ;
  }
  for (Converter* converter : {toJob, fromJob})
    if (converter != nullptr) KVTFactory::deleteConverter(converter);
  if (result == 0) return true;
  // What stands there, in words: the step's refusal decides, these only say it.
  const auto [folderPath, name] = tree_access::splitLast(path);
  tree_access::Refusal refusal;
  struct stat st {};
  const tree_access::Fd folder = tree_access::openFolder(folderPath, refusal);
  const tree_access::Fd file =
      folder.valid() ? tree_access::openFileAllowingHardLinks(folder.get(), name, refusal, &st) : tree_access::Fd();
  // A file with several hard links opens successfully, so its link count has to be turned into an
  // error here for the choice below to see it.
  if (file.valid() && st.st_nlink > 1) refusal.error = EMLINK;
  char buffer[256];
  // The order counts: absence and refusals come before the test for an opened file. The last case
  // uses strerror_r's return value, since the GNU form may leave the buffer unfilled.
  why = refusal.error == ENOENT ? "it is not there"
        : tree_access::isRefused(refusal.error) ? "it is " + tree_access::refusedWhat(refusal.error)
        : file.valid() || refusal.error == 0    ? "it holds no catalogue the migration can read"
                                                : ::strerror_r(refusal.error, buffer, sizeof buffer);
  return false;
}
