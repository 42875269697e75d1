// The event-log store: one escaped text line per record, appended with one write(2)
// under an exclusive flock, and a copy to syslog. Layout in eventlog.h.
#include "ntshim/eventlog.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "kvt_config.h"
#include "ntshim/registry.h"

namespace ntshim {
namespace {

// Keeps the records of an event source in a text file of its own and copies new ones to syslog. A
// report takes an exclusive lock, finds the last record's number at the end of the file, appends
// the next record as a tab-separated line, and sends the copy once the lock is released. Escaping
// keeps tabs and line ends out of the fields, so a reader can split on both; formatEventLine and
// parseEventLine must agree on field order and escapes. Reading takes no lock and leaves out lines
// it cannot parse.
constexpr const char* kTag = "KVTEV1";
constexpr std::size_t kFixedFields = 8;  // tag .. count, before the inserts

std::string escapeField(std::string_view s) {
  static const char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default:
        // Other control bytes become "\x" and two digits, so 0x1B is written as "\x1b". Bytes from
        // 0x80 up pass unchanged, which leaves UTF-8 text as it is.
        if (c < 0x20 || c == 0x7F) {
          out += "\\x";
          out += hex[c >> 4];
          out += hex[c & 0xF];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Undoes escapeField. On false, out may hold the part decoded so far, so callers must drop it.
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
        // Both digits must exist: for "\x1b" alone, i is 1 at the 'x' and the size is 4, so 3 is
        // still inside.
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
    // Tests before multiplying, so v never passes max or wraps. With max 65535, "65536" reaches v
    // = 6553 and d = 6; (65535 - 6) / 10 is 6552, so it is refused, while a last digit of 5 gives
    // 6553 and passes.
    if (v > (max - d) / 10) return false;
    v = v * 10 + d;
  }
  return true;
}

// The views point into line, which must outlive them. An empty field is kept, also after a last
// tab, so the result has one more entry than there are tabs.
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

int makeDirs(const std::string& dir) {
  std::string path;
  std::size_t pos = 0;
  while (pos <= dir.size()) {
    auto slash = dir.find('/', pos);
    if (slash == std::string::npos) slash = dir.size();
    path = dir.substr(0, slash);
    pos = slash + 1;
    // An absolute path has its first slash at 0, which gives an empty prefix to skip; "/var/log"
    // then makes "/var" and "/var/log" in turn.
    if (path.empty()) continue;
    if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) return errno;
  }
  return 0;
}

// Number of the last record of an open record file, 0 for an empty file. Reads the
// file backwards only as far as the start of its last line.
std::uint64_t lastRecordNumber(int fd, off_t size) {
  if (size <= 0) return 0;
  std::string tail;
  off_t pos = size;
  std::size_t lineStart = std::string::npos;
  while (pos > 0) {
    off_t chunk = pos >= 8192 ? 8192 : pos;
    pos -= chunk;
    std::string buf(static_cast<std::size_t>(chunk), '\0');
    if (::pread(fd, buf.data(), buf.size(), pos) != static_cast<ssize_t>(buf.size())) break;
    // Each older chunk goes in front, so tail is always one unbroken stretch up to the end of the
    // file, even when the last line is longer than a chunk.
    tail.insert(0, buf);
    // The file ends with '\n'; look for the one before it.
    auto nl = tail.size() >= 2 ? tail.rfind('\n', tail.size() - 2) : std::string::npos;
    // For a tail of "A\nB\n" the search starts at index 2, passing over the final line end, and
    // finds the one at 1; the last line starts at 2.
    if (nl != std::string::npos) {
      lineStart = nl + 1;
      break;
    }
  }
  // With no earlier line end, the only line starts where tail does.
  if (lineStart == std::string::npos) lineStart = 0;
  EventRecord last;
  std::string line = tail.substr(lineStart);
  if (!line.empty() && line.back() == '\n') line.pop_back();
  if (parseEventLine(line, last)) return last.recordNumber;
  // A line we cannot read: count the lines instead, so numbers still go up.
  std::uint64_t lines = 0;
  char buf[8192];
  off_t at = 0;
  ssize_t n;
  while ((n = ::pread(fd, buf, sizeof buf, at)) > 0) {
    for (ssize_t i = 0; i < n; ++i) lines += buf[i] == '\n';
    at += n;
  }
  return lines;
}

int syslogPriority(std::uint16_t type) {
  switch (type) {
    case kEventError: return LOG_ERR;
    case kEventWarning: return LOG_WARNING;
    case kEventAuditFailure: return LOG_NOTICE;
    default: return LOG_INFO;
  }
}

void sendToSyslog(const EventRecord& r) {
  // The copy carries the inserts but not the data bytes. Inserts are escaped here too, so a line
  // end in one cannot split the syslog message.
  std::string text = "record " + std::to_string(r.recordNumber) + " event " +
                     std::to_string(r.eventId) + " category " + std::to_string(r.category);
  const char* sep = ": ";
  for (const auto& s : r.inserts) {
    text += sep;
    text += escapeField(s);
    sep = " | ";
  }
  // openlog keeps the ident pointer: hold both under one lock so concurrent reports
  // never log under another source's name.
  static std::mutex m;
  std::lock_guard<std::mutex> lock(m);
  ::openlog(r.source.c_str(), LOG_PID, LOG_USER);
  ::syslog(syslogPriority(r.type), "%s", text.c_str());
  ::closelog();
}

}  // namespace

// The name becomes both a file name and the syslog ident. Refusing slashes keeps the path inside
// the log folder; the unsigned char lets bytes from 0x80 up through instead of comparing them as
// negative.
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
  return std::string(KVT_INSTALL_PREFIX) + "/var/log";
}

// The empty string marks an invalid source; readEvents turns it into EINVAL.
std::string eventLogPath(const std::string& source) {
  if (!isValidEventSource(source)) return "";
  return eventLogDir() + "/" + source + ".evt";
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
  // This tab is written even when there is no data, so the data field always exists and the parser
  // can count on it.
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
  // Each limit is the range of the member the value is cast to below, so no cast loses bits. The
  // count is limited by the number of fields, so adding to it cannot overflow.
  if (!parseUnsigned(f[1], UINT64_MAX, rec) || !parseUnsigned(f[4], 0xFFFF, type) ||
      !parseUnsigned(f[5], 0xFFFFFFFFu, id) || !parseUnsigned(f[6], 0xFFFF, cat) ||
      !parseUnsigned(f[7], f.size(), count))
    return false;
  // The count must match exactly: two inserts need 8 + 2 + 1 = 11 fields.
  if (f.size() != kFixedFields + count + 1) return false;
  std::string_view t = f[2];
  bool negative = !t.empty() && t[0] == '-';
  std::uint64_t when;
  // The sign is taken off first because parseUnsigned reads digits only; the INT64_MAX limit makes
  // the negation below safe from overflow.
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
  // r is assigned only here, so a line that fails leaves the caller's record untouched.
  r = std::move(out);
  return true;
}

int reportEvent(const std::string& source, std::uint16_t type, std::uint16_t category,
                std::uint32_t eventId, const std::vector<std::string>& inserts, const void* data,
                std::size_t dataLen) {
  if (!isValidEventSource(source)) return EINVAL;
  std::string dir = eventLogDir();
  if (int rc = makeDirs(dir)) return rc;
  std::string path = dir + "/" + source + ".evt";
  // Read access is needed as well as append, because lastRecordNumber reads the file back through
  // this descriptor.
  int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0640);
  if (fd < 0) return errno;
  // The lock must come before the size and last number are read; otherwise two reporters could
  // take the same number. Each call opens the file itself, so the lock also holds between threads
  // of one process.
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      int rc = errno;
      ::close(fd);
      return rc;
    }
  }
  struct stat st{};
  if (::fstat(fd, &st) != 0) {
    int rc = errno;
    ::close(fd);
    return rc;
  }
  std::uint64_t last = lastRecordNumber(fd, st.st_size);

  EventRecord r;
  r.recordNumber = last + 1;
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
  std::string line = formatEventLine(r) + "\n";

  int rc = 0;
  std::size_t done = 0;
  while (done < line.size()) {
    ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      rc = n < 0 ? errno : EIO;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  // st_size was taken under the lock, so cutting back to it removes only this call's bytes.
  if (rc != 0 && done > 0) {
    // Never leave half a record behind.
    if (::ftruncate(fd, st.st_size) != 0) { /* the reader skips the broken line */ }
  }
  ::close(fd);  // releases the lock
  if (rc == 0) sendToSyslog(r);
  return rc;
}

// A log that does not exist yet counts as empty: 0 is returned with no records.
int readEvents(const std::string& source, std::vector<EventRecord>& records) {
  records.clear();
  std::string path = eventLogPath(source);
  if (path.empty()) return EINVAL;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return errno == ENOENT ? 0 : errno;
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
  while (start < content.size()) {
    auto nl = content.find('\n', start);
    if (nl == std::string::npos) break;  // a line still being written
    EventRecord r;
    if (parseEventLine(content.substr(start, nl - start), r)) records.push_back(std::move(r));
    start = nl + 1;
  }
  return 0;
}

}  // namespace ntshim
