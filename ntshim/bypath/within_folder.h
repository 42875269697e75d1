// Calls on one name within a folder the caller holds open (the door opened it, or a
// folder of the caller's own): the *at calls. The symbol of an *at call cannot tell a
// folder's descriptor from AT_FDCWD, so they are made here alone: a folder below 0
// (AT_FDCWD among them) is refused with EBADF, so nothing here acts relative to the
// working folder, and a name holding "/" is refused with EINVAL, so nothing walks
// further than the one folder. Nothing here follows a link at the name.
//
// Each returns as the call it stands for does (0, a descriptor, or -1 with errno set)
// and is async-signal-safe, so a fatal-signal handler may use it.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>

namespace bypath {

// The status of name in folder, not followed (fstatat, AT_SYMLINK_NOFOLLOW).
[[nodiscard]] int statIn(int folder, const char* name, struct ::stat* st);
// Opens name in folder (openat) with flags and O_NOFOLLOW | O_CLOEXEC added; "." with
// O_TMPFILE makes an unnamed file in the folder.
[[nodiscard]] int openIn(int folder, const char* name, int flags, mode_t mode = 0);
// Makes the folder name in folder (mkdirat).
[[nodiscard]] int makeFolderIn(int folder, const char* name, mode_t mode);
// Removes name from folder (unlinkat; AT_REMOVEDIR for an empty folder); a link goes
// itself, its target stays.
[[nodiscard]] int removeIn(int folder, const char* name, int flags = 0);
// Renames from (in fromFolder) to to (in toFolder): renameat2 with flags
// (RENAME_NOREPLACE), renameat when flags is 0.
[[nodiscard]] int renameIn(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags = 0);
// Gives the open file fd, made without a name (O_TMPFILE), the name name in folder:
// linkat of the process's own /proc/self/fd/N, the one path that names that very file.
[[nodiscard]] int linkOpenFileIn(int fd, int folder, const char* name);
// The status of the open file or folder fd itself (statx with AT_EMPTY_PATH: no name).
[[nodiscard]] int statxOf(int fd, unsigned mask, struct ::statx* out);

}  // namespace bypath
