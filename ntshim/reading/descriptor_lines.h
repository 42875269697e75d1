// Reading an open file a line at a time, a buffer at a time through the one read loop
// (descriptor_read.h): a settings file or a list read line by line, whatever its size.
#pragma once

#include <cstddef>
#include <string>

namespace ntshim {

class DescriptorLines {
 public:
  explicit DescriptorLines(int fd) : fd_(fd) {}

  // The next line with its "\n" into `line` (the file's last line may have none), in
  // pieces of at most `max` bytes: a longer line comes as several, the rest of it
  // next. Gives 0 with a piece, -1 at the end of the file, or the errno value of a read
  // that failed (no piece then).
  [[nodiscard]] int next(std::string& line, std::size_t max = static_cast<std::size_t>(-1));
  // Whether nothing follows what was given; a read that fails ends the file too.
  [[nodiscard]] bool atEnd();

 private:
  // Reads the next buffer after what is held; 0 or the errno value of the read.
  [[nodiscard]] int fill();

  int fd_;
  std::string buffer_;
  std::size_t pos_ = 0;
  bool ended_ = false;
};

}  // namespace ntshim
