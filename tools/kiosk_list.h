// The kiosk list writer behind kvtkiosk.
//
// Reads a plain kiosk list (one entry per line, seven-bit text) and writes it scrambled
// as "kiosks.tll" below the install location's "prodbase/configs/". The new list is
// written to a temporary file in the same folder and renamed over the old one only
// when complete, so a failed run leaves the previous list untouched and no partial
// file behind. The exit codes are the tool's interface: 0 written, 1 no input named,
// 3 input unreadable, 4 registry or output failure, 6 a byte of 0x80 or above.
//
// The tool runs as root over files that others may own: the input is opened one
// folder at a time without following a symbolic link (ntshim/door/tree_access.h), and only
// a plain file is taken (a FIFO or device is refused without being opened, so it can
// neither hold the run nor feed it); the output folder below the install location is
// reached the same way.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace kvttools {

// At most this many characters are read per line; a longer line arrives as several.
constexpr int kKioskReadChunk = 1000;

struct KioskResult {
  int code = 0;        // 0, 3, 4 or 6
  int savedErrno = 0;  // the C library's error number behind a 3 or 4, else 0
  unsigned long entries = 0;  // list lines written (filler lines not counted)
  unsigned long line = 0;     // the input line of a 6, counting from 1
  std::string at;             // a 3 for a link: the path that is the link
};

// "<location>/prodbase/configs/kiosks.tll".
std::string kioskListPath(const std::string& location);

// Writes the scrambled list of inputPath to outputPath, replacing it atomically.
KioskResult writeScrambledKioskList(const std::string& inputPath, const std::string& outputPath);

// Reads a scrambled list back: the plain list lines in order, filler lines skipped.
// False when the file cannot be read (it is opened through the door: a link or other
// planted entry at its name is not read) or a line is not a scrambled line.
bool readScrambledKioskList(const std::string& path, std::vector<std::string>& lines);

// The whole command: registry look-up, writing, and the printed result. Standard
// output carries the result as it always has, for the scripts that read it (nothing
// after a success, else the code and, for 3 and 4, the error number); `err` tells the
// administrator in words what was done or why not. Returns the exit code.
int runKiosk(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace kvttools
