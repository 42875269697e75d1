// "--help" for the command-line tools: given as the first argument, the tool prints its
// usage on standard output and exits 0 before it reads or writes anything (the
// registry, a file, the journal), so the word is never taken for a file or a source.
#pragma once

#include <cstdio>
#include <cstring>

namespace ntshim {

inline bool asksForHelp(int argc, const char* const* argv) {
  return argc > 1 && argv[1] != nullptr && std::strcmp(argv[1], "--help") == 0;
}

// Prints usage; 0, or 1 when standard output could not take it.
[[nodiscard]] inline int printHelp(const char* usage) {
  return std::fputs(usage, stdout) >= 0 && std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace ntshim
