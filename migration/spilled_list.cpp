// A list of names sorted once and kept in a file of its own (spilled_list.h).
#include "migration/spilled_list.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "migration/write_record.h"
#include "ntshim/rewrite/pending_file.h"

namespace {

constexpr std::size_t kDefaultStretch = 256 * 1024;
constexpr std::size_t kWriteChunk = 64 * 1024;
constexpr off_t kOffsetBytes = 8;
// How many stretches one merge reads at a time.
constexpr std::size_t kMergeFanIn = 16;

// Gives the space of [begin, end) of the file back (what a merge has read): the file
// need not hold a list several times over. Where it cannot be given back it stays.
void giveBack(int fd, off_t begin, off_t end) {
  if (end > begin) (void)::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, begin, end - begin);
}

void putOffset(std::string& out, off_t value) {
  for (int i = 0; i < kOffsetBytes; ++i) out += static_cast<char>((static_cast<std::uint64_t>(value) >> (8 * i)) & 0xff);
}

off_t takeOffset(const unsigned char* in) {
  std::uint64_t value = 0;
  for (int i = kOffsetBytes - 1; i >= 0; --i) value = (value << 8) | in[i];
  return static_cast<off_t>(value);
}

// Reads or writes every byte at `at` (call: pread or pwrite), going on after an
// interruption: false (errno set; EIO where the file gives or takes no more) when it
// cannot.
template <class Byte, class Call>
bool wholeAt(Call call, int fd, off_t at, Byte* bytes, std::size_t size) {
  for (std::size_t done = 0; done < size;) {
    const ssize_t n = call(fd, bytes + done, size - done, at + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool readAt(int fd, off_t at, char* into, std::size_t size) { return wholeAt(::pread, fd, at, into, size); }

bool writeAllAt(int fd, off_t at, std::string_view bytes) {
  return wholeAt(::pwrite, fd, at, bytes.data(), bytes.size());
}

tree_access::Fd memoryFile() { return tree_access::Fd(::memfd_create("kvtmigr-list", MFD_CLOEXEC)); }

}  // namespace

std::string SpilledList::defaultFolder() { return migration_record::folder(); }

SpilledList::SpilledList(Less less, std::string folder, std::size_t stretch)
    : less_(less), folder_(std::move(folder)), stretch_(stretch != 0 ? stretch : kDefaultStretch) {
  if (!folder_.empty()) {
    tree_access::Refusal refusal;
    const tree_access::Fd at = tree_access::openFolder(folder_, refusal);
    if (at.valid()) {
      // Unnamed where the file system allows (else named, and removed with the list);
      // never committed.
      auto pending = std::make_unique<ntshim::PendingFile>(at.get(), "MigrationList", folder_ + "/MigrationList");
      if (pending->create(0600) == 0) {
        fd_ = tree_access::Fd(::dup(pending->fd()));
        if (fd_.valid()) file_ = std::move(pending);
      }
    }
  }
  if (!fd_.valid()) {
    fd_ = memoryFile();
    inMemory_ = true;
  }
}

SpilledList::SpilledList(SpilledList&&) noexcept = default;
SpilledList& SpilledList::operator=(SpilledList&&) noexcept = default;
SpilledList::~SpilledList() = default;

bool SpilledList::writeAt(off_t at, std::string_view bytes) {
  // A folder that takes no more (a full disk) leaves the list in memory.
  while (!writeAllAt(fd_.get(), at, bytes))
    if (inMemory_ || !keepInMemory()) return false;
  return true;
}

bool SpilledList::keepInMemory() {
  tree_access::Fd memory = memoryFile();
  if (!memory.valid()) return false;
  struct stat st {};
  if (::fstat(fd_.get(), &st) != 0) return false;
  std::string chunk;
  for (off_t at = 0; at < st.st_size; at += static_cast<off_t>(chunk.size())) {
    chunk.resize(static_cast<std::size_t>(std::min<off_t>(st.st_size - at, kWriteChunk)));
    if (!readAt(fd_.get(), at, chunk.data(), chunk.size()) || !writeAllAt(memory.get(), at, chunk)) return false;
  }
  fd_ = std::move(memory);
  file_.reset();
  inMemory_ = true;
  return true;
}

bool SpilledList::add(std::string_view item) {
  starts_.push_back(static_cast<std::uint32_t>(gathered_.size()));
  gathered_ += item;
  gathered_ += '\0';
  return gathered_.size() < stretch_ || spillStretch();
}

bool SpilledList::spillStretch() {
  if (starts_.empty()) return true;
  const auto itemAt = [this](std::uint32_t start) {
    return std::string_view(gathered_.data() + start, std::strlen(gathered_.data() + start));
  };
  std::stable_sort(starts_.begin(), starts_.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return less_(itemAt(a), itemAt(b)); });
  const off_t begin = written_;
  std::string out;
  for (const std::uint32_t start : starts_) {
    out += itemAt(start);
    out += '\0';
    if (out.size() >= kWriteChunk) {
      if (!writeAt(written_, out)) return false;
      written_ += static_cast<off_t>(out.size());
      out.clear();
    }
  }
  if (!writeAt(written_, out)) return false;
  written_ += static_cast<off_t>(out.size());
  stretches_.emplace_back(begin, written_);
  count_ += starts_.size();
  std::string().swap(gathered_);
  std::vector<std::uint32_t>().swap(starts_);
  return true;
}

// The stretches are merged a few at a time (so a list of any length holds a few buffers
// while it merges) until one sorted run is left, and where each item begins is written
// after it: an item is then found by halving, one read of two offsets and one of the
// item at each step. What a merge has read is given back to the file system.
bool SpilledList::finish() {
  if (!spillStretch()) return false;
  dataBytes_ = 0;
  for (const auto& [begin, end] : stretches_) dataBytes_ += end - begin;
  while (stretches_.size() > kMergeFanIn) {
    const std::size_t before = stretches_.size();
    for (std::size_t first = 0; first < before; first += kMergeFanIn) {
      const std::size_t last = std::min(before, first + kMergeFanIn);
      const off_t begin = written_;
      if (!merge(first, last, begin, false)) return false;
      stretches_.emplace_back(begin, written_);
    }
    for (std::size_t i = 0; i < before; ++i) giveBack(fd_.get(), stretches_[i].first, stretches_[i].second);
    stretches_.erase(stretches_.begin(), stretches_.begin() + static_cast<std::ptrdiff_t>(before));
  }
  sortedAt_ = written_;
  offsetsAt_ = sortedAt_ + dataBytes_;
  if (!merge(0, stretches_.size(), sortedAt_, true)) return false;
  for (const auto& [begin, end] : stretches_) giveBack(fd_.get(), begin, end);
  stretches_.clear();
  return true;
}

bool SpilledList::merge(std::size_t first, std::size_t last, off_t at, bool offsets) {
  std::vector<LineReader> readers;
  readers.reserve(last - first);
  for (std::size_t i = first; i < last; ++i) readers.emplace_back(fd_.get(), stretches_[i].first, stretches_[i].second);
  std::string items, starts;
  off_t itemsAt = at, startsAt = offsetsAt_, next = 0;
  const auto flush = [&](bool all) {
    if (all || items.size() >= kWriteChunk) {
      if (!writeAt(itemsAt, items)) return false;
      itemsAt += static_cast<off_t>(items.size());
      items.clear();
    }
    if (offsets && (all || starts.size() >= kWriteChunk)) {
      if (!writeAt(startsAt, starts)) return false;
      startsAt += static_cast<off_t>(starts.size());
      starts.clear();
    }
    return true;
  };
  for (;;) {
    // The least item of the stretches; of equal ones, the earlier stretch's, which was
    // added first.
    LineReader* least = nullptr;
    std::string_view leastItem;
    for (LineReader& reader : readers) {
      std::string_view item;
      if (!reader.peek(item)) {
        if (reader.failed()) return false;
        continue;
      }
      if (least == nullptr || less_(item, leastItem)) {
        least = &reader;
        leastItem = item;
      }
    }
    if (least == nullptr) break;
    if (offsets) putOffset(starts, next);
    items += leastItem;
    items += '\0';
    next += static_cast<off_t>(leastItem.size() + 1);
    least->next();
    if (!flush(false)) return false;
  }
  if (offsets) putOffset(starts, next);  // the end of the last item
  if (!flush(true)) return false;
  written_ = std::max(written_, itemsAt);
  return true;
}

LineReader SpilledList::reader(std::size_t index) const {
  if (index >= count_) return LineReader(fd_.get(), sortedAt_ + dataBytes_, sortedAt_ + dataBytes_);
  off_t begin = 0, end = 0;
  if (!offsetOf(index, begin, end)) return LineReader(-1, 0, 1);  // fails at its first read
  return LineReader(fd_.get(), sortedAt_ + begin, sortedAt_ + dataBytes_);
}

bool SpilledList::offsetOf(std::size_t index, off_t& begin, off_t& end) const {
  unsigned char both[2 * kOffsetBytes];
  if (!readAt(fd_.get(), offsetsAt_ + static_cast<off_t>(index) * kOffsetBytes, reinterpret_cast<char*>(both),
              sizeof both))
    return false;
  begin = takeOffset(both);
  end = takeOffset(both + kOffsetBytes);
  if (begin >= end || end > dataBytes_) {
    errno = EIO;
    return false;
  }
  return true;
}

bool SpilledList::at(std::size_t index, std::string& item) const {
  off_t begin = 0, end = 0;
  if (index >= count_) {
    errno = ERANGE;
    return false;
  }
  if (!offsetOf(index, begin, end)) return false;
  item.resize(static_cast<std::size_t>(end - begin));
  if (!readAt(fd_.get(), sortedAt_ + begin, item.data(), item.size())) return false;
  item.pop_back();  // its "\0"
  return true;
}

bool SpilledList::lowerBound(std::string_view key, std::size_t& index, Less by) const {
  const Less less = by != nullptr ? by : less_;
  std::size_t low = 0, high = count_;
  std::string item;
  while (low < high) {
    const std::size_t middle = low + (high - low) / 2;
    if (!at(middle, item)) return false;
    if (less(item, key))
      low = middle + 1;
    else
      high = middle;
  }
  index = low;
  return true;
}
