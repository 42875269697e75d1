// Reads lines ended by "\0" from a stretch of an open file, a buffer at a time: the
// migration's record is read so, whatever its size.
#pragma once

#include <sys/types.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "ntshim/reading/descriptor_read.h"

class LineReader {
 public:
  LineReader(int fd, off_t at, off_t end) : fd_(fd), at_(at), end_(end) {}
  // The next whole line, false at the end (a last line without its end is no line)
  // or when a read fails (failed() then).
  [[nodiscard]] bool peek(std::string_view& line) {
    for (;;) {
      const std::size_t end = buffer_.find('\0', pos_);
      if (end != std::string::npos) {
        line = std::string_view(buffer_).substr(pos_, end - pos_);
        return true;
      }
      if (at_ >= end_) return false;
      buffer_.erase(0, pos_);
      pos_ = 0;
      const std::size_t had = buffer_.size();
      const std::size_t want = static_cast<std::size_t>(std::min<off_t>(end_ - at_, kChunk));
      buffer_.resize(had + want);
      std::size_t got = 0;
      const int err = ntshim::readAt(fd_, buffer_.data() + had, want, at_, got);
      buffer_.resize(had + got);
      // A file that ends before the stretch does is read up to its end, then fails.
      if (err != 0 || got == 0) {
        failed_ = true;
        at_ = end_;
        return false;
      }
      at_ += static_cast<off_t>(got);
    }
  }
  void next() {
    const std::size_t end = buffer_.find('\0', pos_);
    pos_ = end == std::string::npos ? buffer_.size() : end + 1;
  }
  bool failed() const { return failed_; }
  // Where the line peek() gave begins in the file.
  off_t offset() const { return at_ - static_cast<off_t>(buffer_.size() - pos_); }
  // What was read but is no whole line (a line a killed run left unfinished).
  std::string_view rest() const { return std::string_view(buffer_).substr(pos_); }

 private:
  static constexpr off_t kChunk = 4 * 1024;
  int fd_;
  off_t at_, end_;
  std::string buffer_;
  std::size_t pos_ = 0;
  bool failed_ = false;
};
