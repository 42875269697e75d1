// Lock files: a writers' lock lives on a file only the lock's holders can open.
//
// flock needs no write access: anyone who can open a file, even to read it, can hold
// its lock for as long as they like. So a lock is never taken on a folder or on a file
// others can read. A lock file is a plain file with one name and no access for
// anyone but its owner (no group or other bits: made 0600; 0400 or 0700 is as safe,
// the owner's own bits being the owner's), in a folder that no account but root and the
// folder's owner can write (or a sticky one, where no one can rename another's file,
// and only the process's own or root's file is taken), owned by root or by the account
// whose writes it orders (root gives it that account). Its holders are its owner and root.
// A file at the name that is anything else is refused and named, never locked: the
// install step replaces it: scripts/run (root-files.sh lock_is_safe) and the install
// (cmake/KvtInstallFolders.cmake kvt_install_lock) keep the file by this same rule.
//
// Every wait for a lock has an end. A process that cannot have the lock within its
// wait says which lock it waited on and fails; it never hangs on another account.
#pragma once

#include <sys/types.h>

#include <string>

#include "ntshim/door/tree_access.h"

namespace lock_file {

// Why a lock was not had: 0, or an errno value. EWOULDBLOCK: another process held it
// for the whole wait. EPERM: what stands at the lock's name is a file others can open
// (or the folder is one others can write); `why` says what was found.
struct Outcome {
  int error = 0;
  std::string path;  // the lock file, as shown in a message
  std::string why;   // words for a message: what was found, or what held it
};

// Opens the lock file `name` of the open folder `folder` (shown as `shownFolder`),
// making it (mode 0600, O_EXCL, through the door) when none is there. `owner`, when
// not -1, is the account a file root makes here is given (the account whose writes it
// orders, when that is not root). The descriptor, or an invalid one with `outcome` set.
[[nodiscard]] tree_access::Fd open(int folder, const std::string& shownFolder, const std::string& name,
                                   uid_t owner, gid_t group, Outcome& outcome);

// The same for the lock file at `path`, walked from its trusted folder.
[[nodiscard]] tree_access::Fd open(const std::string& path, Outcome& outcome);

// Takes the exclusive lock of `fd` within `waitMs` milliseconds. 0, or EWOULDBLOCK when
// another held it the whole time (outcome says so, naming outcome.path), or another
// errno value.
[[nodiscard]] int lockWithin(int fd, int waitMs, Outcome& outcome);

// Takes the flock `how` (LOCK_EX or LOCK_SH) of `fd` within `waitMs` milliseconds: 0,
// EWOULDBLOCK when another held it the whole time, or another errno value. The thread
// sleeps in flock itself, queued with the other waiters and woken when the holder lets
// go: a waiter that only asked now and then would find the lock free only in the
// moments between one holder and the next, and could wait out its whole wait while
// busy writers passed it. A timer of the calling thread's own ends the sleep when the
// wait is over (a real-time signal whose handler does nothing; no other thread and
// nothing after the wait ever sees it).
[[nodiscard]] int waitForLock(int fd, int how, int waitMs);

// The check `open` makes of a lock file that is there, for callers (and the install's
// tests) that hold its status and its folder's: empty when the file is one only its
// holders can open, else what is wrong with it, in words.
std::string unsafeBecause(const struct ::stat& file, const struct ::stat& folder);

// The wait a program gives a lock whose usual wait is `defaultMs`: that, or less when
// KVT_LOCK_WAIT_MS asks for less (the tests' holders; it never lengthens a wait).
[[nodiscard]] int waitMs(int defaultMs);

// Words for a message about a lock not had: "<path>: <why>".
std::string describe(const Outcome& outcome);

}  // namespace lock_file
