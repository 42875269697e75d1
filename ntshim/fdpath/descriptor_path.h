// The path that names one of the process's own descriptors: "/proc/self/fd/N". A call
// that takes only a path reaches through it the very file or folder the descriptor
// holds, whatever has been put at the name it was opened by since. Made without
// allocating or formatting: a fatal-signal handler makes one (bypath::linkOpenFileIn).
#pragma once

namespace ntshim {

// What every descriptor's path begins with, its number following.
inline constexpr char kDescriptorPathPrefix[] = "/proc/self/fd/";

class DescriptorPath {
 public:
  // The path of fd, its number in decimal ("-1" for -1: the caller checks fd first).
  explicit DescriptorPath(int fd);
  [[nodiscard]] const char* c_str() const { return text_; }

 private:
  // The prefix, a sign and ten digits, and the terminating null.
  char text_[sizeof kDescriptorPathPrefix + 11];
};

}  // namespace ntshim
