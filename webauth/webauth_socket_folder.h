// Who may reach the sign-on service's socket. The socket itself is open to whoever
// reaches it, so its folder decides: whoever can enter the folder can connect and
// speak for any client's address (the web server's REMOTE_ADDR), and whoever can write
// it can put a socket of their own in the service's place.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

namespace webauth {

// Why `folder` (as stat found it) lets in an account it must not; empty when it does
// not. The folder belongs to root or to the service (`service`), lets no other account
// in, and its group, whose members the web server's account is meant to be among, may
// enter it but write it only when it is the service's own group (`serviceGroup`).
[[nodiscard]] std::string socketFolderFault(const struct stat& folder, uid_t service, gid_t serviceGroup);

}  // namespace webauth
