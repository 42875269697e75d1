// The record file of a source (eventlog.h): opened and locked through the door, its
// tail read for the next number, a record added with one write, the oldest dropped
// when it is full, every record read back.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "ntshim/eventlog/event_internal.h"
#include "ntshim/eventlog/eventlog.h"
#include "ntshim/rewrite/pending_file.h"
#include "ntshim/reading/descriptor_read.h"
#include "ntshim/door/tree_access.h"
#include "ntshim/bypath/within_folder.h"
#include "ntshim/locks/lock_file.h"

namespace ntshim {

using namespace event_detail;

std::atomic<int> event_detail::gLockHeldHere{0};

namespace {

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

int event_detail::recordLockWaitMs() { return lock_file::waitMs(kRecordLockWaitMs); }

int event_detail::openLocked(int folder, const char* name, bool writer, const lock_file::Deadline& deadline,
                             int& fd) {
  // The record file's owner (another account than root's programs that write it) may
  // hold its lock as long as it likes, and may put a new file at the name while a
  // writer waits: every wait here, the waits for the files that replaced the first
  // included, ends at the one deadline, so neither can stretch the write past it. A
  // file that was replaced is opened again only while the deadline has not passed (or
  // once, with a deadline of now), and never more than a hundred times.
  for (int replaced = 0; replaced < 100; ++replaced) {
    struct stat held {}, atName {};
    int rc = 0;
    fd = tree_access::openRegularAt(folder, name, writer ? O_RDWR | O_APPEND : O_RDONLY, true,
                                    writer, 0640, &held, rc);
    if (fd < 0) return rc;
    rc = lock_file::waitForLock(fd, writer ? LOCK_EX : LOCK_SH, deadline);
    if (rc == 0 && ::fstat(fd, &held) != 0) rc = errno;
    if (rc == 0 && bypath::statIn(folder, name, &atName) == 0 &&
        sameFile(held, atName))
      return 0;
    ::close(fd);
    fd = -1;
    if (rc != 0) return rc;
    // Had, but no longer the file at the name. Past the deadline, the file now there
    // is the next writer's: this one has waited all it may.
    if (replaced > 0 && deadline.passed()) return EWOULDBLOCK;
  }
  return EWOULDBLOCK;
}

int event_detail::writeAll(int fd, const char* p, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    const ssize_t w = ::write(fd, p + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return w < 0 ? errno : EIO;
    done += static_cast<std::size_t>(w);
  }
  return 0;
}

namespace {

// Replaces the record file by its newest whole records (of its first `size` bytes) and
// `line`, so the file stays within its limit: what is kept fills at most three quarters
// of it, leaving room before the next time. The new file keeps the old one's mode and access list; the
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
    std::size_t got = 0;
    const int rc = readAt(fd, kept.data(), static_cast<std::size_t>(size - from), from, got);
    if (rc != 0 || got != static_cast<std::size_t>(size - from)) return rc != 0 ? rc : EIO;
    kept.resize(got);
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

}  // namespace

int event_detail::appendRecord(int folder, const std::string& name, const std::string& path, EventRecord& r,
                               const std::function<bool(const EventRecord&, const Tail&)>& toJournal,
                               Tail* found) {
  const std::uint32_t maxSize = maxSizeSetting();
  int fd = -1;
  // Once the lock stayed held for a whole wait, this process asks for it only once
  // per record until it has it again: a run that logs many messages is not held up for
  // each of them.
  static std::atomic<bool> heldElsewhere{false};
  const int rc0 = openLocked(folder, name.c_str(), true,
                             lock_file::Deadline::after(heldElsewhere.load() ? 0 : recordLockWaitMs()), fd);
  heldElsewhere.store(rc0 == EWOULDBLOCK);
  if (rc0 != 0) return rc0;
  ++gLockHeldHere;
  struct stat st{};
  if (::fstat(fd, &st) != 0) {
    int rc = errno;
    --gLockHeldHere;
    ::close(fd);
    return rc;
  }
  // What a writer stopped while dropping old records left beside the file goes now,
  // under the lock (the folder holds a few files only). How many went does not matter
  // here, and a sweep that cannot run leaves them to the next writer: the record is
  // appended either way.
  (void)removeAbandonedPendingFiles(path);
  // Large blocks: a file of damage is looked through in a few reads.
  std::vector<char> scratch(std::size_t{256} << 10);
  Tail tail;
  if (const int rc = scanTail(fd, st.st_size, scratch.data(), scratch.size(), tailScanBound(maxSize), tail);
      rc != 0) {
    // A tail that could not be read gives no number: none is made up.
    --gLockHeldHere;
    ::close(fd);
    return rc;
  }
  r.recordNumber = tail.nextNumber;
  // The journal's copy goes once the record has its number, so its line says where it
  // went, and what it was written after when that was no record.
  if (toJournal) r.journal = toJournal(r, tail) ? EventRecord::kJournalTook : EventRecord::kJournalMissed;
  if (found != nullptr) *found = tail;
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
    // The file is rewritten anyway: what follows the last record and holds none (torn
    // or not) is left behind with the oldest records, and the record comes right after
    // the last one.
    // With no record in reach nothing is kept: all of it lies further back than a file
    // within its limit keeps.
    const off_t records = tail.pastBound ? 0 : st.st_size - static_cast<off_t>(tail.damagedBytes);
    rc = dropOldestRecords(path, fd, records, tail.damagedBytes > 0 ? line.substr(tail.torn ? 2 : 0) : line,
                           maxSize);
  } else {
    rc = writeAll(fd, line.data(), line.size());
    if (rc != 0) {
      // Never leave half a record behind: one that cannot be cut off is marked torn by
      // the next writer.
      (void)!::ftruncate(fd, st.st_size);
    }
  }
  --gLockHeldHere;
  ::close(fd);  // releases the lock
  return rc;
}

int readEvents(const std::string& source, std::vector<EventRecord>& records,
               std::vector<UnreadableLine>* unreadable, std::string* refusedAt) {
  records.clear();
  if (unreadable) unreadable->clear();
  const std::string path = eventLogPath(source);
  if (path.empty()) return EINVAL;
  int error = 0;
  const tree_access::Fd folder = openRecordFolder(eventSourceDir(source), false, error, refusedAt);
  if (!folder.valid()) return error == ENOENT ? 0 : error;
  // No lock: a reader never waits on a writer (the file's owner may be another account
  // and hold its lock for good). Each record is one write, so what is read is whole
  // records; a last line without its end is shown as cut short.
  int rc = 0;
  const int fd = tree_access::openRegularAt(folder.get(), (source + ".evt").c_str(), O_RDONLY, true, false, 0,
                                            nullptr, rc);
  if (fd < 0) {
    if (rc != ENOENT && refusedAt != nullptr) *refusedAt = path;
    return rc == ENOENT ? 0 : rc;
  }
  // Writers keep the file within the set size (the oldest records go); twice that still
  // reads a file written under a larger setting than now, which its next write trims,
  // while a file made to grow past any setting fails here (EFBIG) instead of taking
  // the reader's memory.
  std::string content;
  const int read = readToEnd(fd, content, 2 * static_cast<std::size_t>(eventLogMaxSize()));
  ::close(fd);  // read-only: a failed close loses nothing
  if (read != 0) return read;
  // Lines in a row that hold no record are one entry (a file of a million empty lines
  // is said once, not line by line); a torn line is an entry of its own. Only a line
  // that begins as a record does is parsed.
  const std::string_view all(content);
  const std::string_view tag(kTag);
  std::size_t start = 0;
  std::uint64_t lineNumber = 0;
  bool runOpen = false;  // the last entry of `unreadable` may take the next such line
  while (start < all.size()) {
    auto nl = all.find('\n', start);
    const bool ended = nl != std::string_view::npos;
    if (!ended) nl = all.size();
    ++lineNumber;
    const std::string_view line = all.substr(start, nl - start);
    start = nl + 1;
    EventRecord r;
    if (ended && line.substr(0, tag.size()) == tag && parseEventLine(std::string(line), r)) {
      records.push_back(std::move(r));
      runOpen = false;
      continue;
    }
    if (unreadable == nullptr) continue;
    const bool torn = !ended || line.find(kTornMark) != std::string_view::npos;
    if (runOpen && !torn) {
      UnreadableLine& run = unreadable->back();
      ++run.lines;
      run.length += line.size();
      run.emptyLines += line.empty() ? 1 : 0;
      continue;
    }
    UnreadableLine u;
    u.lineNumber = lineNumber;
    u.length = line.size();
    u.recordsBefore = records.size();
    u.torn = torn;
    u.emptyLines = line.empty() ? 1 : 0;
    unreadable->push_back(u);
    runOpen = !torn;
  }
  return 0;
}

}  // namespace ntshim
