// The event-log stand-in: an append-only record file per event source.
//
// Each source ("kvtcgi", "tlld", ...) has the file "<source>.evt" in its event-log
// folder: the registry value "EventLogDir" of the source's own key (kEventLogKey
// "\<source>", beside its "EventMessageFile"), else the common folder, the value
// "EventLogDir" under kProductKey, else KVT_INSTALL_PREFIX "/var/log". A source whose
// writer runs as another account than the others' gets a folder of its own that only
// that account can write, so no writer can replace another's records (tlld runs as
// root, the pages as the web server's account). A record is one text line written with a single write(2) under an
// exclusive flock of the file, so records of concurrent processes never mix and their
// numbers run on. The file is kept below a size limit by dropping its oldest records.
// Fields are tab-separated; every field is escaped, so an insert string may hold any
// byte (tab, newline, "%", NUL) and still reads back as exactly one string:
//
//   KVTEV1 <record> <time> <source> <type> <eventId> <category> <count> <insert>... <hex data> [j0|j1]
//
// The last field says whether the system journal took the record's copy (j1) or not
// (j0); records without it (older ones, a fatal-signal handler's) do not say. The copy
// is sent once the record has its number, before its line is written, so the line
// says what became of it.
//
// A line that a writer stopped in mid-write left unfinished is ended by the next
// writer with a raw DEL (0x7F) and a line end; no written field holds a raw DEL.
// Every record is also sent to the system journal (the system log's socket, "/dev/log":
// what syslog(3) sends, with the source as ident), whatever became of the record file's.
//
// A record file is opened only through the door (tree_access.h): its folder walked
// without following a link, the file itself only a plain file with one name, opened
// without waiting, so a link, FIFO, device or second name put at it is refused and
// named, never written through or waited on. A record file a writer makes gets mode
// 0640 and its folder's owner (root's programs writing under the pages' source make
// the pages' file, which the pages then append to), and dropping old records keeps the
// file's owner, group, mode and access list.
// Nothing here keeps state between calls; the caller owns the strings it passes.
// reportEvent is not async-signal-safe (it reads the registry and calls syslog); a
// signal handler appends through a PreparedEvent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <sys/un.h>

#include "ntshim/registry/registry_seed.h"

namespace ntshim {

// Event types, as the callers pass them.
constexpr std::uint16_t kEventError = 1;
constexpr std::uint16_t kEventWarning = 2;
constexpr std::uint16_t kEventInformation = 4;
constexpr std::uint16_t kEventAuditSuccess = 8;
constexpr std::uint16_t kEventAuditFailure = 16;

struct EventRecord {
  std::uint64_t recordNumber = 0;  // 1 for the first record of a source
  std::int64_t timeWritten = 0;    // seconds since 1970, UTC
  std::string source;
  std::uint16_t type = 0;
  std::uint16_t category = 0;
  std::uint32_t eventId = 0;
  std::vector<std::string> inserts;  // each exactly as reported
  std::vector<std::uint8_t> data;    // raw data, may be empty
  // Whether the system journal took the record's copy, as stored with the record
  // (written after the data field as "j1" or "j0"; records written before it was kept,
  // and those a fatal-signal handler adds, say nothing: kJournalUnknown).
  static constexpr int kJournalUnknown = -1;
  static constexpr int kJournalMissed = 0;
  static constexpr int kJournalTook = 1;
  int journal = kJournalUnknown;
};

// True when `source` can name an event source: 1 to 64 characters, none of them "/",
// "\", a control character or a blank, and not "." or "..". Registering a source on
// this system means exactly this check.
bool isValidEventSource(const std::string& source);

// The common folder of the record files (registry "EventLogDir" under kProductKey,
// else the default).
std::string eventLogDir();

// The folder of one source's record file: its own "EventLogDir", else the common one.
std::string eventSourceDir(const std::string& source);

// The sources that have a record file: those in the common folder, and the sources
// registered under kEventLogKey whose own folder holds theirs. Sorted, each once.
std::vector<std::string> eventSources();

// Path of the record file of `source` ("" when the source name is not valid).
std::string eventLogPath(const std::string& source);

// The size a record file may reach: the registry DWORD "MaxSize" under kEventLogKey,
// in bytes (kEventLogDefaultMaxSize when absent or 0, never below
// kEventLogMinimumMaxSize). A record that would take the file past it makes room
// first: the oldest records are dropped until what is kept, with the new record, fills
// at most three quarters of it (a single larger record is kept alone).
// The value's name and default are the registry's seed (registry/registry_seed.h),
// which the install step writes.
inline constexpr std::uint32_t kEventLogMinimumMaxSize = 64u << 10;
// How long a writer waits for a record file's lock.
inline constexpr int kRecordLockWaitMs = 5000;
std::uint32_t eventLogMaxSize();

// Log text as every log of this system writes it (the record files, the system log,
// the programs' own log lines, kvtevents, tlld's and kvtwebauth's records): valid UTF-8
// stays as it is but for the control characters (below 0x20, 0x7F, and the C1
// controls U+0080-U+009F, which a reader shows as line ends or control sequences),
// the line and paragraph separators (U+2028, U+2029) and every format character
// (Unicode's category Cf: the byte-order mark, the zero-width space and joiners, the
// bidirectional marks, overrides and isolates, the soft hyphen, the tags, ...), which
// a reader shows as nothing or lets turn the text round; and every byte that is no
// part of valid UTF-8 (a lone byte, a sequence cut short, an overlong form, a
// surrogate) is escaped on its own, so a name a client sent can neither forge a line,
// hide what follows, nor read as another name, while names in any script read as they
// are.
//
// The unit of text at `p` (before `end`): its length in bytes (0 at the end; 1 for an
// ASCII byte or one that is no part of valid UTF-8; a whole character otherwise) and
// whether it is to be escaped (each of its bytes as "\xhh"). Async-signal-safe.
std::size_t logTextUnit(const char* p, const char* end, bool& escaped);
// Whether `code` is a format character (Unicode's general category Cf).
[[nodiscard]] bool isFormatCharacter(char32_t code);
// The text for a log line or an insert: what logTextUnit marks, a double quote and a
// backslash each escaped as "\xhh" ("\x22", "\x5c"); everything else as it stands.
// So every escape in a log line was written here: a name holding the four characters
// "\x0a" reads apart from one holding a line feed, and none can end quotes around it.
// Every escape of log text has lower-case digits, as the record files have always held
// them. Every log line of the services and programs escapes what it names with this.
std::string escapeLogText(std::string_view text);
// The text in double quotes for a log line, escaped as escapeLogText escapes it.
std::string quoteLogText(std::string_view text);
// What logTextUnit marks, and nothing else: for a text whose quotes and backslashes
// are its own, such as a message text whose inserts were escaped already.
std::string escapeControlText(std::string_view text);
// A field as the record file and the system log hold it, and as kvtevents shows an
// insert: as escapeLogText marks it, and further "\\", "\t", "\n", "\r". Lossless:
// the reading of a record turns every escape back.
std::string escapeEventField(std::string_view text);

// What became of one record: the record file's status (0, or an errno value: ELOOP,
// ENXIO, EMLINK where the door refused what it found; that of a read of the file's end
// that failed, when nothing is added rather than a record numbered afresh) and whether
// the system journal took its copy (false where there is no system log to reach).
// When the record file's tail held no record where the last record should have been
// (another account appended to it), the record goes after what is there and takes the
// last record's number plus one; `damagedBytes` says how much that was and the
// journal's copy of the record says it, once: the next record follows this one.
// `pastBound`: no record was in reach (tailScanBound), so numbering started again.
struct EventDelivery {
  int record = 0;
  bool journal = false;
  std::uint64_t damagedBytes = 0;
  bool pastBound = false;
};

// Appends one record (creating folder and file when missing) and sends it to the
// system journal. Record numbers never repeat, even past a line that a stopped writer
// left unfinished: that line is ended and marked as torn before the record is written.
[[nodiscard]] EventDelivery deliverEvent(const std::string& source, std::uint16_t type,
                                         std::uint16_t category, std::uint32_t eventId, const std::vector<std::string>& inserts,
                           const void* data = nullptr, std::size_t dataLen = 0);
// deliverEvent's record status alone: 0, or an errno value (EINVAL for an invalid
// source name).
[[nodiscard]] int reportEvent(const std::string& source, std::uint16_t type, std::uint16_t category,
                              std::uint32_t eventId, const std::vector<std::string>& inserts,
                              const void* data = nullptr, std::size_t dataLen = 0);

// Where the records' copies go: the path of the system log's socket ("/dev/log" unless
// set; for tests).
void setSystemLog(const std::string& path);

// A line of a record file that holds no readable record, or lines in a row that hold
// none (another account's empty lines, say): one entry for the lot. A torn line is an
// entry of its own.
struct UnreadableLine {
  std::uint64_t lineNumber = 0;   // of the first, 1 for the file's first line
  std::uint64_t lines = 1;        // how many lines in a row
  std::size_t length = 0;         // bytes of them all, without the line ends
  std::size_t recordsBefore = 0;  // readable records before it
  bool torn = false;  // left unfinished by a writer that was stopped
  std::uint64_t emptyLines = 0;  // how many of them are empty
};

// Reads every record of `source`, oldest first. A missing file gives no records and 0.
// Lines that hold no readable record are listed in `unreadable` (when given), lines in
// a row as one entry, and left out of `records`. Returns 0 or an errno value (EFBIG for a file of more than twice
// eventLogMaxSize(), which no writer of this system leaves); where the door refused
// what it found (tree_access::isRefused), `refusedAt` (when given) receives the place.
[[nodiscard]] int readEvents(const std::string& source, std::vector<EventRecord>& records,
                             std::vector<UnreadableLine>* unreadable = nullptr,
                             std::string* refusedAt = nullptr);

// One record made ready ahead of time for a caller that may not allocate, read the
// registry, call syslog or wait for a lock that may never come free: a fatal-signal
// handler. prepare() does all of that beforehand (the record file's path, its folder,
// the fixed fields); append() then only puts the number, the time and the inserts into
// the object's own buffer and adds the record with one write(2), using async-signal-
// safe calls alone. It waits a few seconds at most for the record file's lock, and not
// at all when a thread of this process holds it (the handler's process never runs that
// thread again). The record file's folder is walked once, by prepare(), and held open;
// append() opens the file in it with the door's checks. The record then goes to the
// system journal as a datagram to the system log whose address prepare() kept, on a
// socket append() makes for it. The object is meant to live in static storage; append() may be called
// from a signal handler.
class PreparedEvent {
 public:
  static constexpr std::size_t kMaxInserts = 8;
  static constexpr std::size_t kLineCapacity = 8192;

  // Returns 0 or an errno value (EINVAL for an invalid source name). A system log
  // that cannot be reached is no failure: the record file still gets the record.
  // systemLog null: the process's (setSystemLog).
  [[nodiscard]] int prepare(const std::string& source, std::uint16_t type, std::uint16_t category,
                            std::uint32_t eventId, const char* systemLog = nullptr);
  bool ready() const { return ready_; }
  // The record file's folder, held open while ready (-1 before): the pages' failure
  // dumps go beside their records, written from the same handler.
  int folder() const { return folder_; }
  // The inserts are C strings; an insert that would overflow the line is cut short.
  // Returns 0, or an errno value (EWOULDBLOCK: the lock stayed held elsewhere).
  [[nodiscard]] int append(const char* const* inserts, std::size_t count);

 private:
  void sendToSystemLog(std::uint64_t recordNumber, const char* const* inserts,
                       std::size_t count);

  bool ready_ = false;
  int folder_ = -1;      // the record file's folder, held open
  char name_[80] = {};   // "<source>.evt"
  char fixed_[128] = {};  // "\t<source>\t<type>\t<eventId>\t<category>"
  std::size_t fixedLength_ = 0;
  char syslogHead_[96] = {};  // "<priority><source>["
  std::size_t syslogHeadLength_ = 0;
  char syslogFixed_[64] = {};  // " category <category>"
  std::size_t syslogFixedLength_ = 0;
  std::uint32_t eventId_ = 0;
  sockaddr_un systemLog_ = {};  // family AF_UNIX when there is a system log to reach
  char line_[kLineCapacity] = {};
  long long tailBound_ = 0;  // how far back the last record is looked for
  char scratch_[64 << 10] = {};
};

// The text of one record line without the line end, and its reverse (used by the
// writer, the reader and the tests). parseEventLine returns false for a malformed line.
std::string formatEventLine(const EventRecord& record);
bool parseEventLine(const std::string& line, EventRecord& record);

}  // namespace ntshim
