// The path of one of the process's own descriptors (descriptor_path.h).
#include "ntshim/fdpath/descriptor_path.h"

#include <cstddef>

namespace ntshim {

DescriptorPath::DescriptorPath(int fd) {
  std::size_t at = 0;
  for (const char c : kDescriptorPathPrefix)
    if (c != '\0') text_[at++] = c;
  if (fd < 0) text_[at++] = '-';
  // Unsigned, so the most negative number has its magnitude too.
  unsigned v = fd < 0 ? 0u - static_cast<unsigned>(fd) : static_cast<unsigned>(fd);
  char digits[10];
  int k = 0;
  do {
    digits[k++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  while (k > 0) text_[at++] = digits[--k];
  text_[at] = '\0';
}

}  // namespace ntshim
