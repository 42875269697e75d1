// The one door to the stored files and folders below the install.
//
// Users own folders below the install (their settings, their homes) and the web
// account owns the user base, so a program, whatever account it runs as, never
// follows a link there. Every open, creation, listing, status, removal, owner, mode or
// access-list change of a stored file or folder goes through here:
//   - A walk starts from a trusted folder and takes one name at a time, each relative
//     to the folder opened before it, with O_NOFOLLOW (openat2 with RESOLVE_BENEATH,
//     RESOLVE_NO_SYMLINKS and RESOLVE_NO_MAGICLINKS does the same walk in one call
//     where the kernel has it). The trusted folder of a relative path is the working
//     directory the program's start-up set; of a path a LentPath gave out, the very
//     descriptor it holds; of an absolute path the longest base (setBases) that holds
//     it, else "/". The bases' own paths are the administrator's and are opened as given.
//     A path's text alone never proves where it leads: any other "/proc/self/fd/N" is
//     walked as the path it is, and /proc/self, a link, is refused.
//   - A symbolic link, FIFO, device or socket where a stored file or folder belongs is
//     refused and named (Refusal), never followed, opened or given a list; so is a
//     stored file with more than one name (a hard link to a file elsewhere).
//   - Files are created with O_EXCL; owners, modes and lists change on descriptors.
//
// Code that holds a descriptor passes the descriptor (the folder forms below,
// PendingFile's folder form). Only the file layer, which takes paths, is handed a path
// for one, through a LentPath, so it works in that very file or folder whatever is
// renamed or replaced above it meanwhile.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tree_access {

// A descriptor, closed when the object goes.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd();
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

// A descriptor lent, under a path, to a layer that takes paths (the file layer). The
// object keeps a copy of the descriptor and, while it lives, the door walks path()
// ("/proc/self/fd/N", N that copy, then "/" + name when a name was given) from that very
// file or folder. The door takes such a path from no one else: the copy is the door's
// own, so N cannot be closed and reused meanwhile. !valid() when the copy could not be
// made (errno tells) or name is not a single name (EINVAL).
class LentPath {
 public:
  LentPath() = default;
  explicit LentPath(int fd, const std::string& name = "");
  ~LentPath();
  LentPath(LentPath&& other) noexcept;
  LentPath& operator=(LentPath&& other) noexcept;
  LentPath(const LentPath&) = delete;
  LentPath& operator=(const LentPath&) = delete;
  bool valid() const { return held_.valid(); }
  const std::string& path() const { return path_; }

 private:
  void giveBack();
  Fd held_;
  std::string path_;
};

// The folders whose own paths are taken as given; every other folder is reached from
// the longest of them that holds it (from "/" when none does). The product's program
// folder ("tessel/davirizu" below the working directory: root's, written by no user)
// and the installation prefix (KVT_INSTALL_PREFIX: configuration, state and logs) are
// always among them.
void setBases(std::vector<std::string> bases);
// Holds an open folder as the base at path (added to the bases): every walk to path
// or below it starts from this descriptor, never from the path again, so a folder
// renamed or replaced by a link at path meanwhile changes nothing. setBases forgets it.
void holdBase(const std::string& path, Fd folder);

// The one check for a name used as one path component (a user, group, terminal or
// language name, a name read from a folder): false for an empty name, ".", "..", and a
// name holding "/" or "\" (the file layer takes "\" for a separator, as the old trees'
// Windows did), a control character (below 32) or DEL.
bool isSingleName(std::string_view name);

// Why an open was refused: errno values, EINVAL for a name that is not a single name,
// and for what stood where a stored file or folder belongs (isRefused): ELOOP a
// symbolic link, ENXIO a FIFO, device or socket, EMLINK a file with more than one name.
struct Refusal {
  int error = 0;
  std::string at;  // the path up to the name that was refused
};

// True for the errors that mean the door refused what it found (ELOOP, ENXIO, EMLINK).
bool isRefused(int error);
// What the door found there, in words for a message ("a symbolic link", ...).
std::string refusedWhat(int error);

// Called for each folder made on the way, with its descriptor and path.
using MadeFolder = std::function<void(int fd, const std::string& path)>;

// A program that reads many files of a few folders (a page) keeps the folders it walks
// to from a base, and walks to each only once: a later walk there opens the kept folder
// anew. What another program does meanwhile is what it would have met a moment
// earlier. A process that changes the tree (makes or removes a folder through the door,
// or stops keeping before it writes, as a writer does when it takes the settings lock)
// walks afresh from then on.
void keepWalkedFolders();
void stopKeepingWalkedFolders();

// Opens the folder at path. With caseless, a name that is not there as written is
// matched without regard to case (two names that match are refused, EEXIST). With
// made, missing folders are created (mode 0700; made gives them their owner and list).
[[nodiscard]] Fd openFolder(const std::string& path, Refusal& refusal, bool caseless = false,
                            const MadeFolder& made = nullptr);
// The same for the path rest (names separated by "/") below the open folder from, which
// stands in for the trusted folder (shown names it in a refusal).
[[nodiscard]] Fd openFolder(int from, const std::string& rest, const std::string& shown,
                            Refusal& refusal);

// Opens the entry name of a folder with the given flags and O_NOFOLLOW (refusal ELOOP
// for a link, ENXIO for a FIFO, device or socket where a folder was asked for).
[[nodiscard]] Fd openEntry(int folder, const std::string& name, int flags, Refusal& refusal);

// Opens the trusted folder a walk to path starts from and gives the names below it,
// each a single name (refusal EINVAL otherwise), and the trusted folder's path as shown
// in a refusal. For callers that make or mend folders on the way themselves.
[[nodiscard]] Fd openTrusted(const std::string& path, std::vector<std::string>& names, std::string& shown,
                             Refusal& refusal);

// Opens the folder that holds the last name of path and gives that name ("" when path
// names the trusted folder itself, which is then opened). With made, missing folders on
// the way are made as openFolder makes them.
[[nodiscard]] Fd openParent(const std::string& path, std::string& name, Refusal& refusal,
                            const MadeFolder& made = nullptr);

// The status of what stands at path, not followed: 0 or an errno value (ENOENT when
// nothing is there; a refusal on the way sets refusal and gives its error).
[[nodiscard]] int statEntry(const std::string& path, struct ::stat& st, Refusal& refusal);

// How many times an open of a stored file looks at its name. Every open of a stored
// file looks at what stands at the name (without opening it), then opens it and takes
// it only when it is still the file looked at; a writer that replaced the file whole
// between the two (a save renames its new file over the name) makes the open look
// again, so a reader gets the old file or the new one, whole, and never a failure. A
// name replaced at every look fails with EBUSY.
inline constexpr int kLooksAtAReplacedName = 8;

// Opens the stored file name of a folder with access (O_RDONLY, O_WRONLY or O_RDWR) and
// without waiting: only a regular file with one name is opened (looked at again when it
// was replaced meanwhile, kLooksAtAReplacedName). Refusal ELOOP for a link, EISDIR for a
// folder, ENXIO for a FIFO, device or socket (only looked at), EMLINK for a file with
// other names, EBUSY for a name replaced at every look. st receives the file's status.
[[nodiscard]] Fd openSingleLinkFile(int folder, const std::string& name, int access, Refusal& refusal,
                                    struct ::stat* st = nullptr);
// The same for a path, walked from its trusted folder.
[[nodiscard]] Fd openSingleLinkFile(const std::string& path, int access, Refusal& refusal,
                                    struct ::stat* st = nullptr);

// Creates the file name in folder (O_CREAT | O_EXCL, never through a link) with exactly
// mode, opened with access, and owned as giveFolderOwner says.
[[nodiscard]] Fd createFile(int folder, const std::string& name, int access, mode_t mode, Refusal& refusal);

// A file made in another account's folder belongs to that account: when the process is
// root and the new file's owner or group differ from its folder's, the file gets the
// folder's. 0 or an errno value. Async-signal-safe.
[[nodiscard]] int giveFolderOwner(int folder, int file);

// openSingleLinkFile (with oneName) or openFileAllowingHardLinks for a caller that may
// not allocate (a fatal-signal handler): the same checks, async-signal-safe. flags: the access mode and
// O_APPEND. With create, a file that is not there is made (createFile's way, mode).
// The descriptor, or -1 with error set (as Refusal::error).
[[nodiscard]] int openRegularAt(int folder, const char* name, int flags, bool oneName, bool create, mode_t mode,
                  struct ::stat* st, int& error);

// Opens the stored file name of folder, or creates it (createFile) when there is none.
[[nodiscard]] Fd openOrCreateFile(int folder, const std::string& name, int access, mode_t mode, Refusal& refusal);

// Removes the file name (with isFolder, the empty folder) from folder, never following
// it: 0 when it is gone or never was, else an errno value.
[[nodiscard]] int removeEntry(int folder, const std::string& name, bool isFolder = false);
// The same for a path, walked from its trusted folder.
[[nodiscard]] int removePath(const std::string& path, bool isFolder, Refusal& refusal);

// Opens the entry name of a folder as a plain file to read: openSingleLinkFile with
// O_RDONLY, but a file with other names is opened too (st_nlink tells; the migration
// names such a file and leaves it as it was).
[[nodiscard]] Fd openFileAllowingHardLinks(int folder, const std::string& name, Refusal& refusal,
                                           struct ::stat* st = nullptr);
// The same for a path the administrator gave (a command's argument, a file a tool reads
// beside its program), walked from its trusted folder. A relative path is taken from
// the working directory (whose path the system gives without links), and "." and ".."
// by their words. Refusal EISDIR for a folder, and refusal.at the path, made whole,
// when the file itself is refused.
[[nodiscard]] Fd openFileAllowingHardLinks(const std::string& path, Refusal& refusal, struct ::stat* st = nullptr);

// The name in folder that matches name without regard to case; "" when none does;
// refusal.error EEXIST when two do (the one written as asked among them too).
[[nodiscard]] std::string caselessName(int folder, const std::string& name, Refusal& refusal);

// The names of a folder, sorted, without "." and "..". False when it cannot be read.
[[nodiscard]] bool listNames(int folder, std::vector<std::string>& names);
// The names of a folder as they are read, without "." and "..", each given to `each`
// (a folder of tens of thousands need not be held): false (errno set) when it cannot be
// read in full, or `each` returned false.
[[nodiscard]] bool eachName(int folder, const std::function<bool(std::string_view)>& each);

// The path of name inside folder ("" the working directory, "/" the root).
std::string joinPath(const std::string& folder, const std::string& name);

// The folder part and the last name of a path ("a/b/c" -> "a/b", "c").
std::pair<std::string, std::string> splitLast(const std::string& path);

}  // namespace tree_access
