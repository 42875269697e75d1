// A file a line at a time (descriptor_lines.h).
#include "ntshim/reading/descriptor_lines.h"

#include "ntshim/reading/descriptor_read.h"

namespace ntshim {

namespace {

constexpr std::size_t kBuffer = 8192;

}  // namespace

int DescriptorLines::fill() {
  if (error_ != 0) return error_;
  buffer_.erase(0, pos_);
  pos_ = 0;
  const std::size_t had = buffer_.size();
  const int err = readUpTo(fd_, buffer_, kBuffer);
  if (err != 0) {
    // What came before the failure is no line of the file: none of it is given.
    buffer_.clear();
    error_ = err;
    return err;
  }
  if (buffer_.size() - had < kBuffer) ended_ = true;
  return 0;
}

int DescriptorLines::next(std::string& line, std::size_t max) {
  line.clear();
  if (error_ != 0) return error_;
  for (;;) {
    const std::size_t held = buffer_.size() - pos_;
    const std::size_t end = buffer_.find('\n', pos_);
    std::size_t take = end != std::string::npos ? end + 1 - pos_ : held;
    if (take > max) take = max;
    // A piece is given once its line end or its bound is held, or nothing more comes.
    if ((end != std::string::npos || take == max || ended_) && take > 0) {
      line.assign(buffer_, pos_, take);
      pos_ += take;
      return 0;
    }
    if (ended_) return -1;
    if (const int err = fill(); err != 0) return err;
  }
}

int DescriptorLines::atEnd(bool& end) {
  end = false;
  if (error_ != 0) return error_;
  if (pos_ < buffer_.size()) return 0;
  if (!ended_) {
    if (const int err = fill(); err != 0) return err;
  }
  end = pos_ >= buffer_.size();
  return 0;
}

}  // namespace ntshim
