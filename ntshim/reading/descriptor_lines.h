// Reading an open file a line at a time, a buffer at a time through the one read loop
// (descriptor_read.h): a settings file or a list read line by line, whatever its size.
// A read that fails is an error to the end, never the end of the file.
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
  // that failed (no piece then). A read that failed is never the end of the file: once
  // one failed, every later call gives its errno value again, never -1, so a caller
  // that stops at the first non-zero answer and takes only -1 for the end cannot take
  // a file read in part for the whole of it.
  [[nodiscard]] int next(std::string& line, std::size_t max = static_cast<std::size_t>(-1));
  // Whether nothing follows what was given: 0 with `end` set, or the errno value of a
  // read that failed (`end` false then: what follows is not known), the same that
  // every later call gives.
  [[nodiscard]] int atEnd(bool& end);

 private:
  // Reads the next buffer after what is held; 0 or the errno value of the read.
  [[nodiscard]] int fill();

  int fd_;
  std::string buffer_;
  std::size_t pos_ = 0;
  bool ended_ = false;
  int error_ = 0;  // the errno value of a read that failed, kept
};

}  // namespace ntshim
