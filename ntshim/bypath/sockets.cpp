// Sockets (sockets.h).
#include "ntshim/bypath/sockets.h"

#include <unistd.h>

#include <cerrno>

namespace bypath {

int bindNetworkAddress(int fd, const sockaddr* address, socklen_t length) {
  if (address == nullptr || address->sa_family == AF_UNIX) {
    errno = EAFNOSUPPORT;
    return -1;
  }
  return ::bind(fd, address, length);
}

int bindServiceSocket(int fd, const sockaddr_un& address) {
  return ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
}

int statServiceSocketFolder(const char* path, struct ::stat* st) { return ::stat(path, st); }

int statServiceSocket(const char* path, struct ::stat* st) { return ::lstat(path, st); }

int removeServiceSocket(const char* path) { return ::unlink(path); }

int connectJournalSocket(int fd, const sockaddr_un& address) {
  return ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
}

}  // namespace bypath
