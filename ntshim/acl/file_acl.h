// Access lists of the system's files and folders, as POSIX ACLs (through libacl).
//
// The system's lists name five principals: the owner given by the caller (a user or a
// group), Administrators (root), SYSTEM (the service account the system's programs run
// as: the registry string "ServiceAccount" under kProductKey, else the process's
// effective user), and the product groups KVTAdmin and KVTUser (the Unix groups named
// by adminGroupName() and userGroupName()). An entry that is inherited becomes, on a
// folder, an entry of the folder's default ACL as well, so files and folders created
// below it by other means start with it.
//
// The file owner's own entry (ACL_USER_OBJ) is the account that created the file, in
// practice the service account, and gets full access; the owning group and "other"
// get nothing. Execute is traverse on folders; data files never get an execute bit.
// Every function returns 0 or an errno value; nothing here logs. Callers own paths
// and descriptors; nothing is kept between calls.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace ntshim {

// Rights of one entry, as Unix permission bits.
enum AclRights : unsigned {
  kAclNone = 0,
  kAclExecute = 1,
  kAclWrite = 2,
  kAclRead = 4,
  kAclAll = 7,
};

// Owner kinds of the file layer: 1 user, 2 group, 3 system (a system file, whose owner
// is usually the product group "KVTAdmin").
enum AclOwnerType : int {
  kAclOwnerNone = 0,
  kAclOwnerUser = 1,
  kAclOwnerGroup = 2,
  kAclOwnerSystem = 3,
};

// The rights of the file layer's access codes: 0 none, 1 read, 2 write, 3 execute,
// 4 all, 5 read and execute, 6 read and write, 7 write and execute; others none.
unsigned rightsOfAccessCode(unsigned code);

struct AclPrincipal {
  bool isGroup = false;
  unsigned id = 0;  // uid or gid
  bool operator==(const AclPrincipal&) const = default;
};

struct AclEntry {
  AclPrincipal who;
  unsigned rights = kAclNone;  // AclRights bits
  bool inherit = true;         // on a folder: also an entry of its default ACL
};

// Principals. An account name may carry a "DOMAIN\" prefix (stripped); the product
// group names "KVTAdmin" and "KVTUser" (any letter case) stand for their Unix groups.
// lookupPrincipal tries a user first for kAclOwnerUser, a group first otherwise, then
// the other kind; ENOENT when neither exists.
[[nodiscard]] int lookupPrincipal(const std::string& name, int ownerType, AclPrincipal& out);
AclPrincipal administratorsPrincipal();           // root
[[nodiscard]] int systemPrincipal(AclPrincipal& out);           // the service account
[[nodiscard]] int adminGroupPrincipal(AclPrincipal& out);       // KVTAdmin
[[nodiscard]] int userGroupPrincipal(AclPrincipal& out);        // KVTUser

// Replaces the access ACL of an open file or folder (a folder opened for reading, as
// tree_access::openFolder opens one) by `entries` (in that order; a principal named
// twice gets the union). For a folder the inherited entries also replace its default
// ACL (a folder without inherited entries gets its default ACL removed), set through
// "/proc/self/fd/N", which names that very folder (libacl has no descriptor call for
// it). The owner and group stay as they are. Lists change only through descriptors,
// so none is ever set through a link. The two-argument form serves files.
[[nodiscard]] int applyAccessList(int fd, const std::vector<AclEntry>& entries, bool isDirectory);
[[nodiscard]] int applyAccessList(int fd, const std::vector<AclEntry>& entries);

// The file layer's list for a new file or a folder made on the way to one:
//   owner (rights of ownerAccess; folders: all), Administrators, SYSTEM, KVTAdmin (all);
//   KVTUser: on a system file (ownerType 3) the rights of otherAccess; on a folder for a
//   system file read and traverse plus those rights, inherited; on a folder for a user
//   or group file traverse only, not inherited, so one user's files are not readable
//   by every user; on a user or group file no entry.
// An owner that does not resolve fails with ENOENT and nothing is changed (a list
// without its owner entry would lock the owner out). KVTAdmin or KVTUser missing on the
// machine leaves their entry out.
[[nodiscard]] int buildSystemAccessList(const std::string& owner, int ownerType, unsigned ownerAccess,
                                        unsigned otherAccess, bool isFile, std::vector<AclEntry>& out);
[[nodiscard]] int setSystemAccessList(int fd, const std::string& owner, int ownerType, unsigned ownerAccess,
                                      unsigned otherAccess);
[[nodiscard]] int setSystemAccessList(int fd, const std::string& owner, int ownerType, unsigned ownerAccess,
                                      unsigned otherAccess, bool isFile);

// A list is copied from one file to another by copyAccessList (rewrite/access_list_copy.h),
// which the pending files use and which needs neither libacl nor the accounts.

// True when the access list of an open file or folder has an entry for `who`. A folder
// whose making was cut short before its list was set has none, and a later request
// gives it its list; a file system without access lists, or a list that cannot be
// read, counts as having it (there is nothing to give).
bool accessListNames(int fd, const AclPrincipal& who);

// Reads back the named entries (users and groups besides the file's own owner and
// group) of the access ACL, or of a folder's default ACL, with their effective rights
// (masked). For diagnostics and tests; the path form reads what it finds and follows
// a link as libacl does, so no program decides by it on a stored file.
[[nodiscard]] int readAccessList(const std::string& path, bool defaultList, std::vector<AclEntry>& out);
// The same for an open file or folder.
[[nodiscard]] int readAccessList(int fd, bool defaultList, std::vector<AclEntry>& out);

}  // namespace ntshim
