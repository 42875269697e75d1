// KvtSettingsLock: the write lock of the settings files the language and startup
// pages rewrite (each scope's "envvars.kvt" and "startup.kvt", and the system
// startup file that a group or user save may create).
//
// A page that reads such a file in order to change and rewrite it takes the lock
// before it reads and keeps it until its new files are in place, so a second save
// reads the first one's result instead of overwriting it with a change made to the
// old text. The file layer's own lock cannot do this: it covers one file from its
// open for writing on, not a file that does not exist yet nor a pair of files.
//
// The lock is an exclusive flock on the folder "tessel/userbase" (relative to the
// installation root, the pages' working folder). Saves are short and rare, so one
// lock for every scope costs nothing that matters. It is released by release(), by
// the destructor, or when the process ends, whichever comes first: a page that ends
// with its error page never leaves it behind.
#ifndef KVT_PAGES_STARTUP_KVT_SETTINGS_LOCK_H_
#define KVT_PAGES_STARTUP_KVT_SETTINGS_LOCK_H_

class KvtSettingsLock {
 public:
  KvtSettingsLock() = default;
  ~KvtSettingsLock();
  KvtSettingsLock(const KvtSettingsLock&) = delete;
  KvtSettingsLock& operator=(const KvtSettingsLock&) = delete;

  // Waits for the lock (a while; a holder that does not let go makes it fail).
  // Returns 0, or an errno value when the folder cannot be opened or the lock not
  // be had. Taking it again while held does nothing.
  int acquire();
  void release();
  bool held() const { return fd_ >= 0; }

  // The folder that carries the lock.
  static const char* folder();

 private:
  int fd_ = -1;
};

#endif  // KVT_PAGES_STARTUP_KVT_SETTINGS_LOCK_H_
