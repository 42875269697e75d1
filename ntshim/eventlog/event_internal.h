// What the parts of the event-log store share (eventlog.h): the record file's line
// marks, its folder and its lock, the escaping of one character, and the journal's
// copy. Internal to the eventlog concern.
#pragma once

#include <sys/types.h>
#include <sys/un.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "ntshim/eventlog/eventlog.h"
#include "ntshim/door/tree_access.h"

namespace ntshim {
namespace event_detail {

constexpr const char* kTag = "KVTEV1";
// Marks the end of a line that its writer left unfinished: a raw DEL never occurs in
// a written record (fields escape it), so a line holding one is known to be torn.
constexpr char kTornMark = '\x7f';

// What is escaped besides what logTextUnit marks: nothing (log text); '"' and the
// backslash, as "\xhh" (quoted log text); or the record file's own escapes "\\", "\t",
// "\n" and "\r" (a field of a record).
enum class LogEscapes { kNone, kQuoted, kRecordField };

// The escaped form of the bytes at `p` (before `end`): what logTextUnit marks, and what
// `also` names, escaped as "\xhh" for each of its bytes or as the record file's own
// escape, anything else as it stands (a valid UTF-8 character whole); `used` is set to
// the number of bytes it stands for. At most 16 characters. Async-signal-safe.
std::size_t escapeNext(const char* p, const char* end, char out[16], std::size_t& used,
                       LogEscapes also = LogEscapes::kRecordField);

// The folder of a record file, walked through the door (tree_access.h): a link on the
// way is refused. With make, missing folders are made. Sets error when it gives none.
tree_access::Fd openRecordFolder(const std::string& dir, bool make, int& error,
                                 std::string* refusedAt = nullptr);
// The size a record file may reach (eventLogMaxSize).
std::uint32_t maxSizeSetting();

// How many processes' worth of the record-file lock this process holds right now (a
// thread inside reportEvent). A fatal-signal handler that finds it non-zero knows the
// holder will never run again and does not wait for it.
extern std::atomic<int> gLockHeldHere;

// Opens the record file `name` of the open folder through the door (a plain file with
// one name, opened without waiting: a link, FIFO, device or second name there is
// refused, tree_access::openRegularAt) and locks it, exclusively for a writer (creating
// the file, mode 0640, owned as its folder gives it) or shared for a reader. A writer
// that drops old records puts a new file at the name; whoever locked the file it
// replaced lets go and takes the new one. The lock is asked for again for `waitMs`
// milliseconds at most (0: once; EWOULDBLOCK when it stays held). Returns 0 with fd set,
// or an errno value (ENOENT: a reader found no file). Async-signal-safe.
int openLocked(int folder, const char* name, bool writer, int waitMs, int& fd);
// How long a writer waits for the record file's lock (kRecordLockWaitMs, or less when
// KVT_LOCK_WAIT_MS asks for less).
[[nodiscard]] int recordLockWaitMs();


// What the next record of an open, locked record file needs: its number, and whether
// the file ends in a line left unfinished by a writer that was stopped. Every line
// after the last one with a readable number took a number of its own, so the next
// number never repeats one given out before. Async-signal-safe (the caller's buffer).
struct Tail {
  std::uint64_t nextNumber = 1;
  bool torn = false;
};
Tail scanTail(int fd, off_t size, char* buf, std::size_t cap);

// Writes every byte; 0 or an errno value. Async-signal-safe.
int writeAll(int fd, const char* p, std::size_t n);

// Adds the record r to the record file `name` of the open folder (`path` names it),
// giving r its number. toJournal (when given) sends the numbered record's copy to the
// system journal before its line is written, and r.journal keeps whether it was taken.
// 0 or an errno value (EWOULDBLOCK: the lock stayed held elsewhere for the whole wait).
int appendRecord(int folder, const std::string& name, const std::string& path, EventRecord& r,
                 const std::function<bool(const EventRecord&)>& toJournal = nullptr);

// The system log's priority of an event type.
int syslogPriority(std::uint16_t type);
// Where the records' copies go: the system log's socket.
std::string& systemLogPath();
// The system log's address; false when the path cannot be one.
bool systemLogAddress(const char* path, sockaddr_un& address);
// Sends one datagram to the system log; true when the system log took it whole.
// Async-signal-safe.
bool sendDatagram(const sockaddr_un& address, const char* bytes, std::size_t length, int flags);
// The record's copy for the system journal (deliverEvent); true when the system log
// took it.
bool sendToSystemLog(const EventRecord& r, int recordStatus);

}  // namespace event_detail
}  // namespace ntshim
