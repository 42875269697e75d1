// Paths below a trusted folder opened without following a symbolic link.
//
// The migration runs as root over folders that ordinary users own: a user can put a
// link wherever a file or folder of theirs was. Every path below one of the folders
// the run was given (the install location, the old root, the old homes folder) is
// therefore opened one name at a time, each relative to the folder opened before it,
// with O_NOFOLLOW; a link on the way is refused, never followed. The given folders'
// own paths are the administrator's and are opened as they stand.
//
// The file layer takes paths: a file reached this way is handed to it as
// "/proc/self/fd/N/name", N a folder opened here, so the layer works in that very
// folder whatever is renamed or replaced above it meanwhile.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tree_access {

// A descriptor, closed when the object goes.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd();
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

// The folders whose own paths are taken as given; every other folder is reached from
// the longest of them that holds it (from "/" when none does).
void setBases(std::vector<std::string> bases);

// A name read from a folder or given for one is used as one path component only:
// false for an empty name, ".", "..", and a name holding "/" or "\" (the file layer
// takes "\" for a separator, as the old trees' Windows did) or a control character.
bool isSingleName(std::string_view name);

// Why an open was refused: errno values, ELOOP when a link stood where a file or
// folder was expected, EINVAL for a name that is not a single name.
struct Refusal {
  int error = 0;
  std::string at;  // the path up to the name that was refused
};

// Called for each folder made on the way, with its descriptor and path.
using MadeFolder = std::function<void(int fd, const std::string& path)>;

// Opens the folder at path. With caseless, a name that is not there as written is
// matched without regard to case (two names that match are refused, EEXIST). With
// made, missing folders are created (mode 0700; made gives them their owner and list).
Fd openFolder(const std::string& path, Refusal& refusal, bool caseless = false,
              const MadeFolder& made = nullptr);

// Opens the entry name of a folder with the given flags and O_NOFOLLOW.
Fd openEntry(int folder, const std::string& name, int flags, Refusal& refusal);

// Opens the entry name of a folder as a plain file to read, without following a link
// and without opening anything else (a FIFO, device node or socket is only looked at,
// as opening one can block or act): refusal ELOOP for a link, EISDIR for a folder,
// ENXIO for anything else that is no plain file. st receives the file's status.
Fd openPlainFile(int folder, const std::string& name, Refusal& refusal, struct ::stat* st = nullptr);

// The name in folder that matches name without regard to case; "" when none does;
// refusal.error EEXIST when two do (the one written as asked among them too).
std::string caselessName(int folder, const std::string& name, Refusal& refusal);

// The names of a folder, sorted, without "." and "..". False when it cannot be read.
bool listNames(int folder, std::vector<std::string>& names);

// The path that reaches name inside the open folder (the folder itself for "").
std::string procPath(int folder, const std::string& name = "");

// The folder part and the last name of a path ("a/b/c" -> "a/b", "c").
std::pair<std::string, std::string> splitLast(const std::string& path);

}  // namespace tree_access
