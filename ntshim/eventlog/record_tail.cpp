// Where the next record of a record file goes and the number it takes (event_internal.h):
// the last record is looked for from the file's end backwards, in blocks, no further
// back than a bound, so what another account appended (empty lines, one endless line,
// binary) costs a writer no more than a file of records does.
#include <sys/types.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "ntshim/eventlog/event_internal.h"
#include "ntshim/reading/descriptor_read.h"

namespace ntshim {

using namespace event_detail;

namespace {

// The record file looked through, every read through the one positional read loop; the
// first read that failed is kept. All it reads lies before the size the file had when
// it was looked at, so a read that comes short (the file cut meanwhile: only another
// account would) fails too, with EIO.
struct TailFile {
  int fd;
  off_t size;
  int error = 0;

  bool read(char* buf, std::size_t n, off_t pos) {
    std::size_t got = 0;
    const int rc = readAt(fd, buf, n, pos, got);
    if (rc == 0 && got == n) return true;
    if (error == 0) error = rc != 0 ? rc : EIO;
    return false;
  }
};

// The record number at `start`, the beginning of a line: "KVTEV1", a tab, digits, a
// tab. Only the head is read, so a torn line still gives the number it took; a line
// end before the second tab makes it no record's head, and so does a number past the
// bound (kLastRecordNumberFollowed): no writer of records wrote it.
bool numberAt(TailFile& f, off_t start, std::uint64_t& number) {
  char head[40];
  const off_t room = static_cast<off_t>(sizeof head);
  const std::size_t n = static_cast<std::size_t>(f.size - start < room ? f.size - start : room);
  if (n == 0 || !f.read(head, n, start)) return false;
  const std::size_t tagLen = std::strlen(kTag);
  if (n < tagLen + 3 || std::memcmp(head, kTag, tagLen) != 0 || head[tagLen] != '\t') return false;
  const char* digits = head + tagLen + 1;
  const auto* tab = static_cast<const char*>(std::memchr(digits, '\t', n - tagLen - 1));
  return tab != nullptr &&
         readDecimal(digits, static_cast<std::size_t>(tab - digits), kLastRecordNumberFollowed, number);
}

// Whether `pos` begins a line: the file's start, or just after a line end.
bool beginsLine(TailFile& f, off_t pos) {
  if (pos == 0) return true;
  char before = 0;
  return f.read(&before, 1, pos - 1) && before == '\n';
}

// The first line end at or after `from`; -1 when there is none (or a read failed).
off_t lineEndFrom(TailFile& f, off_t from, char* buf, std::size_t cap) {
  for (off_t pos = from; pos < f.size;) {
    const off_t chunk = f.size - pos < static_cast<off_t>(cap) ? f.size - pos : static_cast<off_t>(cap);
    if (!f.read(buf, static_cast<std::size_t>(chunk), pos)) return -1;
    if (const void* nl = std::memchr(buf, '\n', static_cast<std::size_t>(chunk)))
      return pos + (static_cast<const char*>(nl) - buf);
    pos += chunk;
  }
  return -1;
}

}  // namespace

off_t event_detail::tailScanBound(std::uint32_t maxSize) {
  // Twice the size a writer lets the file reach (where it drops its oldest records),
  // and no less than what one large record takes, so that a file only writers of records
  // wrote always has its last record in reach; no more than a few milliseconds' reading.
  const off_t twice = 2 * static_cast<off_t>(maxSize);
  const off_t least = off_t{2} << 20, most = off_t{64} << 20;
  return twice < least ? least : twice > most ? most : twice;
}

int event_detail::scanTail(int fd, off_t size, char* buf, std::size_t cap, off_t bound, Tail& t) {
  t = Tail{};
  if (size <= 0 || cap == 0) return 0;
  TailFile f{fd, size};
  char last = '\n';
  if (!f.read(&last, 1, size - 1)) return f.error;
  t.torn = last != '\n';
  // Backwards in blocks: a record's head is "KVTEV1" at a line's beginning, so only the
  // K's of a block are looked at (one search through a block of empty lines or of one
  // long line).
  off_t recordStart = -1;
  std::uint64_t number = 0;
  const off_t floor = size > bound ? size - bound : 0;
  for (off_t pos = size; pos > floor && recordStart < 0;) {
    const off_t chunk = pos - floor < static_cast<off_t>(cap) ? pos - floor : static_cast<off_t>(cap);
    pos -= chunk;
    if (!f.read(buf, static_cast<std::size_t>(chunk), pos)) return f.error;
    for (std::size_t k = static_cast<std::size_t>(chunk); k > 0;) {
      const void* found = ::memrchr(buf, kTag[0], k);
      if (found == nullptr) break;
      k = static_cast<std::size_t>(static_cast<const char*>(found) - buf);
      const off_t at = pos + static_cast<off_t>(k);
      const bool lineStart = k > 0 ? buf[k - 1] == '\n' : beginsLine(f, at);
      if (lineStart && numberAt(f, at, number)) {
        recordStart = at;
        break;
      }
      if (f.error != 0) return f.error;
    }
  }
  if (recordStart < 0) {
    // No record in reach: what was looked through is damage, and past the bound the
    // records before it (if any) are not looked for.
    t.pastBound = floor > 0;
    t.damagedBytes = static_cast<std::uint64_t>(size - floor);
    t.nextNumber = t.torn ? 2 : 1;  // a torn line took a number of its own
    return 0;
  }
  // What follows the last record's line holds no record: damage. A torn last line that
  // is not that record's own took a number (its writer may have been stopped inside its
  // head).
  const off_t recordEnd = lineEndFrom(f, recordStart, buf, cap);
  if (f.error != 0) return f.error;
  if (recordEnd >= 0) t.damagedBytes = static_cast<std::uint64_t>(size - (recordEnd + 1));
  t.lastRecordNumber = number;
  t.nextNumber = number + 1 + (t.torn && recordEnd >= 0 ? 1 : 0);
  return 0;
}

}  // namespace ntshim
