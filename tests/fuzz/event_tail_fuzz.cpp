// The event log's tail scan (where the next record goes and its number) over whatever
// a record file holds: read in blocks of one size or another, with the bound anywhere,
// it finds the same tail, what it says stays within the file, and the next number
// follows the last.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

#include "ntshim/eventlog/event_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // The first byte picks the bound; the rest is the file.
  const off_t bound = 1 + data[0] % 64;
  const int fd = ::memfd_create("event_tail", MFD_CLOEXEC);
  if (fd < 0) return 0;
  const off_t length = static_cast<off_t>(size - 1);
  if (::write(fd, data + 1, size - 1) != length) {
    ::close(fd);
    return 0;
  }
  using ntshim::event_detail::Tail;
  Tail first{};
  bool have = false;
  for (const std::size_t cap : {std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
    std::vector<char> buf(cap);
    Tail t;
    // A file in memory always reads; its numbers are read with their bound, so the next
    // one always follows the last.
    if (ntshim::event_detail::scanTail(fd, length, buf.data(), cap, bound, t) != 0) __builtin_trap();
    if (t.nextNumber == 0 || t.damagedBytes > static_cast<std::uint64_t>(length)) __builtin_trap();
    if (t.lastRecordNumber > ntshim::event_detail::kLastRecordNumberFollowed || t.nextNumber <= t.lastRecordNumber)
      __builtin_trap();
    if (t.pastBound && (length <= bound || t.lastRecordNumber != 0)) __builtin_trap();
    if (have && (t.nextNumber != first.nextNumber || t.lastRecordNumber != first.lastRecordNumber ||
                 t.torn != first.torn || t.damagedBytes != first.damagedBytes ||
                 t.pastBound != first.pastBound))
      __builtin_trap();
    first = t;
    have = true;
  }
  ::close(fd);
  return 0;
}
