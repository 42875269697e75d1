// The NFS user-entry stand-in: the uid and gid a terminal's NFS mounts run as.
//
// On Linux the NFS server trusts the uid and gid a client presents, so an account's
// NFS ids must be its own: a look-up by name or uid is answered from NSS (the
// account's uid and primary gid) first. Only names NSS does not know get an entry of
// their own, kept in a small text file in the install tree (KVT_NFS_USER_ENTRIES
// names another file, for tests). Writers take an flock on a side file, re-read and
// replace the file atomically. No password is ever stored: the entry's password field
// is ignored on the way in and left empty on the way out.
//
// Results are 8-bit: 1 means "yes" (found, stored), anything else "no". A store that
// cannot be read (only one that does not exist is empty) answers "no" and is never
// rewritten: a change that cannot read it whole fails and leaves it as it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace ntshim {

// The 700-byte record exchanged with callers, all bytes zero before use.
struct NfsUserEntry {
  char name[21];       // NUL-terminated
  char password[15];   // never read, never stored
  std::uint32_t uid;
  std::uint32_t gid;
  char text1[101];
  char text2[255];
  char text3[300];
};
static_assert(sizeof(NfsUserEntry) == 700, "the entry keeps its 700-byte layout");
static_assert(offsetof(NfsUserEntry, uid) == 36 && offsetof(NfsUserEntry, text3) == 400);

// The longest name an entry holds; longer names are refused, never cut.
inline constexpr std::size_t kNfsNameMax = sizeof(NfsUserEntry::name) - 1;

// Path of the store file in force.
std::string nfsUserEntryPath();

// 1 when the name is an account of NSS or has an entry; `entry` then holds the ids.
[[nodiscard]] std::uint8_t get_user_entry_file_by_name(const char* name, NfsUserEntry* entry);
// 1 when the uid belongs to an account of NSS or to an entry (the uid is taken).
[[nodiscard]] std::uint8_t get_user_entry_file_by_uid(std::uint32_t uid, NfsUserEntry* entry);
// Stores an entry for a name NSS does not know; 1 on success. Refuses a name that is
// empty, too long, holds control characters, or whose name or uid is already taken.
[[nodiscard]] std::uint8_t add_user_entry_file(const NfsUserEntry* entry);
// Removes the entry of that name and uid; 1 when one was removed.
[[nodiscard]] std::uint8_t del_user_entry_file(const NfsUserEntry* entry);

}  // namespace ntshim
