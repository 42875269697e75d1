// Reading an open descriptor: the one read loop of the system, for every file a program
// reads whole or in pieces (settings, stored files, secrets, records).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace ntshim {

// The one read loop of the system. Both read an open file from where it stands,
// appending to text, straight into its storage: a caller that reads a secret reserves
// room for it first and leaves no copy of it anywhere else. A read cut short by a
// signal is tried again. Each gives 0, or the errno value of a read that failed (text
// then holds what came).
//
// readToEnd reads to the end, and fails with EFBIG when more than `limit` bytes follow
// (text then holds the first `limit` of them): a bounded read never passes for a whole
// one.
[[nodiscard]] int readToEnd(int fd, std::string& text, std::size_t limit = static_cast<std::size_t>(-1));
// readUpTo reads `limit` bytes, or fewer where the file ends first: one piece of a file
// read a piece at a time, or the start of a file.
[[nodiscard]] int readUpTo(int fd, std::string& text, std::size_t limit);
// readInto does the same into the n bytes at `buffer`; `got` receives how many came.
[[nodiscard]] int readInto(int fd, char* buffer, std::size_t n, std::size_t& got);
// readSome reads once what a pipe holds now, at most n bytes, for a reader that waits
// with poll and takes what is there; a read cut short by a signal is tried again. `got`
// is 0 only at the end.
[[nodiscard]] int readSome(int fd, char* buffer, std::size_t n, std::size_t& got);
// readAt reads the n bytes at `offset` of the file into `buffer` (pread: the file's
// position stays), a read cut short by a signal or by the system tried again for the
// rest; `got` receives how many came, fewer than n only where the file ends first.
// Async-signal-safe: a fatal-signal handler may use it.
[[nodiscard]] int readAt(int fd, char* buffer, std::size_t n, off_t offset, std::size_t& got);

}  // namespace ntshim
