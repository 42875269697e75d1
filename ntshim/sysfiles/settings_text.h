// Reading the machine's small settings files (the account settings, the resolver
// configuration, a process's status in /proc) line by line and word by word, without
// streams (the read itself: ntshim/reading/descriptor_read.h): a CGI program reads such a file on most requests, and the stream and locale
// machinery would cost it more, in start-up and in size, than the reading itself.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "ntshim/bypath/system_files.h"
#include "ntshim/reading/descriptor_read.h"

namespace ntshim {

// The system file's bytes (bypath::SystemFile names the files there are): true when it
// was read whole; false, with no text, when it cannot be opened or a read fails (error,
// when given, receives the errno value: ENOENT when there is no such file).
[[nodiscard]] bool readSystemFile(bypath::SystemFile file, std::string& text, int* error = nullptr);

// The blanks that separate words: those of the C locale.
inline bool isSettingsBlank(char c) {
  return c == ' ' || static_cast<unsigned char>(c - '\t') <= '\r' - '\t';  // \t \n \v \f \r
}

// Calls fn(line) for each line of text, split at each "\n"; a last line without one
// counts, and text ending in "\n" has no empty line behind it.
template <class Fn>
void forEachLine(std::string_view text, Fn fn) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    fn(text.substr(pos, end - pos));
    pos = end + 1;
  }
}

// Up to `max` leading words of line into words[0..]; gives how many there were.
int leadingWords(std::string_view line, std::string_view* words, int max);

}  // namespace ntshim
