// Where the next record of a record file goes and the number it takes (event_internal.h):
// the last record is looked for from the file's end backwards, in blocks, no further
// back than a bound, so what another account appended (empty lines, one endless line,
// binary) costs a writer no more than a file of records does.
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "ntshim/eventlog/event_internal.h"

namespace ntshim {

using namespace event_detail;

namespace {

// The record number at `start`, the beginning of a line: "KVTEV1", a tab, digits, a
// tab. Only the head is read, so a torn line still gives the number it took; a line
// end before the second tab makes it no record's head.
bool numberAt(int fd, off_t start, off_t size, std::uint64_t& number) {
  char head[40];
  const off_t room = static_cast<off_t>(sizeof head);
  const off_t want = size - start < room ? size - start : room;
  const ssize_t n = want > 0 ? ::pread(fd, head, static_cast<std::size_t>(want), start) : 0;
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

// Whether `pos` begins a line: the file's start, or just after a line end.
bool beginsLine(int fd, off_t pos) {
  if (pos == 0) return true;
  char before = 0;
  return ::pread(fd, &before, 1, pos - 1) == 1 && before == '\n';
}

// The first line end at or after `from`, before `size`; -1 when there is none.
off_t lineEndFrom(int fd, off_t from, off_t size, char* buf, std::size_t cap) {
  for (off_t pos = from; pos < size;) {
    const off_t chunk = size - pos < static_cast<off_t>(cap) ? size - pos : static_cast<off_t>(cap);
    const ssize_t n = ::pread(fd, buf, static_cast<std::size_t>(chunk), pos);
    if (n <= 0) return -1;
    if (const void* nl = std::memchr(buf, '\n', static_cast<std::size_t>(n)))
      return pos + (static_cast<const char*>(nl) - buf);
    pos += n;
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

Tail event_detail::scanTail(int fd, off_t size, char* buf, std::size_t cap, off_t bound) {
  Tail t;
  if (size <= 0 || cap == 0) return t;
  char last = '\n';
  if (::pread(fd, &last, 1, size - 1) != 1) return t;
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
    if (::pread(fd, buf, static_cast<std::size_t>(chunk), pos) != chunk) return t;
    for (std::size_t k = static_cast<std::size_t>(chunk); k > 0;) {
      const void* found = ::memrchr(buf, kTag[0], k);
      if (found == nullptr) break;
      k = static_cast<std::size_t>(static_cast<const char*>(found) - buf);
      const off_t at = pos + static_cast<off_t>(k);
      const bool lineStart = k > 0 ? buf[k - 1] == '\n' : beginsLine(fd, at);
      if (lineStart && numberAt(fd, at, size, number)) {
        recordStart = at;
        break;
      }
    }
  }
  if (recordStart < 0) {
    // No record in reach: what was looked through is damage, and past the bound the
    // records before it (if any) are not looked for.
    t.pastBound = floor > 0;
    t.damagedBytes = static_cast<std::uint64_t>(size - floor);
    t.nextNumber = t.torn ? 2 : 1;  // a torn line took a number of its own
    return t;
  }
  // What follows the last record's line holds no record: damage. A torn last line that
  // is not that record's own took a number (its writer may have been stopped inside its
  // head).
  const off_t recordEnd = lineEndFrom(fd, recordStart, size, buf, cap);
  if (recordEnd >= 0) t.damagedBytes = static_cast<std::uint64_t>(size - (recordEnd + 1));
  t.lastRecordNumber = number;
  t.nextNumber = number + 1 + (t.torn && recordEnd >= 0 ? 1 : 0);
  return t;
}

}  // namespace ntshim
