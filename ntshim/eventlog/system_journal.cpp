// Each record's copy for the system journal, sent to the system log's socket as
// syslog(3) would send it (eventlog.h).
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "ntshim/eventlog/event_internal.h"
#include "ntshim/eventlog/eventlog.h"
#include "ntshim/bypath/sockets.h"

namespace ntshim {

using namespace event_detail;

int event_detail::syslogPriority(std::uint16_t type) {
  switch (type) {
    case kEventError: return LOG_ERR;
    case kEventWarning: return LOG_WARNING;
    case kEventAuditFailure: return LOG_NOTICE;
    default: return LOG_INFO;
  }
}

// Where the records' copies go: the system log's socket.
std::string& event_detail::systemLogPath() {
  static std::string path = "/dev/log";
  return path;
}

// The system log's address; false when the path cannot be one.
bool event_detail::systemLogAddress(const char* path, sockaddr_un& address) {
  address = {};
  if (path == nullptr || path[0] == '\0' || std::strlen(path) >= sizeof address.sun_path) return false;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path, std::strlen(path) + 1);
  return true;
}

// Sends one datagram to the system log; true when the system log took it whole.
// Async-signal-safe.
bool event_detail::sendDatagram(const sockaddr_un& address, const char* bytes, std::size_t length, int flags) {
  const int log = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (log < 0) return false;
  bool sent = false;
  if (bypath::connectJournalSocket(log, address) == 0) {
    ssize_t n;
    do n = ::send(log, bytes, length, MSG_NOSIGNAL | flags);
    while (n < 0 && errno == EINTR);
    sent = n == static_cast<ssize_t>(length);
  }
  ::close(log);
  return sent;
}

// The record's copy for the system journal, as syslog(3) would send it less the time
// stamp, which the system log adds on receipt: "<pri>source[pid]: record N event E
// category C: insert | insert". A record the record file did not take says so instead
// of a number; one written after lines that hold no record says so after its number.
// True when the system log took it.
bool event_detail::sendToSystemLog(const EventRecord& r, int recordStatus, const Tail* after) {
  sockaddr_un address;
  if (!systemLogAddress(systemLogPath().c_str(), address)) return false;
  std::string text = "<" + std::to_string(LOG_USER | syslogPriority(r.type)) + ">" +
                     r.source.substr(0, 48) + "[" + std::to_string(::getpid()) + "]: ";
  if (recordStatus == 0) {
    text += "record " + std::to_string(r.recordNumber);
    if (after != nullptr && after->damagedBytes > 0) {
      text += " (written after " + std::to_string(after->damagedBytes) +
              " bytes of the record file that hold no record";
      if (after->pastBound)
        text += "; no record in its last " + std::to_string(after->damagedBytes) +
                " bytes, so numbering starts again";
      else if (after->lastRecordNumber > 0)
        text += ", which follow record " + std::to_string(after->lastRecordNumber);
      text += ")";
    }
    text += " event ";
  } else {
    char reason[256];
    text += "not in the record file (" +
            std::string(::strerror_r(recordStatus, reason, sizeof reason)) + "): event ";
  }
  text += std::to_string(r.eventId) + " category " + std::to_string(r.category);
  const char* sep = ": ";
  for (const auto& s : r.inserts) {
    text += sep;
    text += escapeEventField(s);
    sep = " | ";
  }
  // Never a wait without end: a system log that takes nothing more now misses this copy,
  // and the record says so.
  return sendDatagram(address, text.data(), text.size(), MSG_DONTWAIT);
}

void setSystemLog(const std::string& path) { systemLogPath() = path; }

}  // namespace ntshim
