// vorSystemSocket and vorSystemSocketWritev.
#include <sys/socket.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <new>
#include <string>

#include "platform/vor_system.h"

extern "C" {

int vorSystemSocket(int family, int type, int protocol) {
  int s = ::socket(family, type, protocol);
  return s < 0 ? -1 : s;
}

int vorSystemSocketWritev(int socket, const VorSocketBuffer* buffers, int count) {
  if (!buffers || count <= 0) return 0;
  long long total = 0;
  // The first pass checks everything before memory is taken or a byte is sent, so a bad buffer at
  // the end cannot leave half a message on the socket.
  for (int i = 0; i < count; ++i) {
    if (buffers[i].length < 0) return 0;
    if (buffers[i].length > 0 && !buffers[i].data) return 0;
    // The sum is 64-bit and checked at each step, so adding one more int cannot wrap it.
    total += buffers[i].length;
    if (total > INT_MAX) return 0;
  }
  if (total < 1) return 0;
  char* block = new (std::nothrow) char[static_cast<std::size_t>(total)];
  if (!block) return 0;
  std::size_t at = 0;
  for (int i = 0; i < count; ++i) {
    if (buffers[i].length > 0) std::memcpy(block + at, buffers[i].data, static_cast<std::size_t>(buffers[i].length));
    at += static_cast<std::size_t>(buffers[i].length);
  }
  std::size_t sent = 0;
  while (sent < at) {
    ssize_t n = ::send(socket, block + sent, at - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    // An error after a partial send ends the loop, and the caller gets the count sent so far
    // rather than -1.
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  delete[] block;
  return static_cast<int>(sent);
}

}  // extern "C"
