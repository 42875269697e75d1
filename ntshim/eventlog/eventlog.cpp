// The event-log store: one escaped text line per record, appended with one write(2)
// under an exclusive flock, and a copy to the system journal. Layout in eventlog.h.
#include "ntshim/eventlog/eventlog.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <ctime>

#include "kvt_config.h"
#include "ntshim/files/pending_file.h"
#include "ntshim/registry/registry.h"
#include "ntshim/files/tree_access.h"

namespace ntshim {
namespace {

constexpr const char* kTag = "KVTEV1";
constexpr std::size_t kFixedFields = 8;  // tag .. count, before the inserts

// The escaped form of one byte of a field (1 to 4 characters); async-signal-safe.
std::size_t escapeByte(unsigned char c, char out[4]) {
  static const char hex[] = "0123456789abcdef";
  switch (c) {
    case '\\': out[0] = '\\'; out[1] = '\\'; return 2;
    case '\t': out[0] = '\\'; out[1] = 't'; return 2;
    case '\n': out[0] = '\\'; out[1] = 'n'; return 2;
    case '\r': out[0] = '\\'; out[1] = 'r'; return 2;
    default:
      if (c < 0x20 || c == 0x7F) {
        out[0] = '\\';
        out[1] = 'x';
        out[2] = hex[c >> 4];
        out[3] = hex[c & 0xF];
        return 4;
      }
      out[0] = static_cast<char>(c);
      return 1;
  }
}

// The escaped form of the bytes at `p` (before `end`): what logTextUnit marks as
// escaped as "\xhh" for each of its bytes, anything else as escapeByte gives it (a
// valid UTF-8 character whole); `used` is set to the number of bytes it stands for. At
// most 16 characters. Async-signal-safe.
std::size_t escapeNext(const char* p, const char* end, char out[16], std::size_t& used) {
  static const char hex[] = "0123456789abcdef";
  bool escaped = false;
  used = logTextUnit(p, end, escaped);
  const auto first = static_cast<unsigned char>(*p);
  // ASCII keeps the record file's own escapes (backslash, tab, line ends).
  if (first < 0x80) return escapeByte(first, out);
  if (!escaped) {
    std::memcpy(out, p, used);
    return used;
  }
  for (std::size_t i = 0; i < used; ++i) {
    const auto c = static_cast<unsigned char>(p[i]);
    out[4 * i] = '\\';
    out[4 * i + 1] = 'x';
    out[4 * i + 2] = hex[c >> 4];
    out[4 * i + 3] = hex[c & 0xF];
  }
  return 4 * used;
}

std::string escapeField(std::string_view s) { return escapeEventField(s); }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool unescapeField(std::string_view s, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\') {
      out += s[i];
      continue;
    }
    if (++i >= s.size()) return false;
    switch (s[i]) {
      case '\\': out += '\\'; break;
      case 't': out += '\t'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 'x': {
        if (i + 2 >= s.size()) return false;
        int h = hexValue(s[i + 1]), l = hexValue(s[i + 2]);
        if (h < 0 || l < 0) return false;
        out += static_cast<char>(h << 4 | l);
        i += 2;
        break;
      }
      default: return false;
    }
  }
  return true;
}

bool parseUnsigned(std::string_view s, std::uint64_t max, std::uint64_t& v) {
  if (s.empty() || s.size() > 20) return false;
  v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    if (v > (max - d) / 10) return false;
    v = v * 10 + d;
  }
  return true;
}

std::vector<std::string_view> splitTabs(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    auto tab = line.find('\t', start);
    if (tab == std::string_view::npos) {
      out.push_back(line.substr(start));
      return out;
    }
    out.push_back(line.substr(start, tab - start));
    start = tab + 1;
  }
}

// The folder of a record file, walked through the door (tree_access.h): a link on the
// way is refused. With make, missing folders are made. Sets error when it gives none.
tree_access::Fd openRecordFolder(const std::string& dir, bool make, int& error,
                                 std::string* refusedAt = nullptr) {
  tree_access::Refusal refusal;
  tree_access::Fd folder = tree_access::openFolder(
      dir, refusal, false,
      make ? tree_access::MadeFolder([](int fd, const std::string&) { ::fchmod(fd, 0755); })
           : tree_access::MadeFolder());
  if (!folder.valid()) {
    error = refusal.error != 0 ? refusal.error : ENOENT;
    if (refusedAt != nullptr) *refusedAt = refusal.at;
  }
  return folder;
}

// Marks the end of a line that its writer left unfinished: a raw DEL never occurs in
// a written record (fields escape it), so a line holding one is known to be torn.
constexpr char kTornMark = '\x7f';

// How many processes' worth of the record-file lock this process holds right now (a
// thread inside reportEvent). A fatal-signal handler that finds it non-zero knows the
// holder will never run again and does not wait for it.
std::atomic<int> gLockHeldHere{0};

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Opens the record file `name` of the open folder through the door (a plain file with
// one name, opened without waiting: a link, FIFO, device or second name there is
// refused, tree_access::openRegularAt) and locks it, exclusively for a writer (creating
// the file, mode 0640, owned as its folder gives it) or shared for a reader. A writer
// that drops old records puts a new file at the name; whoever locked the file it
// replaced lets go and takes the new one. `wait` false tries the lock without blocking
// (EWOULDBLOCK when it is held). Returns 0 with fd set, or an errno value (ENOENT: a
// reader found no file). Async-signal-safe.
int openLocked(int folder, const char* name, bool writer, bool wait, int& fd) {
  for (int replaced = 0; replaced < 100; ++replaced) {
    struct stat held {}, atName {};
    int rc = 0;
    fd = tree_access::openRegularAt(folder, name, writer ? O_RDWR | O_APPEND : O_RDONLY, true,
                                    writer, 0640, &held, rc);
    if (fd < 0) return rc;
    const int how = (writer ? LOCK_EX : LOCK_SH) | (wait ? 0 : LOCK_NB);
    while (::flock(fd, how) != 0) {
      if (errno != EINTR) {
        rc = errno;
        break;
      }
    }
    if (rc == 0 && ::fstat(fd, &held) != 0) rc = errno;
    if (rc == 0 && ::fstatat(folder, name, &atName, AT_SYMLINK_NOFOLLOW) == 0 &&
        sameFile(held, atName))
      return 0;
    ::close(fd);
    fd = -1;
    if (rc != 0) return rc;
  }
  return EAGAIN;
}

// Start of the line whose content ends at `end` (exclusive): just after the line end
// before it, or 0. Reads backwards through the caller's buffer; async-signal-safe.
off_t lineStart(int fd, off_t end, char* buf, std::size_t cap) {
  off_t pos = end;
  while (pos > 0) {
    const off_t chunk = pos >= static_cast<off_t>(cap) ? static_cast<off_t>(cap) : pos;
    pos -= chunk;
    const ssize_t n = ::pread(fd, buf, static_cast<std::size_t>(chunk), pos);
    if (n != chunk) return 0;
    for (off_t i = chunk; i > 0; --i)
      if (buf[i - 1] == '\n') return pos + i;
  }
  return 0;
}

// The record number at the start of the line [start, end): "KVTEV1", a tab, digits, a
// tab. Only the beginning is read, so a torn line still gives the number it took.
bool numberAt(int fd, off_t start, off_t end, std::uint64_t& number) {
  char head[40];
  const off_t room = static_cast<off_t>(sizeof head);
  const off_t want = end - start < room ? end - start : room;
  const ssize_t n = ::pread(fd, head, static_cast<std::size_t>(want), start);
  if (n <= 0) return false;
  const std::size_t tagLen = std::strlen(kTag);
  if (static_cast<std::size_t>(n) < tagLen + 3 || std::memcmp(head, kTag, tagLen) != 0 ||
      head[tagLen] != '\t')
    return false;
  std::uint64_t v = 0;
  std::size_t i = tagLen + 1;
  for (; i < static_cast<std::size_t>(n) && head[i] >= '0' && head[i] <= '9'; ++i) {
    if (i - tagLen > 20) return false;
    v = v * 10 + static_cast<std::uint64_t>(head[i] - '0');
  }
  if (i == tagLen + 1 || i >= static_cast<std::size_t>(n) || head[i] != '\t') return false;
  number = v;
  return true;
}

// What the next record of an open, locked record file needs: its number, and whether
// the file ends in a line left unfinished by a writer that was stopped. Every line
// after the last one with a readable number took a number of its own, so the next
// number never repeats one given out before. Async-signal-safe (the caller's buffer).
struct Tail {
  std::uint64_t nextNumber = 1;
  bool torn = false;
};
Tail scanTail(int fd, off_t size, char* buf, std::size_t cap) {
  Tail t;
  if (size <= 0) return t;
  char last = '\n';
  if (::pread(fd, &last, 1, size - 1) != 1) return t;
  t.torn = last != '\n';
  off_t end = t.torn ? size : size - 1;
  std::uint64_t after = 0;
  for (;;) {
    const off_t start = lineStart(fd, end, buf, cap);
    std::uint64_t number = 0;
    if (numberAt(fd, start, end, number)) {
      t.nextNumber = number + 1 + after;
      return t;
    }
    ++after;
    if (start == 0) {
      t.nextNumber = after + 1;
      return t;
    }
    end = start - 1;
  }
}

std::uint32_t maxSizeSetting() {
  std::uint32_t v = 0;
  if (regQueryDword(kEventLogKey, kEventLogMaxSizeValue, v) != kRegOk || v == 0)
    return kEventLogDefaultMaxSize;
  return v < kEventLogMinimumMaxSize ? kEventLogMinimumMaxSize : v;
}

int writeAll(int fd, const char* p, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    const ssize_t w = ::write(fd, p + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return w < 0 ? errno : EIO;
    done += static_cast<std::size_t>(w);
  }
  return 0;
}

// Replaces the record file by its newest whole records and `line`, so the file stays
// within its limit: what is kept fills at most three quarters of it, leaving room
// before the next time. The new file keeps the old one's mode and access list; the
// caller holds the old file's lock, and the others waiting for it move to the new file.
int dropOldestRecords(const std::string& path, int fd, off_t size, const std::string& line,
                      std::uint32_t maxSize) {
  const off_t budget = static_cast<off_t>(maxSize) / 4 * 3 - static_cast<off_t>(line.size());
  off_t start = budget <= 0 ? size : (size > budget ? size - budget : 0);
  std::string kept;
  if (start < size) {
    kept.resize(static_cast<std::size_t>(size - start + 1));
    // One byte more in front, to see whether start is already a line's beginning.
    const off_t from = start > 0 ? start - 1 : 0;
    const ssize_t n = ::pread(fd, kept.data(), static_cast<std::size_t>(size - from), from);
    if (n != size - from) return n < 0 ? errno : EIO;
    kept.resize(static_cast<std::size_t>(n));
    if (start > 0) {
      const auto nl = kept.find('\n');
      kept.erase(0, nl == std::string::npos ? kept.size() : nl + 1);
    }
  }
  PendingFile pending(path);
  if (int rc = pending.createReplacing(0640)) return rc;
  if (int rc = pending.writeAll(kept)) return rc;
  // With nothing kept, an unfinished line to end is gone already.
  const bool markOnly = kept.empty() && !line.empty() && line[0] == kTornMark;
  if (int rc = pending.writeAll(markOnly ? std::string_view(line).substr(2) : line)) return rc;
  return pending.commit();
}

int syslogPriority(std::uint16_t type) {
  switch (type) {
    case kEventError: return LOG_ERR;
    case kEventWarning: return LOG_WARNING;
    case kEventAuditFailure: return LOG_NOTICE;
    default: return LOG_INFO;
  }
}

// Where the records' copies go: the system log's socket.
std::string& systemLogPath() {
  static std::string path = "/dev/log";
  return path;
}

// The system log's address; false when the path cannot be one.
bool systemLogAddress(const char* path, sockaddr_un& address) {
  address = {};
  if (path == nullptr || path[0] == '\0' || std::strlen(path) >= sizeof address.sun_path) return false;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path, std::strlen(path) + 1);
  return true;
}

// Sends one datagram to the system log; true when the system log took it whole.
// Async-signal-safe.
bool sendDatagram(const sockaddr_un& address, const char* bytes, std::size_t length, int flags) {
  const int log = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (log < 0) return false;
  bool sent = false;
  if (::connect(log, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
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
// of a number. True when the system log took it.
bool sendToSystemLog(const EventRecord& r, int recordStatus) {
  sockaddr_un address;
  if (!systemLogAddress(systemLogPath().c_str(), address)) return false;
  std::string text = "<" + std::to_string(LOG_USER | syslogPriority(r.type)) + ">" +
                     r.source.substr(0, 48) + "[" + std::to_string(::getpid()) + "]: ";
  if (recordStatus == 0) {
    text += "record " + std::to_string(r.recordNumber) + " event ";
  } else {
    char reason[256];
    text += "not in the record file (" +
            std::string(::strerror_r(recordStatus, reason, sizeof reason)) + "): event ";
  }
  text += std::to_string(r.eventId) + " category " + std::to_string(r.category);
  const char* sep = ": ";
  for (const auto& s : r.inserts) {
    text += sep;
    text += escapeField(s);
    sep = " | ";
  }
  return sendDatagram(address, text.data(), text.size(), 0);
}

// Adds the record r to the record file `name` of the open folder (`path` names it),
// giving r its number. 0 or an errno value.
int appendRecord(int folder, const std::string& name, const std::string& path, EventRecord& r) {
  const std::uint32_t maxSize = maxSizeSetting();
  int fd = -1;
  if (int rc = openLocked(folder, name.c_str(), true, true, fd)) return rc;
  ++gLockHeldHere;
  struct stat st{};
  if (::fstat(fd, &st) != 0) {
    int rc = errno;
    --gLockHeldHere;
    ::close(fd);
    return rc;
  }
  // What a writer stopped while dropping old records left beside the file goes now,
  // under the lock (the folder holds a few files only).
  removeAbandonedPendingFiles(path);
  char scratch[8192];
  const Tail tail = scanTail(fd, st.st_size, scratch, sizeof scratch);
  r.recordNumber = tail.nextNumber;
  // A line left unfinished by a writer that was stopped is ended first, marked as torn,
  // so this record stands on a line of its own.
  std::string line;
  if (tail.torn) {
    line += kTornMark;
    line += '\n';
  }
  line += formatEventLine(r) + "\n";

  int rc;
  if (st.st_size > 0 && static_cast<std::uint64_t>(st.st_size) + line.size() > maxSize) {
    rc = dropOldestRecords(path, fd, st.st_size, line, maxSize);
  } else {
    rc = writeAll(fd, line.data(), line.size());
    if (rc != 0) {
      // Never leave half a record behind.
      if (::ftruncate(fd, st.st_size) != 0) { /* the next writer marks it torn */ }
    }
  }
  --gLockHeldHere;
  ::close(fd);  // releases the lock
  return rc;
}

}  // namespace

bool isValidEventSource(const std::string& source) {
  if (source.empty() || source.size() > 64 || source == "." || source == "..") return false;
  for (unsigned char c : source) {
    if (c <= 0x20 || c == 0x7F || c == '/' || c == '\\') return false;
  }
  return true;
}

std::string eventLogDir() {
  std::string dir;
  if (regQueryString(kProductKey, "EventLogDir", dir) == kRegOk && !dir.empty()) return dir;
  return KVT_INSTALL_PREFIX "/var/log";
}

std::string eventSourceDir(const std::string& source) {
  std::string dir;
  if (isValidEventSource(source) &&
      regQueryString(std::string(kEventLogKey) + "\\" + source, "EventLogDir", dir) == kRegOk && !dir.empty())
    return dir;
  return eventLogDir();
}

std::string eventLogPath(const std::string& source) {
  if (!isValidEventSource(source)) return "";
  return eventSourceDir(source) + "/" + source + ".evt";
}

std::vector<std::string> eventSources() {
  constexpr std::string_view kSuffix = ".evt";
  std::vector<std::string> sources;
  int error = 0;
  const tree_access::Fd folder = openRecordFolder(eventLogDir(), false, error);
  std::vector<std::string> names;
  if (folder.valid() && tree_access::listNames(folder.get(), names)) {
    for (const std::string& n : names)
      if (n.size() > kSuffix.size() && n.compare(n.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0)
        sources.push_back(n.substr(0, n.size() - kSuffix.size()));
  }
  std::vector<std::string> registered;
  // A registry that cannot be read names no more sources; those with a log in the folder
  // are listed all the same.
  (void)regListSubkeys(kEventLogKey, registered);
  for (const std::string& source : registered) {
    struct stat st {};
    tree_access::Refusal refusal;
    const std::string path = eventLogPath(source);
    // Something at the name, a refused one included: the reader then names it.
    const int found = path.empty() ? ENOENT : tree_access::statEntry(path, st, refusal);
    if (found == 0 || tree_access::isRefused(found)) sources.push_back(source);
  }
  std::sort(sources.begin(), sources.end());
  sources.erase(std::unique(sources.begin(), sources.end()), sources.end());
  return sources;
}

std::string formatEventLine(const EventRecord& r) {
  static const char hex[] = "0123456789abcdef";
  std::string line = kTag;
  auto field = [&](const std::string& s) {
    line += '\t';
    line += s;
  };
  field(std::to_string(r.recordNumber));
  field(std::to_string(r.timeWritten));
  field(escapeField(r.source));
  field(std::to_string(r.type));
  field(std::to_string(r.eventId));
  field(std::to_string(r.category));
  field(std::to_string(r.inserts.size()));
  for (const auto& s : r.inserts) field(escapeField(s));
  line += '\t';
  for (std::uint8_t b : r.data) {
    line += hex[b >> 4];
    line += hex[b & 0xF];
  }
  return line;
}

bool parseEventLine(const std::string& line, EventRecord& r) {
  auto f = splitTabs(line);
  if (f.size() < kFixedFields + 1 || f[0] != kTag) return false;  // + the data field
  std::uint64_t rec, type, id, cat, count;
  if (!parseUnsigned(f[1], UINT64_MAX, rec) || !parseUnsigned(f[4], 0xFFFF, type) ||
      !parseUnsigned(f[5], 0xFFFFFFFFu, id) || !parseUnsigned(f[6], 0xFFFF, cat) ||
      !parseUnsigned(f[7], f.size(), count))
    return false;
  if (f.size() != kFixedFields + count + 1) return false;
  std::string_view t = f[2];
  bool negative = !t.empty() && t[0] == '-';
  std::uint64_t when;
  if (!parseUnsigned(negative ? t.substr(1) : t, INT64_MAX, when)) return false;
  EventRecord out;
  out.recordNumber = rec;
  out.timeWritten = negative ? -static_cast<std::int64_t>(when) : static_cast<std::int64_t>(when);
  if (!unescapeField(f[3], out.source)) return false;
  out.type = static_cast<std::uint16_t>(type);
  out.eventId = static_cast<std::uint32_t>(id);
  out.category = static_cast<std::uint16_t>(cat);
  for (std::size_t i = 0; i < count; ++i) {
    std::string s;
    if (!unescapeField(f[8 + i], s)) return false;
    out.inserts.push_back(std::move(s));
  }
  std::string_view hexData = f.back();
  if (hexData.size() % 2 != 0) return false;
  for (std::size_t i = 0; i < hexData.size(); i += 2) {
    int h = hexValue(hexData[i]), l = hexValue(hexData[i + 1]);
    if (h < 0 || l < 0) return false;
    out.data.push_back(static_cast<std::uint8_t>(h << 4 | l));
  }
  r = std::move(out);
  return true;
}

std::uint32_t eventLogMaxSize() { return maxSizeSetting(); }

std::size_t logTextUnit(const char* p, const char* end, bool& escaped) {
  escaped = true;
  if (p >= end) return 0;
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(p[i]); };
  const unsigned char lead = at(0);
  if (lead < 0x80) {
    escaped = lead < 0x20 || lead == 0x7F;
    return 1;
  }
  // The length of the sequence and the range its second byte must lie in, which
  // shuts out overlong forms, the surrogates and what lies past U+10FFFF.
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 1;  // a byte that cannot begin a character
  }
  if (length > static_cast<std::size_t>(end - p) || at(1) < low || at(1) > high) return 1;
  for (std::size_t i = 2; i < length; ++i)
    if (at(i) < 0x80 || at(i) > 0xBF) return 1;
  // Of the characters past ASCII: the C1 controls (U+0080 to U+009F), and the format
  // characters that move or break a line as a reader shows it: the line and paragraph
  // separators (U+2028, U+2029) and the bidirectional marks, embeddings, overrides and
  // isolates (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069).
  escaped = (lead == 0xC2 && at(1) <= 0x9F) || (lead == 0xD8 && at(1) == 0x9C) ||
            (lead == 0xE2 && at(1) == 0x80 &&
             (at(2) == 0x8E || at(2) == 0x8F || (at(2) >= 0xA8 && at(2) <= 0xAE))) ||
            (lead == 0xE2 && at(1) == 0x81 && at(2) >= 0xA6 && at(2) <= 0xA9);
  return length;
}

std::string escapeLogText(std::string_view text) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  const char* const end = text.data() + text.size();
  for (const char* p = text.data(); p < end;) {
    bool escaped = false;
    const std::size_t n = logTextUnit(p, end, escaped);
    for (std::size_t i = 0; i < n; ++i) {
      const auto c = static_cast<unsigned char>(p[i]);
      if (escaped) {
        out += "\\x";
        out += kDigits[c >> 4];
        out += kDigits[c & 0x0F];
      } else {
        out += static_cast<char>(c);
      }
    }
    p += n;
  }
  return out;
}

std::string escapeEventField(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  char e[16];
  const char* const end = text.data() + text.size();
  for (const char* p = text.data(); p < end;) {
    std::size_t used = 0;
    out.append(e, escapeNext(p, end, e, used));
    p += used;
  }
  return out;
}

EventDelivery deliverEvent(const std::string& source, std::uint16_t type, std::uint16_t category,
                           std::uint32_t eventId, const std::vector<std::string>& inserts,
                           const void* data, std::size_t dataLen) {
  EventDelivery delivery;
  if (!isValidEventSource(source)) {
    delivery.record = EINVAL;
    return delivery;
  }
  EventRecord r;
  r.timeWritten = static_cast<std::int64_t>(std::time(nullptr));
  r.source = source;
  r.type = type;
  r.category = category;
  r.eventId = eventId;
  r.inserts = inserts;
  if (data && dataLen > 0) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    r.data.assign(p, p + dataLen);
  }
  const std::string dir = eventSourceDir(source);
  const std::string name = source + ".evt";
  const tree_access::Fd folder = openRecordFolder(dir, true, delivery.record);
  if (folder.valid()) delivery.record = appendRecord(folder.get(), name, dir + "/" + name, r);
  // The journal gets its copy whatever became of the record file's: it may be the one
  // place the record is kept.
  delivery.journal = sendToSystemLog(r, delivery.record);
  return delivery;
}

int reportEvent(const std::string& source, std::uint16_t type, std::uint16_t category,
                std::uint32_t eventId, const std::vector<std::string>& inserts, const void* data,
                std::size_t dataLen) {
  return deliverEvent(source, type, category, eventId, inserts, data, dataLen).record;
}

void setSystemLog(const std::string& path) { systemLogPath() = path; }

int readEvents(const std::string& source, std::vector<EventRecord>& records,
               std::vector<UnreadableLine>* unreadable, std::string* refusedAt) {
  records.clear();
  if (unreadable) unreadable->clear();
  const std::string path = eventLogPath(source);
  if (path.empty()) return EINVAL;
  int error = 0;
  const tree_access::Fd folder = openRecordFolder(eventSourceDir(source), false, error, refusedAt);
  if (!folder.valid()) return error == ENOENT ? 0 : error;
  // The shared lock waits out a writer in the middle of its record, so a line without
  // its end is one whose writer was stopped.
  int fd = -1;
  if (int rc = openLocked(folder.get(), (source + ".evt").c_str(), false, true, fd)) {
    if (rc != ENOENT && refusedAt != nullptr) *refusedAt = path;
    return rc == ENOENT ? 0 : rc;
  }
  std::string content;
  char buf[65536];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) != 0) {
    if (n < 0) {
      if (errno == EINTR) continue;
      int rc = errno;
      ::close(fd);
      return rc;
    }
    content.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  std::size_t start = 0;
  std::uint64_t lineNumber = 0;
  while (start < content.size()) {
    auto nl = content.find('\n', start);
    const bool ended = nl != std::string::npos;
    if (!ended) nl = content.size();
    ++lineNumber;
    const std::string line = content.substr(start, nl - start);
    EventRecord r;
    if (ended && parseEventLine(line, r)) {
      records.push_back(std::move(r));
    } else if (unreadable) {
      UnreadableLine u;
      u.lineNumber = lineNumber;
      u.length = line.size();
      u.recordsBefore = records.size();
      u.torn = !ended || line.find(kTornMark) != std::string::npos;
      unreadable->push_back(u);
    }
    start = nl + 1;
  }
  return 0;
}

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

constexpr int kPreparedLockTries = 300;  // 10 ms apart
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
  const std::string fixed = "\t" + escapeField(source) + "\t" + std::to_string(type) + "\t" +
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
  for (int tries = 0;; ++tries) {
    const int rc = openLocked(folder_, name_, true, false, fd);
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
    if (tries >= kPreparedLockTries) return EWOULDBLOCK;
    struct timespec pause {0, 10 * 1000 * 1000};
    ::nanosleep(&pause, nullptr);
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int rc = errno;
    ::close(fd);
    return rc;
  }
  const Tail tail = scanTail(fd, st.st_size, scratch_, sizeof scratch_);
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
  if (rc != 0 && ::ftruncate(fd, st.st_size) != 0) { /* the next writer marks it torn */ }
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
  static_cast<void>(sendDatagram(systemLog_, line_, n, MSG_DONTWAIT));
}

}  // namespace ntshim
