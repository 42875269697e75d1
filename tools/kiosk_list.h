// The kiosk list writer behind kvtkiosk.
//
// Reads a plain kiosk list (one entry per line, seven-bit text) and writes it scrambled
// as "kiosks.tll" below the install location's "prodbase/configs/". The new list is
// written to a temporary file in the same folder and renamed over the old one only
// when complete, so a failed run leaves the previous list untouched and no partial
// file behind. The exit codes are the tool's interface: 0 written, 1 no input named,
// 3 input unreadable, 4 registry or output failure, 6 a byte of 0x80 or above.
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
};

// "<location>/prodbase/configs/kiosks.tll".
std::string kioskListPath(const std::string& location);

// Writes the scrambled list of inputPath to outputPath, replacing it atomically.
KioskResult writeScrambledKioskList(const std::string& inputPath, const std::string& outputPath);

// Reads a scrambled list back: the plain list lines in order, filler lines skipped.
// False when the file cannot be read or a line is not a scrambled line.
bool readScrambledKioskList(const std::string& path, std::vector<std::string>& lines);

// The whole command: registry look-up, writing, and the printed result. Returns the
// exit code.
int runKiosk(int argc, const char* const* argv, std::ostream& out);

}  // namespace kvttools
