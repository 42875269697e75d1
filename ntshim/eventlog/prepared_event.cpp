// PreparedEvent: a record made ready ahead of time and added from a fatal-signal
// handler with async-signal-safe calls alone (eventlog.h).
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

#include "ntshim/eventlog/event_internal.h"
#include "ntshim/eventlog/eventlog.h"
#include "ntshim/door/tree_access.h"

namespace ntshim {

using namespace event_detail;

namespace {

// Decimal digits of v at out; returns how many. Async-signal-safe.
std::size_t putDecimal(char* out, std::uint64_t v) {
  char digits[20];
  std::size_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  for (std::size_t i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
  return n;
}

// How long a record added from a fatal-signal handler waits for the record file's lock,
// all its tries together.
constexpr int kPreparedLockWaitMs = 3000;
}  // namespace

int PreparedEvent::prepare(const std::string& source, std::uint16_t type, std::uint16_t category,
                           std::uint32_t eventId, const char* systemLog) {
  ready_ = false;
  systemLog_ = {};
  if (!isValidEventSource(source)) return EINVAL;
  const std::string dir = eventSourceDir(source);
  int rc = 0;
  tree_access::Fd folder = openRecordFolder(dir, true, rc);
  if (!folder.valid()) return rc;
  const std::string name = source + ".evt";
  const std::string fixed = "\t" + escapeEventField(source) + "\t" + std::to_string(type) + "\t" +
                            std::to_string(eventId) + "\t" + std::to_string(category);
  if (name.size() >= sizeof name_ || fixed.size() > sizeof fixed_) return ENAMETOOLONG;
  std::memcpy(name_, name.c_str(), name.size() + 1);
  // The folder stays open: the record goes into the very folder walked now, whatever
  // is put in its place or on the way to it later.
  if (folder_ >= 0) ::close(folder_);
  folder_ = folder.release();
  std::memcpy(fixed_, fixed.data(), fixed.size());
  fixedLength_ = fixed.size();

  // The system log's side: what syslog(3) would send, less the time stamp, which the
  // system log adds on receipt.
  const std::string head = "<" + std::to_string(LOG_USER | syslogPriority(type)) + ">" +
                           source.substr(0, 48) + "[";
  const std::string tail = " category " + std::to_string(category);
  std::memcpy(syslogHead_, head.data(), head.size());
  syslogHeadLength_ = head.size();
  std::memcpy(syslogFixed_, tail.data(), tail.size());
  syslogFixedLength_ = tail.size();
  eventId_ = eventId;
  tailBound_ = tailScanBound(maxSizeSetting());
  // Only the address: most processes never add the record, and a socket made now
  // would cost each of them a connection to the system log.
  if (!systemLogAddress(systemLog != nullptr ? systemLog : systemLogPath().c_str(), systemLog_))
    systemLog_ = {};
  ready_ = true;
  return 0;
}

int PreparedEvent::append(const char* const* inserts, std::size_t count) {
  if (!ready_) return EINVAL;
  if (count > kMaxInserts) count = kMaxInserts;
  int fd = -1;
  // A handler may not sleep in flock (its timer is no call for a handler): the lock is
  // asked for without waiting, again every 10 ms, until the one deadline of the whole
  // append.
  const lock_file::Deadline deadline = lock_file::Deadline::after(kPreparedLockWaitMs);
  const lock_file::Deadline oneTry = lock_file::Deadline::after(0);
  for (;;) {
    const int rc = openLocked(folder_, name_, true, oneTry, fd);
    if (rc == 0) break;
    if (rc != EWOULDBLOCK) return rc;
    if (gLockHeldHere.load() > 0) {
      // A thread of this process holds the lock and will never run again: the record
      // goes in without it rather than not at all.
      int error = 0;
      fd = tree_access::openRegularAt(folder_, name_, O_RDWR | O_APPEND, true, true, 0640,
                                      nullptr, error);
      if (fd < 0) return error;
      break;
    }
    if (deadline.leftMs() <= 10) return EWOULDBLOCK;
    struct timespec pause {0, 10 * 1000 * 1000};
    ::nanosleep(&pause, nullptr);
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int rc = errno;
    ::close(fd);
    return rc;
  }
  Tail tail;
  if (const int rc = scanTail(fd, st.st_size, scratch_, sizeof scratch_, tailBound_, tail); rc != 0) {
    ::close(fd);  // a tail that could not be read gives no number: none is made up
    return rc;
  }
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);

  // Room is kept for the empty data field and the line end.
  const std::size_t limit = sizeof line_ - 2;
  std::size_t n = 0;
  auto put = [&](const char* p, std::size_t k) {
    if (n + k > limit) return false;
    std::memcpy(line_ + n, p, k);
    n += k;
    return true;
  };
  char number[24];
  if (tail.torn) put("\x7f\n", 2);
  put(kTag, std::strlen(kTag));
  put("\t", 1);
  put(number, putDecimal(number, tail.nextNumber));
  put("\t", 1);
  if (now.tv_sec < 0) put("-", 1);
  const auto seconds = static_cast<std::uint64_t>(now.tv_sec < 0 ? -now.tv_sec : now.tv_sec);
  put(number, putDecimal(number, seconds));
  put(fixed_, fixedLength_);
  put("\t", 1);
  put(number, putDecimal(number, count));
  for (std::size_t i = 0; i < count; ++i) {
    put("\t", 1);
    // An insert is cut short where it would leave no room for the tabs still to come.
    const std::size_t tabsToCome = count - 1 - i;
    char e[16];
    const char* p = inserts[i] ? inserts[i] : "";
    const char* const end = p + std::strlen(p);
    for (std::size_t used = 0; p < end; p += used) {
      const std::size_t k = escapeNext(p, end, e, used);
      if (n + k + tabsToCome > limit) break;
      put(e, k);
    }
  }
  line_[n++] = '\t';
  line_[n++] = '\n';
  const int rc = writeAll(fd, line_, n);
  // Half a record is cut off again; one that cannot be is marked torn by the next writer.
  if (rc != 0) (void)!::ftruncate(fd, st.st_size);
  ::close(fd);
  if (rc == 0 && systemLog_.sun_family == AF_UNIX) sendToSystemLog(tail.nextNumber, inserts, count);
  return rc;
}

void PreparedEvent::sendToSystemLog(std::uint64_t recordNumber, const char* const* inserts,
                                    std::size_t count) {
  // "<pri>source[pid]: record N event E category C: insert | insert", as sendToSyslog.
  std::size_t n = 0;
  auto put = [&](const char* p, std::size_t k) {
    if (n + k > sizeof line_) return false;
    std::memcpy(line_ + n, p, k);
    n += k;
    return true;
  };
  char number[24];
  put(syslogHead_, syslogHeadLength_);
  put(number, putDecimal(number, static_cast<std::uint64_t>(::getpid())));
  put("]: record ", 10);
  put(number, putDecimal(number, recordNumber));
  put(" event ", 7);
  put(number, putDecimal(number, eventId_));
  put(syslogFixed_, syslogFixedLength_);
  const char* sep = ": ";
  for (std::size_t i = 0; i < count; ++i) {
    put(sep, std::strlen(sep));
    sep = " | ";
    char e[16];
    const char* p = inserts[i] ? inserts[i] : "";
    const char* const end = p + std::strlen(p);
    for (std::size_t used = 0; p < end; p += used)
      if (!put(e, escapeNext(p, end, e, used))) break;
  }
  // socket, connect, send and close are all safe in a signal handler. Whether it was
  // taken changes nothing here: the handler's page was made before.
  (void)sendDatagram(systemLog_, line_, n, MSG_DONTWAIT);
}

}  // namespace ntshim
