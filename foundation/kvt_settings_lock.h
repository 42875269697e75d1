// KvtSettingsLock: the write lock of the settings files, and the one rule for who may
// write a scope's files at once.
//
// The rule: one writer of the settings at a time. Every program that rewrites a
// scope's settings files (the preference, hardware, Java, language and startup pages'
// saves of every scope, and the migration's writes of them) holds this lock from
// before it reads the files it will change until its new files are in place, so a
// second writer reads the first one's result instead of overwriting it with a change
// made to the old text. A writer that finds the lock held waits a while for it; a page
// that still cannot have it writes nothing and answers with its message for the file
// and, as the cause, the file layer's code of a busy lock (saveRefusal): that another
// save or the migration is under way, and to try again. The migration reports the
// file as not written. Readers (the views) take no lock: the file layer's stored files are only
// ever replaced whole.
//
// Why one lock for every scope rather than one per scope: a save of one scope may
// make another's file (a group's or user's startup save makes the missing system
// startup file), and the migration writes a scope's files in several steps, so a lock
// of one file (which the file layer does not take: any account that can read a
// stored file could hold it) would cover neither a file that does not exist yet nor a
// pair of files. Saves are short and rare, so one lock costs nothing that matters, and
// the migration holds it for one file at a time.
//
// The lock is an exclusive flock on the lock file ".kvt_settings.lock" of the folder
// "tessel/userbase" of the installation (relative to the installation root, the pages'
// working folder; the migration names the new tree's): a file of the web account's
// (whose saves it orders) with mode 0600, in root's folder, so that only the web
// account and root can open it, and no other account can hold up a save
// (ntshim/locks/lock_file.h). The install step makes it; a writer that finds none makes
// it (root gives it the owner of the folder "SysDef" beside it, the web account's),
// and one that finds a file others could open there refuses it and says so. It is
// shared within a process: a second holder in the process (a page whose files' model
// holds it too, a migration step inside another) takes it at once. It is released by
// the last holder's release(), its destructor, or when the process ends, whichever
// comes first: a page that ends with its error page never leaves it behind.
#ifndef KVT_FOUNDATION_KVT_SETTINGS_LOCK_H_
#define KVT_FOUNDATION_KVT_SETTINGS_LOCK_H_

#include <string>

class KvtSettingsLock {
 public:
  // How often and how far apart a writer tries for the lock: far longer than a save
  // takes, short enough that a stuck holder gives an error page rather than a hung
  // request. Tests shorten the wait.
  struct WaitPolicy {
    int attempts = 300;
    int pauseMs = 50;
  };
  static WaitPolicy& waitPolicy();

  // The lock of the installation whose settings folder ("tessel/userbase") is folder.
  explicit KvtSettingsLock(std::string folder = defaultFolder());
  ~KvtSettingsLock();
  KvtSettingsLock(const KvtSettingsLock&) = delete;
  KvtSettingsLock& operator=(const KvtSettingsLock&) = delete;

  // Waits for the lock (waitPolicy). Returns 0, or an errno value when the folder
  // cannot be opened or the lock not be had (EWOULDBLOCK: held elsewhere for the whole
  // wait; EPERM: what stands at the lock's name is no file only its holders can open;
  // problem() says which lock and why; a page also writes it to the web server's error
  // log). Taking it again while held does nothing.
  [[nodiscard]] int acquire();
  // acquire for a writer that may work in a tree without the settings folder (the
  // file models, the migration's new tree before it is made): no page saves there, so
  // a missing folder (ENOENT) counts as the lock had.
  [[nodiscard]] int acquireUnlessNoFolder();
  void release();
  bool held() const { return held_; }
  // After a failed acquire: the lock file and why it was not had, in words.
  const std::string& problem() const { return problem_; }
  // The file layer's code a save that could not have the lock answers with, from what
  // acquire returned: kFileErrSettingsBusy (kvt_file_impl.h) when another writer held
  // it for the whole wait, whose message says so in words; kFileErrAccess when the
  // lock file itself could not be used (problem() and the error log say why).
  [[nodiscard]] static int saveRefusal(int acquireError);

  // The lock file of the settings folder `folder`.
  static std::string lockFile(const std::string& folder) { return folder + "/" + kLockName; }
  static constexpr const char* kLockName = ".kvt_settings.lock";
  // The pages' settings folder, relative to the installation root.
  static const char* defaultFolder() { return "tessel/userbase"; }
  // The same, as the tests name it.
  static const char* folder() { return defaultFolder(); }

 private:
  std::string folder_;
  std::string problem_;
  bool held_ = false;
};

#endif  // KVT_FOUNDATION_KVT_SETTINGS_LOCK_H_
