#include "tools/kiosk_list.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "ntshim/commands/command_help.h"
#include "ntshim/rewrite/pending_file.h"
#include "ntshim/registry/registry.h"
#include "ntshim/door/tree_access.h"
#include "ntshim/reading/descriptor_lines.h"
#include "tools/kiosk_scrambler.h"
#include "tools/registry_access.h"

namespace kvttools {
namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// The list being written: a pending file (ntshim/rewrite/pending_file.h) that takes the
// target's place on commit, written through stdio. It starts with the mode and access
// list of the list it replaces, or readable by everyone for a first list (or in place
// of a link, whose file the tool, run by root, never looks at), as the terminals' file
// service reads it; a run stopped at any point leaves nothing lasting. The tool runs as
// root and the list's folder is the web account's: the new list, a file root makes
// there, gets the folder's owner (tree_access::giveFolderOwner), whoever owned the
// list it replaces (an earlier release made it root's).
class PendingList {
 public:
  PendingList(int folder, const std::string& name, const std::string& shown)
      : folder_(folder), pending_(folder, name, shown) {}
  PendingList(const PendingList&) = delete;
  PendingList& operator=(const PendingList&) = delete;

  bool open() {
    if (int rc = pending_.createReplacing(0644)) {
      errno = rc;
      return false;
    }
    if (int rc = tree_access::giveFolderOwner(folder_, pending_.fd())) {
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
  int folder_;
  ntshim::PendingFile pending_;
  FilePtr file_;
};

KioskResult failed(int code, int error, std::string at = {}) {
  KioskResult result;
  result.code = code;
  result.savedErrno = error;
  result.at = std::move(at);
  return result;
}

// Reads the next piece of at most kKioskReadChunk characters. The input is read the
// way a text-mode read would: a CR before the line end is dropped.
enum class ReadStatus { kLine, kEnd, kError };
ReadStatus readPiece(ntshim::DescriptorLines& in, std::string& piece) {
  if (const int rc = in.next(piece, kKioskReadChunk); rc != 0) {
    if (rc < 0) return ReadStatus::kEnd;
    errno = rc;
    return ReadStatus::kError;
  }
  piece.resize(std::strlen(piece.c_str()));  // the text ends at its first NUL
  if (piece.size() >= 2 && piece.compare(piece.size() - 2, 2, "\r\n") == 0) {
    piece.erase(piece.size() - 2, 1);
  }
  return ReadStatus::kLine;
}

// The plain text of a list line: the line with its line end; the last line of a file
// without a final line end loses its trailing blanks. 0, or the errno value of a read
// that failed while looking whether more follows (then no list is written).
[[nodiscard]] int trimLastLine(ntshim::DescriptorLines& in, std::string& piece) {
  if (!piece.empty() && piece.back() == '\n') return 0;
  bool end = false;
  if (const int rc = in.atEnd(end); rc != 0) return rc;
  if (!end) return 0;  // a piece of a long line, not the last line
  const auto last = piece.find_last_not_of(' ');
  piece.erase(last == std::string::npos ? 0 : last + 1);
  return 0;
}

// The input as a plain file, reached without following a link (ntshim/door/tree_access.h).
tree_access::Fd openInput(const std::string& inputPath, KioskResult& result) {
  tree_access::Refusal refusal;
  tree_access::Fd file = tree_access::openFileAllowingHardLinks(inputPath, refusal);
  if (!file.valid()) result = failed(3, refusal.error, refusal.at);
  return file;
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
  KioskResult result;
  const tree_access::Fd input = openInput(inputPath, result);
  if (!input.valid()) return result;
  ntshim::DescriptorLines in(input.get());
  // The output's folder lies below the install location, in folders the web account
  // can write: it is reached without following a link too, and the list is written
  // in that very folder.
  const auto [folderPath, name] = tree_access::splitLast(outputPath);
  tree_access::Refusal refusal;
  const tree_access::Fd folder = tree_access::openFolder(folderPath, refusal);
  if (!folder.valid()) return failed(4, refusal.error, refusal.at);
  PendingList out(folder.get(), name, outputPath);
  if (!out.open()) return failed(4, errno);

  std::string plain;
  unsigned long line = 1;  // the input line the next piece belongs to
  for (unsigned long index = 0;; ++index) {
    if (isFillerLine(index)) {
      plain = makeFillerLine(index);
    } else {
      const ReadStatus status = readPiece(in, plain);
      if (status == ReadStatus::kEnd) break;
      if (status == ReadStatus::kError) return failed(3, errno);
      if (const int rc = trimLastLine(in, plain); rc != 0) return failed(3, rc);
      if (checkSevenBit(plain) != 0) {
        result.code = 6;
        result.line = line;
        return result;
      }
      ++result.entries;
      if (!plain.empty() && plain.back() == '\n') ++line;
    }
    if (!writeScrambledLine(out.stream(), plain)) return failed(4, errno);
  }
  if (!out.commit()) return failed(4, errno);
  return result;
}

bool readScrambledKioskList(const std::string& path, std::vector<std::string>& lines) {
  // The list lies in the web account's prodbase/configs: read through the door.
  tree_access::Refusal refusal;
  const tree_access::Fd file = tree_access::openSingleLinkFile(path, O_RDONLY, refusal);
  if (!file.valid()) return false;
  ntshim::DescriptorLines in(file.get());
  lines.clear();
  std::string encoded;
  for (unsigned long index = 0;; ++index) {
    if (const int rc = in.next(encoded); rc != 0) return rc < 0;  // the end, or a read that failed
    if (!encoded.empty() && encoded.back() == '\n') encoded.pop_back();
    const auto plain = descrambleLine(encoded);
    if (!plain) return false;
    if (!isFillerLine(index)) lines.push_back(*plain);
    else if (*plain != makeFillerLine(index)) return false;
  }
}

namespace {

// Why the input could not be read, in words.
std::string inputProblem(const KioskResult& result, const std::string& input) {
  switch (result.savedErrno) {
    case ELOOP:
      return (result.at.empty() ? input : result.at) +
             " is a symbolic link, which this tool does not follow; name the file itself";
    case ENXIO:
      return input + " is not a plain file (a FIFO, device or socket); name a text file";
    case EISDIR: return input + " is a folder; name the text file of the list";
    case EINVAL: return input + " does not name a file";
    default:
      return (result.at.empty() ? input : result.at) + ": " + std::strerror(result.savedErrno);
  }
}

// What the administrator reads: what was written where, or why nothing was.
void explain(std::ostream& err, const KioskResult& result, const std::string& input,
             const std::string& output) {
  const std::string unchanged = "; nothing was written (" + output + " is as it was)";
  switch (result.code) {
    case 0:
      err << "kvtkiosk: wrote " << result.entries << (result.entries == 1 ? " entry" : " entries")
          << " of " << input << " to " << output << ", where the terminals read the kiosk list\n";
      break;
    case 3:
      err << "kvtkiosk: cannot read the kiosk list: " << inputProblem(result, input) << unchanged << "\n";
      break;
    case 4:
      err << "kvtkiosk: cannot write " << (result.at.empty() ? output : result.at) << ": "
          << (result.savedErrno == ELOOP ? "a symbolic link stands in its path"
                                         : std::strerror(result.savedErrno))
          << unchanged << "\n";
      break;
    case 6:
      err << "kvtkiosk: line " << result.line << " of " << input
          << " holds a byte of 0x80 or above; the kiosk list takes 7-bit ASCII text only" << unchanged
          << "\n";
      break;
  }
}

}  // namespace

int runKiosk(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  if (ntshim::asksForHelp(argc, argv)) {
    out << "usage: kvtkiosk FILE\n"
           "Scrambles the plain kiosk list FILE into the installation's kiosk list.\n"
           "Prints the result code (0 done) and says on standard error what it did.\n";
    return out.flush() ? 0 : 1;
  }
  if (!registryReadable()) {
    out << "4\n";
    err << "kvtkiosk: cannot read the registry " << ntshim::registryPath()
        << " for the install location (run as root, or set KVT_REGISTRY)\n";
    return 4;
  }
  // "Location" must fit the tool's 128-byte buffer.
  char location[128] = {};
  unsigned long size = sizeof location;
  const long rc = ntshim::regQueryString(ntshim::kProductKey, "Location", location, &size);
  if (rc != ntshim::kRegOk) {
    const std::size_t read = rc == ntshim::kRegMoreData ? sizeof location - 1 : 0;
    const unsigned long type = registryTypeOf(ntshim::kProductKey, "Location");
    out << "Type=" << type << " Location=" << std::string(location, ::strnlen(location, read)) << "\n";
    err << "kvtkiosk: the registry value \"Location\" (the install folder) under " << ntshim::kProductKey
        << (type == 0   ? " is missing"
            : type != 1 ? " is not a string"
                        : " is longer than 127 characters")
        << "\n";
    return 4;
  }

  if (argc < 2) {
    out << "1\n";
    err << "kvtkiosk: name the plain kiosk list to write: kvtkiosk <file>\n";
    return 1;
  }
  // The install location is the administrator's: its own path is taken as it stands.
  tree_access::setBases({location});
  const std::string output = kioskListPath(location);
  const KioskResult result = writeScrambledKioskList(argv[1], output);
  if (result.code == 3 || result.code == 4) {
    out << result.code << ", " << result.savedErrno << "\n";
  } else if (result.code != 0) {
    out << result.code << "\n";
  }
  explain(err, result, argv[1], output);
  return result.code;
}

}  // namespace kvttools
