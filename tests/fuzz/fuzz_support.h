// Small helpers shared by the fuzz targets: splitting one input into the several
// texts a parser takes, and a private scratch folder for parsers that only read files.
//
// The scratch folder is made on first use under $TMPDIR (or /tmp), belongs to the
// process and is removed when it ends; a target writes its input there and hands the
// parser the path. Nothing here is thread-safe: libFuzzer calls a target from one
// thread.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kvt_fuzz {

// The input as text, split at each line feed into at most `parts` pieces (the last
// piece keeps any further line feeds); missing pieces are empty.
inline std::vector<std::string> splitInput(const std::uint8_t* data, std::size_t size,
                                           std::size_t parts) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> out;
  while (out.size() + 1 < parts) {
    std::size_t lf = text.find('\n');
    if (lf == std::string_view::npos) break;
    out.emplace_back(text.substr(0, lf));
    text.remove_prefix(lf + 1);
  }
  out.emplace_back(text);
  out.resize(parts);
  return out;
}

class ScratchDir {
 public:
  ScratchDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                          "/kvt_fuzz.XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

inline const std::string& scratchDir() {
  static ScratchDir dir;
  return dir.path();
}

// Writes bytes to `name` in the scratch folder (replacing it) and gives its path. Plain
// descriptor calls: a stream's set-up per input would cost more than the write.
inline std::string writeScratchFile(const std::string& name, std::string_view bytes) {
  std::string path = scratchDir() + "/" + name;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return path;
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return path;
}

}  // namespace kvt_fuzz
