// Copying who may use a file to the file written anew in its place.
//
// A pending file that replaces a stored file takes over the old file's access list as
// the kernel keeps it (an extended attribute), without libacl and without naming
// anyone: every save copies one, and loading the library or looking up accounts would
// cost it more than the copy. Setting a list by principals is the access-list concern's
// (acl/file_acl.h).
#pragma once

namespace ntshim {

// Gives `toFd` the access ACL of `fromFd` (when `fromFd` has none beyond its mode bits:
// none, and that mode) and, where the process may, its owner and group, so a file
// written anew in place of another keeps who may use it. Both are on one file system.
// 0 or an errno value.
[[nodiscard]] int copyAccessList(int fromFd, int toFd);

}  // namespace ntshim
