// A datagram socket that stands in for the system journal (/dev/log) in tests: what
// the event log and the message layer send to the journal arrives here.
#ifndef KVT_TESTS_SUPPORT_KVT_JOURNAL_SOCKET_H_
#define KVT_TESTS_SUPPORT_KVT_JOURNAL_SOCKET_H_

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace kvt::test {

// Binds a datagram socket at path; -1 when it cannot be had (a path too long for a
// socket's name, say).
inline int bindJournalSocket(const std::string& path) {
  sockaddr_un at{};
  at.sun_family = AF_UNIX;
  if (path.size() >= sizeof at.sun_path) return -1;
  std::memcpy(at.sun_path, path.c_str(), path.size() + 1);
  const int log = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (log >= 0 && bind(log, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0) {
    close(log);
    return -1;
  }
  return log;
}

}  // namespace kvt::test

#endif  // KVT_TESTS_SUPPORT_KVT_JOURNAL_SOCKET_H_
