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
#include "ntshim/locks/lock_file.h"

namespace ntshim {
namespace event_detail {

constexpr const char* kTag = "KVTEV1";
// Marks the end of a line that its writer left unfinished: a raw DEL never occurs in
// a written record (fields escape it), so a line holding one is known to be torn.
constexpr char kTornMark = '\x7f';

// What is escaped besides what logTextUnit marks: '"' and the backslash, as "\xhh"
// (log text, so that an escape in it was written by the escaper and nothing a client
// sent can end quotes around it); nothing (text whose quotes and escapes are its own:
// a message text with its inserts escaped already); or the record file's own escapes
// "\\", "\t", "\n" and "\r" (a field of a record).
enum class LogEscapes { kLogText, kControlsOnly, kRecordField };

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
// replaced lets go and takes the new one. Every wait, for the first file and for those
// that replaced it, ends at `deadline` (a deadline of now: no wait; EWOULDBLOCK when the
// lock was not had by then). Returns 0 with fd set, or an errno value (ENOENT: a reader
// found no file). With a deadline that has passed, async-signal-safe.
[[nodiscard]] int openLocked(int folder, const char* name, bool writer, const lock_file::Deadline& deadline,
                             int& fd);
// How long a writer waits for the record file's lock (kRecordLockWaitMs, or less when
// KVT_LOCK_WAIT_MS asks for less: lock_file::waitMs).
[[nodiscard]] int recordLockWaitMs();


// The number written in the n decimal digits at p, read with its bound: false for no
// digits, more than 20, anything but digits, or a number past max.
// Every number of a record line is read so. Async-signal-safe.
[[nodiscard]] bool readDecimal(const char* p, std::size_t n, std::uint64_t max, std::uint64_t& value);

// The largest record number the tail reader takes for the last record's: the numbers
// after it (one more, two past a torn line) still fit a record's field. No writer of
// records ever wrote a larger one (it would have written 2^64 records first), so a
// record's head with a larger number, or one past 64 bits, is damage: the record before
// it is looked for, and what follows that record is said as damage.
inline constexpr std::uint64_t kLastRecordNumberFollowed = UINT64_MAX - 2;

// What the next record of an open, locked record file needs: its number, whether the
// file ends in a line left unfinished by a writer that was stopped, and what after the
// last record holds none. The number is the last record's plus one (a torn last line
// that is no record's took one more: its writer had it), so a number given out before
// is never given again, and lines that hold no record (another account's empty lines,
// say, or a record's head with a number past kLastRecordNumberFollowed) take none. The
// last record is looked for no further back than `bound` bytes from the end
// (tailScanBound), in blocks of the caller's buffer: the cost is the same whatever the
// file holds. scanTail gives 0, or the errno value of a read of the file that failed
// (EIO for one that came short: the file was cut meanwhile); the tail then says nothing
// and no record is to be added after it. Async-signal-safe.
struct Tail {
  std::uint64_t nextNumber = 1;
  std::uint64_t lastRecordNumber = 0;  // 0: no record in reach
  bool torn = false;
  // Bytes of whole lines after the last record that hold no record (with no record in
  // reach: all that was looked through); the new record goes after them.
  std::uint64_t damagedBytes = 0;
  // No record within the bound, while the file goes on before it: the records before
  // (if any) were not looked for, and numbering starts again.
  bool pastBound = false;
};
[[nodiscard]] int scanTail(int fd, off_t size, char* buf, std::size_t cap, off_t bound, Tail& tail);
// How far back from its end a record file's last record is looked for, for files of
// at most `maxSize` bytes (eventLogMaxSize): twice that, within 2 MiB and 64 MiB.
[[nodiscard]] off_t tailScanBound(std::uint32_t maxSize);

// Writes every byte; 0 or an errno value. Async-signal-safe.
int writeAll(int fd, const char* p, std::size_t n);

// Adds the record r to the record file `name` of the open folder (`path` names it),
// giving r its number. toJournal (when given) sends the numbered record's copy to the
// system journal before its line is written, told what the record follows, and
// r.journal keeps whether it was taken; `found` (when given) receives that too.
// 0 or an errno value (EWOULDBLOCK: the lock stayed held elsewhere for the whole wait).
[[nodiscard]] int appendRecord(int folder, const std::string& name, const std::string& path, EventRecord& r,
                 const std::function<bool(const EventRecord&, const Tail&)>& toJournal = nullptr,
                 Tail* found = nullptr);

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
// took it. `after` (when given) is what the record file's tail held before it: damage
// found there is said with the record that follows it, once.
[[nodiscard]] bool sendToSystemLog(const EventRecord& r, int recordStatus, const Tail* after = nullptr);

}  // namespace event_detail
}  // namespace ntshim
