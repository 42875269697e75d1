// Sockets: bind and connect take a path for a local (AF_UNIX) socket, and their symbols
// cannot tell it from a network address, so every bind and connect is made here.
#pragma once

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

namespace bypath {

// Binds a network address; a local socket's address is refused (EAFNOSUPPORT): a path
// goes through bindServiceSocket alone.
[[nodiscard]] int bindNetworkAddress(int fd, const sockaddr* address, socklen_t length);
// Binds the sign-on service's own socket, in the folder the service refuses unless no
// other account may enter it (webauth's socketFolderFault).
[[nodiscard]] int bindServiceSocket(int fd, const sockaddr_un& address);
// The status of that folder (stat), to refuse it unless it is root's (or the service's)
// and no other account may enter it.
[[nodiscard]] int statServiceSocketFolder(const char* path, struct ::stat* st);
// The status of what stands at the service's socket's name in that folder, not followed.
[[nodiscard]] int statServiceSocket(const char* path, struct ::stat* st);
// Removes the service's own socket (a socket its run before left, or its own at the end).
[[nodiscard]] int removeServiceSocket(const char* path);
// Sends to the system journal's socket (root's /run/systemd/journal, or /dev/log).
[[nodiscard]] int connectJournalSocket(int fd, const sockaddr_un& address);

}  // namespace bypath
