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
// Every wait for a lock has an end, one for the whole operation, its retries included
// (Deadline). A process that cannot have the lock by then says which lock it waited on
// and fails; it never hangs on another account.
#pragma once

#include <sys/types.h>
#include <time.h>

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

// The moment a wait ends. An operation that tries more than once (a lock asked for
// again after the file at its name was replaced, a lock asked for again after a pause)
// takes one deadline for the whole of it, and each try waits only for what is left:
// whoever holds the lock, or puts a new file in its place, cannot make the operation
// last longer than its bound by letting go and taking it again. `after`, `leftMs` and
// `passed` use the monotonic clock alone: async-signal-safe.
class Deadline {
 public:
  // `ms` milliseconds from now; 0 or less: now (one try, no wait).
  [[nodiscard]] static Deadline after(int ms);
  // The usual wait of a lock, `defaultMs` (or less: waitMs), from now.
  [[nodiscard]] static Deadline usual(int defaultMs);
  // Milliseconds left, 0 once it has passed.
  [[nodiscard]] int leftMs() const;
  [[nodiscard]] bool passed() const { return leftMs() == 0; }
  // The whole wait it was set for, for words ("for the whole wait of 5 seconds").
  [[nodiscard]] int totalMs() const { return totalMs_; }
  // The moment itself (CLOCK_MONOTONIC), for a timer set to it.
  [[nodiscard]] const struct ::timespec& end() const { return end_; }

 private:
  struct ::timespec end_ {};
  int totalMs_ = 0;
};

// Takes the exclusive lock of `fd` by `deadline`. 0, or EWOULDBLOCK when another held it
// the whole time (outcome says so, naming outcome.path), or another errno value.
[[nodiscard]] int lockWithin(int fd, const Deadline& deadline, Outcome& outcome);

// Takes the flock `how` (LOCK_EX or LOCK_SH) of `fd` by `deadline`: 0, EWOULDBLOCK when
// another held it the whole time, or another errno value. A deadline that has passed
// gives one try without waiting (async-signal-safe then). The thread sleeps in flock
// itself, queued with the other waiters and woken when the holder lets go: a waiter
// that only asked now and then would find the lock free only in the moments between
// one holder and the next, and could wait out its whole wait while busy writers passed
// it. A timer of the calling thread's own, set to the deadline, ends the sleep (a
// real-time signal whose handler does nothing; no other thread and nothing after the
// wait ever sees it).
[[nodiscard]] int waitForLock(int fd, int how, const Deadline& deadline);

// The check `open` makes of a lock file that is there, for callers (and the install's
// tests) that hold its status and its folder's: empty when the file is one only its
// holders can open, else what is wrong with it, in words.
std::string unsafeBecause(const struct ::stat& file, const struct ::stat& folder);

// The wait a program gives a lock whose usual wait is `defaultMs`: that, or less when
// KVT_LOCK_WAIT_MS asks for less (the tests' holders; it never lengthens a wait). The
// one place that reads KVT_LOCK_WAIT_MS.
[[nodiscard]] int waitMs(int defaultMs);

// Words for a message about a lock not had: "<path>: <why>".
std::string describe(const Outcome& outcome);

}  // namespace lock_file
