// A folder's default access list (what new entries inherit). libacl has no descriptor
// call for it, so it is read and set through "/proc/self/fd/N", the path that names the
// very folder the caller holds open, never through the folder's own path.
#pragma once

#include <sys/acl.h>

namespace bypath {

// The folder's default list (acl_get_file); null with errno (ENOSYS without libacl,
// EBADF for a negative folder).
[[nodiscard]] acl_t defaultListOf(int folder);
// Sets it (acl_set_file); 0 or -1 with errno.
[[nodiscard]] int setDefaultListOf(int folder, acl_t list);
// Removes it (acl_delete_def_file); 0 or -1 with errno.
[[nodiscard]] int removeDefaultListOf(int folder);

}  // namespace bypath
