// A list of names sorted once and kept in a file of its own, unnamed, beside the run's
// record: a run over tens of thousands of users holds a few buffers of each such list
// (the old users' folders, the old tree's names looked up without regard to case),
// whatever their number. Where no file can be made there (no record open, a full
// disk), the list is kept in memory, and answers the same.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "migration/line_reader.h"
#include "ntshim/door/tree_access.h"

namespace ntshim {
class PendingFile;
}

class SpilledList {
 public:
  using Less = bool (*)(std::string_view, std::string_view);
  // folder: where the file is made (the install folder of the record open when none is
  // given; "" keeps the list in memory). stretch: how many bytes are sorted in memory at
  // a time (0: the default); tests make it small so that a short list spans several.
  explicit SpilledList(Less less, std::string folder = defaultFolder(), std::size_t stretch = 0);
  SpilledList(SpilledList&&) noexcept;
  SpilledList& operator=(SpilledList&&) noexcept;
  ~SpilledList();

  // Adds an item, which holds no "\0". False (errno set) when it could be kept neither
  // in the file nor in memory.
  [[nodiscard]] bool add(std::string_view item);
  // Sorts what was added, stably: items that are equal by less keep the order they were
  // added in. Nothing is added afterwards. False (errno set) when it failed.
  [[nodiscard]] bool finish();

  std::size_t size() const { return count_; }
  // The item at index, in sorted order; false (errno set) when it cannot be read.
  [[nodiscard]] bool at(std::size_t index, std::string& item) const;
  // The first index whose item is not less than key (size() when there is none), by the
  // list's order or by `by`, an order the list's refines; false (errno set) when the list
  // cannot be read.
  [[nodiscard]] bool lowerBound(std::string_view key, std::size_t& index, Less by = nullptr) const;
  // Reads the items in sorted order from the one at index (the first by default), a
  // buffer at a time. Where that is cannot be read, the reader fails at once (failed()).
  LineReader reader(std::size_t index = 0) const;

  // The install folder of the run's open record ("" when none is open).
  static std::string defaultFolder();

 private:
  [[nodiscard]] bool spillStretch();
  // Merges stretches [first, last) into one, written from `at` on; with offsets, where
  // each item begins is written after them (the last merge). False (errno set) when the
  // file cannot be read or written.
  [[nodiscard]] bool merge(std::size_t first, std::size_t last, off_t at, bool offsets);
  [[nodiscard]] bool writeAt(off_t at, std::string_view bytes);
  // Moves what the file holds into memory when the folder takes no more.
  [[nodiscard]] bool keepInMemory();
  [[nodiscard]] bool offsetOf(std::size_t index, off_t& begin, off_t& end) const;

  Less less_;
  std::string folder_;
  std::size_t stretch_;
  std::unique_ptr<ntshim::PendingFile> file_;  // the file in the folder, while there is one
  tree_access::Fd fd_;
  bool inMemory_ = false;
  // The stretch being gathered: the items one after another, each ended by "\0".
  std::string gathered_;
  std::vector<std::uint32_t> starts_;
  // The sorted stretches written, [begin, end) of the file; then the sorted items
  // (sortedAt_, dataBytes_ long) and where each begins (8 bytes each, at offsetsAt_).
  std::vector<std::pair<off_t, off_t>> stretches_;
  off_t written_ = 0;
  off_t dataBytes_ = 0;
  off_t sortedAt_ = 0, offsetsAt_ = 0;
  std::size_t count_ = 0;
};
