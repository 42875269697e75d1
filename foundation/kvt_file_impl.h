// KvtFileImpl and KvtPlatFileImpl: the byte-level work behind every file object.
//
// An implementation object keeps a file's path and its two descriptors: the stored
// file (the file at the path) and the pending file (ntshim/rewrite/pending_file.h) that
// receives every write. A stored file is never written in place: closeFile syncs the
// pending file and renames it over the stored file, so a process killed at any moment
// leaves either the old or the new file, and nothing of its own that outlives it. The
// new file takes the mode, owner and access list of the stored file at the path itself:
// a path whose last name is a symbolic link has the link replaced by a file of the
// system's own, never taking anything from the file the link points to (the migration
// runs as root over folders that others write to). The stored file itself is never
// locked: any account that can open it could hold such a lock and stop a view or a
// save. A reader needs none, as it holds a whole file, the old or the new, to its end;
// writers of the settings are kept apart by the settings lock (kvt_settings_lock.h), a
// file only its holders can open.
//
// Paths may use "\" as well as "/" as separator. Every operation returns 1 or 0 and
// sets its rc to 0 or one of the file layer's error numbers (kFileErr*).
//
// Only KVTFactory makes and destroys implementation objects; the file objects of
// kvt_file.h own one each and call closeFileAbort before destroying it.
#pragma once

#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/kvt_string.h"
#include "ntshim/acl/file_acl.h"
#include "ntshim/rewrite/pending_file.h"
#include "ntshim/door/tree_access.h"

// The file layer's error numbers. Callers show them inside messages.
enum KvtFileError : int {
  kFileErrNone = 0,
  kFileErrCwdTooLong = 2,     // the current folder's path does not fit (delete with retries)
  kFileErrInUse = 9,          // in use elsewhere (delete, rename)
  kFileErrExists = 16,        // the file exists and the open's existRule is 2
  kFileErrNoFile = 23,        // no such file or path; every failed status query
  kFileErrAccess = 24,        // access denied, held elsewhere, or a missing file read
  kFileErrTooManyOpen = 25,
  kFileErrInvalid = 36,       // a negative position
  kFileErrBadHandle = 43,     // not open, or not open for this operation
  kFileErrCrossDevice = 44,
  kFileErrDiskFull = 45,      // on a write
  kFileErrOther = 60,
  kFileErrRefused = 61,       // a link, FIFO, device or hard link where a stored file belongs
  kFileErrSettingsBusy = 62,  // the settings lock held elsewhere for the whole wait (kvt_settings_lock.h)
};

// The owner kind of a file that an open creates: 1 user, 2 group, 3 system; readers
// pass OWNER_NONE.
enum ownertype : int { OWNER_NONE = 0, OWNER_USER = 1, OWNER_GROUP = 2, OWNER_SYSTEM = 3 };

class KvtFileImpl {
 public:
  // How often and how far apart a delete is tried again. The system's values are 3
  // further deletes 500 ms apart; tests shorten the waits.
  struct RetryPolicy {
    int deleteAttempts = 3;
    int deleteDelayMs = 500;
  };
  static RetryPolicy& retryPolicy();

  explicit KvtFileImpl(KVTString& path);
  virtual ~KvtFileImpl();
  KvtFileImpl(const KvtFileImpl&) = delete;
  KvtFileImpl& operator=(const KvtFileImpl&) = delete;

  // The stored file's size: of the file held open, else of the file at the path.
  [[nodiscard]] virtual int getFileSize(int& size, int& rc);
  // True while the stored file is held open.
  bool holdsStoredFile() const { return fileHandle >= 0; }
  [[nodiscard]] virtual int openFile(int mode, int& rc, int existRule, int createDirs, unsigned ownerAccess,
                                     unsigned groupAccess, unsigned otherAccess, int codePage,
                                     KVTString owner, ownertype ownerType) = 0;
  [[nodiscard]] virtual int closeFile(int& rc) = 0;
  virtual int closeFileAbort(int& rc);
  // Reads up to count bytes from the stored file's position, looping over short reads
  // until count bytes or the end of the file.
  [[nodiscard]] virtual int readFile(KVTString& text, unsigned count, int& bytesRead, int& rc);
  [[nodiscard]] virtual int setPosition(int position, int& rc);
  // Writes all of text's bytes to the temporary file.
  [[nodiscard]] virtual int writeFile(KVTString& text, int& written, int& rc);
  [[nodiscard]] virtual int clearFile(int& rc);
  [[nodiscard]] virtual int returnTempFileContents(KVTString& text, int& bytesRead, int& rc);
  // 1 when something stands at the path; also, with rc kFileErrRefused, when the door
  // refused what stands there or on the way, so that no caller takes it for missing.
  [[nodiscard]] virtual int fileExist(int& rc);
  [[nodiscard]] virtual int isDirectory(int& rc);
  virtual KVTString getFileName() const;
  [[nodiscard]] virtual int deleteFile(int& rc) = 0;
  [[nodiscard]] virtual int getAuthorities(unsigned& ownerAccess, unsigned& groupAccess,
                                           unsigned& otherAccess, int& rc) = 0;

  // Maps an errno value to the file layer's numbers (for an open, a write or other),
  // and notes it as this thread's last failure.
  enum class Op { kOpen, kWrite, kOther };
  static int errorNumber(int err, Op op);
  // Forgets this thread's last failure. Every operation does so first, so a message
  // shows the system's reason for the failure it reports or none, never an earlier,
  // unrelated one's; only closeFileAbort, which reports nothing, leaves it for the
  // failure it cleans up after.
  static void forgetLastFailure();
  // The system's own text (strerror) for the errno behind this thread's last failure
  // when that failure gave `fileError`; empty otherwise. The numbers say little (a full
  // disk and a missing right both give 24 at an open): messages show this beside them.
  static std::string systemReasonOf(int fileError);
  // The path as the operating system takes it: "\" becomes "/".
  static KVTString osPath(const KVTString& path);
  // Where the door refused this thread's last failure, when that failure gave
  // `fileError` (kFileErrRefused), and what it found there (ELOOP, ENXIO, EMLINK);
  // empty otherwise.
  static std::string refusedPlaceOf(int fileError, int* what = nullptr);
  // Where a walk or open through the door failed for this thread's last failure, when
  // that failure gave `fileError` and was no refusal; empty otherwise.
  static std::string failedPlaceOf(int fileError);
  // The file layer's number for a failed walk or open through the door: a refusal
  // (kFileErrRefused, its place noted) or errorNumber of its error, its place noted too.
  static int walkFailure(const tree_access::Refusal& refusal, Op op);

 protected:
  // Notes fileError, given for the errno value err, as this thread's last failure.
  static int noteFailure(int fileError, int err);
  // The status of what is at the path, not followed: 0 or an errno value, with the
  // refusal of a walk kept in walkRefusal.
  [[nodiscard]] int statStored(struct stat& st);
  // statStored for a caller that needs the status: false with rc the refusal (named)
  // or kFileErrNoFile when there is none.
  [[nodiscard]] bool statOrFail(struct stat& st, int& rc);

  KVTString fileName;
  int fileHandle = -1;
  // The pending file's descriptor, owned by pendingFile; -1 when none is open.
  int tempFileHandle = -1;
  std::unique_ptr<ntshim::PendingFile> pendingFile;
  // The folders this object's open made on the way to a new file, outermost first,
  // until its content is in place. A write that ends without it (a full disk, say)
  // removes those that are still empty, so a failed first save leaves no folder.
  struct MadeFolder {
    tree_access::Fd parent;
    std::string name;
  };
  std::vector<MadeFolder> madeFolders;
  void removeMadeFolders();
  // Where the last walk of this object was refused.
  tree_access::Refusal walkRefusal;
};

class KvtPlatFileImpl : public KvtFileImpl {
 public:
  explicit KvtPlatFileImpl(KVTString& path);

  [[nodiscard]] int openFile(int mode, int& rc, int existRule, int createDirs, unsigned ownerAccess,
                             unsigned groupAccess, unsigned otherAccess, int codePage, KVTString owner,
                             ownertype ownerType) override;
  [[nodiscard]] int closeFile(int& rc) override;
  [[nodiscard]] int deleteFile(int& rc) override;
  // The access codes of the file from its permission bits: 4 for a writable file or any
  // folder, 5 for a read-only file, in all three words.
  [[nodiscard]] int getAuthorities(unsigned& ownerAccess, unsigned& groupAccess, unsigned& otherAccess,
                                   int& rc) override;
  // Only the value 1 counts for each flag.
  virtual unsigned determineAccess(int read, int write, int execute);
  // The system's access list for a new file or folder (ntshim/acl/file_acl.h); non-zero
  // when it was applied. An owner that does not resolve gives 0.
  [[nodiscard]] virtual int setAccessList(KVTString path, KVTString owner, ownertype ownerType,
                                          unsigned ownerAccess, unsigned otherAccess, char isFile);

  // The union of the read (256) and write (128) permission bits of three access codes.
  unsigned setFileMode(const unsigned a, const unsigned b, const unsigned c);
  // Deletes the path, then up to three more times after asking the NFS service to let
  // go of it. 0 when the file is gone (or never was), else the last error number.
  [[nodiscard]] int deleteWithRetry(KVTString& path);

  // Asked before each repeated delete to release the NFS service's handles on a file.
  // The NFS server on Linux keeps no handles open, so the default does nothing; tests
  // replace it to count the calls.
  static void (*releaseNFSFileHandles)(const char* fullPath);

 private:
  [[nodiscard]] int openStored(int mode, int& rc);
  // Makes each missing folder of the path whole (ntshim::makeCompleteFolder), with the
  // system's list, noting it in madeFolders; gives the list to an existing folder of
  // the owner's own (named after it, or below that) whose list lacks the owner `who`.
  [[nodiscard]] int createDirectories(KVTString owner, ownertype ownerType, const ntshim::AclPrincipal& who,
                                      unsigned otherAccess, int& rc);
  [[nodiscard]] int createTempFile(int mode, bool storedExisted, KVTString owner, ownertype ownerType,
                                   unsigned ownerAccess, unsigned otherAccess, int& rc);
};
