// A bound on tlld's console when it is a file. Run by hand or by a script
// ("tlld > tlld.out 2>&1"), the service would otherwise grow that file for as long as
// it runs: a flood of refused terminals writes a megabyte in seconds.
//
// Once the file has reached the bound, it is renamed to NAME.1 (replacing the one
// before) and a new, empty NAME takes its place on every descriptor that wrote to it,
// so the two hold at most about twice the bound and the latest messages are always in
// NAME. The new file is made under a name of its own (O_EXCL, O_NOFOLLOW, in the
// folder's descriptor) and renamed into place: whatever was put at NAME meanwhile is
// replaced, never followed. When it cannot be renamed (its folder is not writable) it
// is emptied instead. A console that is no regular file (a terminal, a pipe, the
// journal) is left alone.
//
// The file is known by the name it had when the bound was set. When it no longer has
// that name (renamed or deleted from outside, as a log rotation does), the writers
// move to the file at the name: a regular file of the old file's owner put there
// (opened without following a link and without waiting on a FIFO), or else a new file
// made as at a turnover, which replaces whatever else is there.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

namespace tlld {

// The registry DWORD under the service's key, in bytes: the default when absent or 0,
// never below the floor.
inline constexpr const char* kConsoleMaxSizeValue = "ConsoleMaxSize";
inline constexpr off_t kConsoleDefaultMaxSize = 4 << 20;
inline constexpr off_t kConsoleMinimumMaxSize = 64 << 10;
off_t readConsoleMaxSize();

class ConsoleBound {
 public:
  // `descriptors`: those that may write to the file (standard output and error).
  // Whether the file still has its name is looked at every `nameCheckMs` at most.
  ConsoleBound(std::initializer_list<int> descriptors, off_t maxBytes,
               long long nameCheckMs = 1000);

  // Turns the file over when it has reached the bound, and moves the writers to the
  // file at its name when it lost it; otherwise costs one fstat (and once in a while
  // one look at the name). Safe to call from any thread.
  void check();

 private:
  // The folder's descriptor and the name in it of the file of `fd` (remembered when the
  // bound was set); -1 when it has none.
  int openFolder(int fd, std::string& name) const;
  // A new file at NAME, made under a work name and renamed into place, with the owner
  // and mode of `file`; -1 when it cannot be made.
  int freshFile(int dir, const std::string& name, const struct stat& file);
  // Moves the file to NAME.1 and puts a new one at NAME on every writer; false when
  // that could not be done for every writer.
  bool turnOver(int fd, const struct stat& file, const std::vector<int>& writers);
  // When the file of `fd` no longer has its name, puts the file at the name on every
  // writer; true when it did so.
  bool followName(int fd, const struct stat& file, const std::vector<int>& writers);

  std::mutex mutex_;
  std::vector<int> descriptors_;
  std::vector<std::string> paths_;  // of each descriptor's file, as the bound was set
  off_t maxBytes_;
  long long nameCheckMs_;
  long long nextNameCheckMs_ = 0;
};

// The service's own bound over its standard output and error (none until set): checked,
// with a look at the file's name, before every message logged and by the server once a
// second, so a turnover from outside is followed before the next line and within a
// second.
void tllBoundConsole(off_t maxBytes);
void tllCheckConsole();

}  // namespace tlld
