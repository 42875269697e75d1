// MigrationPlan: the working object of one migration run over an old tree of the
// previous release's layout.
//
// The driver builds it on its stack after it has found the old tree's layout and
// copied the old trees into the current layout, lets it collect the users
// (buildUserList) and the files to convert (buildLists), runs the conversion steps
// (runConversionSteps) and asks for the outcome (getStatus). The plan owns its file
// lists, its paths and its six converters. Every path below ends in "/" where it
// names a folder base (oldUserBase, newUserBase, oldHomeBase, newHomeBase) and has no
// trailing separator otherwise (oldConfigs, newConfigs).
//
// Failures never stop the run: a step reports the failed file, clears `status` and
// goes on with the next one.
#pragma once

#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/kvt_file_impl.h"
#include "foundation/kvt_string.h"
#include "migration/migration_file_entry.h"
#include "migration/old_text.h"
#include "foundation/kvt_settings_lock.h"

class Converter;
class RunAccounts;
namespace ntshim {
struct AccountInfo;
}
class KvtFile;
class KvtMessage;
struct HeldFile;
struct TreeAccess;

struct MigrationPaths {
  std::string oldProdBase, newProdBase, oldUserBase, newUserBase, oldHomeBase, newHomeBase;
  std::string newRoot, oldConfigs, newConfigs, oldUsersDir;
};

// Logs a message and, unless the run is quiet, writes its id and texts to standard
// output.
void reportMessage(const KvtMessage& message, const char* shownId = nullptr);
void reportErrorNumber(int errorNumber);
// A name of the trees as the run prints and logs it: escaped as the event log escapes
// text, so a name holding line breaks or control sequences can neither forge a line
// of the report nor act on the terminal.
std::string shownName(const std::string& path);
// Reports a path of the trees the run did not touch: a symbolic link where a file or
// folder was expected (error ELOOP), a name that is no single name (EINVAL), one of
// two names that differ only in letter case (EEXIST), a file of more than one link
// whose owner, mode or list the run would have set, or an old file of two names
// (EMLINK), a file or folder of another owner where a user's list was to go (EPERM),
// a FIFO, device node or socket (ENXIO), or an old file or folder that could not be
// read (its errno). Each path is named once per run; the run then ends as failed.
// source: the old file that was to be carried to path, when there is one.
void reportLeftAlone(const std::string& path, int error, const std::string& source = "");
// What became of a path the run names, each logged with its own message and type.
enum class Named {
  kFailed,     // could not be migrated: KVT7044, an error
  kLeftAlone,  // a link, FIFO, second name...: KVT7083, a warning
  kKept,       // changed since a run wrote it: KVT7080, a warning
  kTorn,       // left empty by a run cut short, replaced: KVT7081, information
  kTaken,      // changed, replaced with --take-old: KVT7082, information
  kMended,     // a folder or file a run made, given again what a run gives it: KVT7087, information
};
// Names a path in the report (printed unless quiet) and the log, with why: the log's
// message names the old tree's file the run carries from (source, taken through
// originOf), or the path itself when there is none.
void reportNamed(const std::string& path, const std::string& why, const std::string& source = "",
                 Named kind = Named::kFailed);
// The work copies of the old tree are the run's own and go at its end: a message names
// the old tree's file a work copy was made from. noteWorkOrigin records that the work
// folder (or file) `work` holds a copy of the old folder (or file) `old`; originOf gives,
// for a path at or below the longest work path noted that holds it, the old tree's
// path, and any other path as it is; forgetWorkOrigin forgets a work path and every
// one noted below it.
void noteWorkOrigin(const std::string& work, const std::string& old);
void forgetWorkOrigin(const std::string& work);
std::string originOf(const std::string& path);
// True once the disk filled: the run has said so (once, with where) and writes nothing
// more; its copies and steps stop.
[[nodiscard]] bool diskFull();
// Reports a file the run could not write, with the source it came from: KVT7504
// naming the file and the reason, then KVT7044. A full disk is said once, KVT7084
// naming the file, and stops the run (diskFull); nothing after it is said again.
void reportWriteFailure(const std::string& source, const std::string& destination, int error);
// Names a path the run does not carry by its rules (an old folder or home of no
// member), once, with why: a warning (KVT7083), and the run still completes.
void reportNotCarried(const std::string& path, const std::string& why);
// How many paths reportLeftAlone named in this run; resetLeftAlone starts a run.
extern int leftAloneCount;
void resetLeftAlone();
// Adds the job's name, user and number as the message's next three parameters.
void addJobParms(KvtMessage& message);
extern int quietMode;

// The pages' settings write lock of the new tree (kvt_settings_lock.h), taken by the
// run for each write of a scope's files, so that a page's save and the run's write of
// the same files never interleave: 0, or kSettingsLockNotHad when it could not be had
// (the caller names the file as not migrated, KVT7044, and nothing more: the lock and
// why were said once, KVT7085). A tree without its settings folder has no page saving
// into it. The run has one budget for waiting while another process holds the lock,
// the lock's usual wait in all: once spent, every later write that needs the lock is
// refused without asking, and the run ends KVT7049.
[[nodiscard]] int holdSettings(KvtSettingsLock& lock);
inline constexpr int kSettingsLockNotHad = ENOLCK;
// Gives a run its settings-lock budget afresh (resetLeftAlone calls it).
void resetSettingsWait();
// Runs write under the lock of the tree whose settings folder is userBase; when the
// lock cannot be had, reports path as not written and gives false without running it.
bool underSettingsLock(const std::string& userBase, const std::string& path, const std::function<void()>& write);

// Whether the catalogue at path is one the terminal step can convert with: read as that
// step reads it (through the file layer, which takes no link nor a file of two names,
// and parsed). The run checks it so, once, before it begins; why: what was wrong.
[[nodiscard]] bool catalogueUsable(const std::string& path, std::string& why);

// The largest file a conversion step reads: a step holds the whole text of its file,
// several times over once converted (code page, then UCS-2), so a file past this bound
// (1 MiB; the previous release's settings files hold a few kilobytes) is named with
// kTooLargeToConvert and left as it is, and the run's memory stays bounded whatever
// the size of one file. Files no step converts are copied in pieces, whatever their size.
inline constexpr long long kLargestConvertedFile = 1LL << 20;
inline constexpr const char* kTooLargeToConvert =
    "it is larger than 1 MiB, the most a settings file of the previous release is converted from";
// Whether the open file is larger than kLargestConvertedFile.
[[nodiscard]] bool tooLargeToConvert(int fd);

class MigrationPlan {
 public:
  using FileList = std::vector<MigrationFileEntry>;

  explicit MigrationPlan(const MigrationPaths& paths);
  ~MigrationPlan();
  MigrationPlan(const MigrationPlan&) = delete;
  MigrationPlan& operator=(const MigrationPlan&) = delete;

  int getStatus() const;
  // The users the run carries over: accounts' names, in byte order.
  const std::vector<std::string>& getUserList() const { return userList; }

  // Collects the old tree's user folders whose names spell, without regard to case,
  // the name of one account of the product's groups: that account's name is the user's.
  // A folder that spells no such account, or two, or an account two folders spell, is
  // named.
  void buildUserList();
  // The lists of every scope (buildLists), or of one at a time: the system's
  // (buildSystemLists: its own files and the terminal files) and one user's
  // (buildUserLists). clearLists empties them once their steps have run, so a run holds
  // one user's work at a time however many users there are.
  void buildLists();
  void buildSystemLists();
  void buildUserLists(const KVTString& user);
  void clearLists();
  // Runs the steps over the lists as they stand; the terminals' system defaults are
  // converted by the first call only.
  void runConversionSteps();

  // Whether the account is a member of a product group (a group that could not be read
  // is named, and the run then does not complete).
  [[nodiscard]] bool isProductUser(const ntshim::AccountInfo& account);
  // The members of the product groups whose names the old folder's name spells but for
  // letter case.
  std::vector<ntshim::AccountInfo> usersSpelt(const std::string& folder);
  // Why an old folder or home of this name belongs to no member of the product's
  // groups, in words naming the rule that leaves it (kind: "folder", "home").
  std::string whyNoMember(const std::string& name, const char* kind);
  // Names a product group whose members could not be read, and why, once per run.
  void reportGroupUnread(const std::string& group, int error);

  // Debug listings on standard output; nothing calls them.
  void printLists();
  void printUserList();

  void addEntry(FileList& list, const KVTString& source, const KVTString& destination,
                const KVTString& owner, int systemFile);
  void buildPrefList(const KVTString& user);
  void buildDesktopList(const KVTString& user);
  void buildEmulatorList(const KVTString& user);
  void buildStartupList(const KVTString& user);
  void buildTermList();
  void buildMiscList(const KVTString& user);
  void buildBookmarkList(const KVTString& user);
  void buildTluTermList(const KVTString& user);
  void addDirectoryFiles(const KVTString& source, const KVTString& destination,
                         const KVTString& owner, const KVTString& pattern, FileList& list,
                         int nested);

  void convertPreferenceFiles();
  void convertDesktopResources();
  void convertEmulatorResources();
  void convertStartupFiles();
  void copyMiscellaneousFiles();
  void convertBookmarkFiles();
  void convertTerminalPreferences();

  int readFileText(KvtFile* file, KVTString& text, int& rc);
  int writeFileText(KvtFile* file, KVTString& text, unsigned ownerAccess, unsigned groupAccess,
                    unsigned otherAccess, const KVTString& owner, ownertype ownerKind, int& rc);

  FileList prefList, desktopList, emulatorList, startupList, termList, miscList, bookmarkList,
      tluTermList;

 private:
  // What a step makes of one source file's text: writes the destination (the source
  // file is still there, e.g. to be deleted) and gives 1 on success, else 0 with rc set.
  // held holds the source's and the destination's folders.
  using CarryStep = std::function<int(KvtFile* source, KvtFile* destination, KVTString& text, int& rc,
                                      HeldFile& heldSource, HeldFile& heldDestination)>;
  // What a step does with one file convertHeld holds: converts the source (null when
  // there is none, for a step that writes its destination all the same) into the
  // destination, reporting what fails.
  using HeldStep = std::function<void(HeldFile* source, HeldFile& destination)>;

  // The path a message names for a file the steps read: the work folder's copy of an
  // old file is named by the file of the new tree it becomes.
  KVTString shownPath(const KVTString& path) const;
  // Names the entry's files in the failure message.
  void reportEntry(const KVTString& source, const KVTString& destination);
  void reportFailedEntry(int errorNumber, const KVTString& source, const KVTString& destination);
  // Reports message id with the file as its first parameter and the job after it.
  void reportFileWithJob(const char* id, const KVTString& file);
  void reportConversion(const KVTString& file);
  // Reports why a file failed: KVT7052 for a text the converters refuse, else the
  // error number's message.
  void reportCause(int errorNumber, const KVTString& file);
  // readFileText, except that a text the file layer refuses as no text of its code page
  // gives result 0 with rc EILSEQ and conversionReason saying what and where; the caller
  // reports it (reportCause).
  [[nodiscard]] int readSourceText(KvtFile* file, KVTString& text, int& rc);
  // The one way every conversion step reaches a file: holds the source (a refusal is
  // named; a missing one ends here unless withoutSource), checks that it is within the
  // size bound and that the old file is text of its form (old_text: else it is named
  // once, with where and what, and left), takes the settings lock, holds the
  // destination with access for what is made on its way, and runs convert through
  // convertOneFile. Whatever fails before convert is named as the entry's failure and
  // clears the status.
  void convertHeld(const KVTString& source, const KVTString& destination, const TreeAccess& access,
                   old_text::Form form, bool withoutSource, const HeldStep& convert);
  // The size bound and the reader check of convertHeld on the open source: false when
  // it named the file.
  [[nodiscard]] bool readerAccepts(int fd, const KVTString& source, const KVTString& destination,
                                   old_text::Form form);
  // Runs the conversion of one file (source to destination): whatever stops it (its
  // text, a converter, memory) is named once with why, the file stays as it was, the
  // status is cleared and the run goes on with the next file.
  void convertOneFile(const KVTString& source, const KVTString& destination, const std::function<void()>& convert);
  // Names a preference file whose lines without a colon the conversion dropped (a
  // warning: the old file keeps them, and they set nothing there either).
  void reportLinesDropped(const KVTString& source, const class ResourceFile& resources);
  // Names a file that could not be converted, and why (KVT7089, then KVT7044).
  void reportNotConverted(const KVTString& source, const KVTString& destination, const std::string& why);
  // The list a folder made on the way to an entry's destination gets.
  TreeAccess accessOf(MigrationFileEntry& entry) const;
  // Writes a file of the entry's scope: owner and group access as given, read and
  // execute for everyone else on a system-wide file, nothing on a user's.
  int writeScopeFile(KvtFile* file, KVTString& text, MigrationFileEntry& entry,
                     unsigned ownerAccess, unsigned groupAccess, int& rc);
  // Carries one entry over when its source is a plain file, through convertHeld: reads
  // the source in the old files' code page and lets step write the destination (UCS-2
  // or in the same code page); a failure is reported and clears the status.
  void carryFile(MigrationFileEntry& entry, bool ucs2Destination, old_text::Form form, const CarryStep& step);
  void convertResourceFiles(FileList& list, bool desktop);
  KVTString scopeSource(const KVTString& user) const;
  KVTString scopeDestination(const KVTString& user) const;

  int status = 1;
  // What the reader said is wrong in a text it refused, for the next KVT7052.
  KVTString conversionReason;
  bool systemDefaultsDone = false;  // the terminals' defaults.kvt has been converted
  // The shipped startup file the startup step merges into every scope's, read once.
  bool shippedRead = false, haveShipped = false;
  KVTString shipped;
  Converter* codeToJob = nullptr;
  Converter* jobToCode = nullptr;
  Converter* fileToJob = nullptr;
  Converter* jobToFile = nullptr;
  Converter* ucs2ToJob = nullptr;
  Converter* jobToUcs2 = nullptr;
  MigrationPaths paths;
  KVTString oldUserDataPrefix = "/tessel/UserData/";
  std::vector<std::string> userList;
  // The accounts and product groups read once for the run: the users' look-ups, here
  // and in the copies that give their files their lists, are answered from it.
  std::unique_ptr<RunAccounts> accounts;
};
