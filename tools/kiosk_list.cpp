#include "tools/kiosk_list.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>

#include "ntshim/pending_file.h"
#include "ntshim/registry.h"
#include "tools/kiosk_scrambler.h"
#include "tools/registry_access.h"

namespace kvttools {
namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// The list being written: a pending file (ntshim/pending_file.h) that takes the
// target's place on commit, written through stdio. It starts with the mode and access
// list of the list it replaces, or readable by everyone for a first list (or in place
// of a link, whose file the tool, run by root, never looks at), as the terminals' file
// service reads it; a run stopped at any point leaves nothing lasting.
class PendingList {
 public:
  explicit PendingList(std::string target) : pending_(std::move(target)) {}
  PendingList(const PendingList&) = delete;
  PendingList& operator=(const PendingList&) = delete;

  bool open() {
    if (int rc = pending_.createReplacing(0644)) {
      errno = rc;
      return false;
    }
    // The stream writes through a descriptor of its own; the pending file keeps its.
    const int fd = ::fcntl(pending_.fd(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return false;
    file_.reset(::fdopen(fd, "wb"));
    if (!file_) {
      const int saved = errno;
      ::close(fd);
      errno = saved;
      return false;
    }
    return true;
  }

  std::FILE* stream() { return file_.get(); }

  bool commit() {
    if (std::fflush(file_.get()) != 0) return false;
    if (std::fclose(file_.release()) != 0) return false;
    if (int rc = pending_.commit()) {
      errno = rc;
      return false;
    }
    return true;
  }

 private:
  ntshim::PendingFile pending_;
  FilePtr file_;
};

// Reads the next piece of at most kKioskReadChunk characters. The input is read the
// way a text-mode read would: a CR before the line end is dropped.
enum class ReadStatus { kLine, kEnd, kError };
ReadStatus readPiece(std::FILE* in, std::string& piece) {
  char buffer[kKioskReadChunk + 1];
  if (std::fgets(buffer, sizeof buffer, in) == nullptr) {
    return std::ferror(in) ? ReadStatus::kError : ReadStatus::kEnd;
  }
  piece.assign(buffer);  // the text ends at its first NUL
  if (piece.size() >= 2 && piece.compare(piece.size() - 2, 2, "\r\n") == 0) {
    piece.erase(piece.size() - 2, 1);
  }
  return ReadStatus::kLine;
}

bool atEnd(std::FILE* in) {
  const int c = std::fgetc(in);
  if (c == EOF) return true;
  std::ungetc(c, in);
  return false;
}

// The plain text of a list line: the line with its line end; the last line of a file
// without a final line end loses its trailing blanks.
void trimLastLine(std::FILE* in, std::string& piece) {
  if (!piece.empty() && piece.back() == '\n') return;
  if (!atEnd(in)) return;  // a piece of a long line, not the last line
  const auto end = piece.find_last_not_of(' ');
  piece.erase(end == std::string::npos ? 0 : end + 1);
}

bool writeScrambledLine(std::FILE* out, const std::string& plain) {
  const std::string line = scrambleLine(plain) + '\n';
  return std::fwrite(line.data(), 1, line.size(), out) == line.size();
}

}  // namespace

std::string kioskListPath(const std::string& location) {
  std::string path = location;
  while (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.pop_back();
  return path + "/prodbase/configs/kiosks.tll";
}

KioskResult writeScrambledKioskList(const std::string& inputPath, const std::string& outputPath) {
  FilePtr in(std::fopen(inputPath.c_str(), "rb"));
  if (!in) return {3, errno};
  PendingList out(outputPath);
  if (!out.open()) return {4, errno};

  std::string plain;
  for (unsigned long index = 0;; ++index) {
    if (isFillerLine(index)) {
      plain = makeFillerLine(index);
    } else {
      const ReadStatus status = readPiece(in.get(), plain);
      if (status == ReadStatus::kEnd) break;
      if (status == ReadStatus::kError) return {3, errno};
      trimLastLine(in.get(), plain);
      if (checkSevenBit(plain) != 0) return {6, 0};
    }
    if (!writeScrambledLine(out.stream(), plain)) return {4, errno};
  }
  if (!out.commit()) return {4, errno};
  return {0, 0};
}

bool readScrambledKioskList(const std::string& path, std::vector<std::string>& lines) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  lines.clear();
  std::string encoded;
  for (unsigned long index = 0; std::getline(in, encoded); ++index) {
    const auto plain = descrambleLine(encoded);
    if (!plain) return false;
    if (isFillerLine(index)) {
      if (*plain != makeFillerLine(index)) return false;
    } else {
      lines.push_back(*plain);
    }
  }
  return true;
}

int runKiosk(int argc, const char* const* argv, std::ostream& out) {
  if (!registryReadable()) {
    out << "4\n";
    return 4;
  }
  // "Location" must fit the tool's 128-byte buffer.
  char location[128] = {};
  unsigned long size = sizeof location;
  const long rc = ntshim::regQueryString(ntshim::kProductKey, "Location", location, &size);
  if (rc != ntshim::kRegOk) {
    const std::size_t read = rc == ntshim::kRegMoreData ? sizeof location - 1 : 0;
    out << "Type=" << registryTypeOf(ntshim::kProductKey, "Location")
        << " Location=" << std::string(location, ::strnlen(location, read)) << "\n";
    return 4;
  }

  if (argc < 2) {
    out << "1\n";
    return 1;
  }
  const KioskResult result = writeScrambledKioskList(argv[1], kioskListPath(location));
  if (result.code == 3 || result.code == 4) {
    out << result.code << ", " << result.savedErrno << "\n";
  } else if (result.code != 0) {
    out << result.code << "\n";
  }
  return result.code;
}

}  // namespace kvttools
