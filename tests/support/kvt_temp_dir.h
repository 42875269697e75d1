// kvt::test::TempDir is a test's private temporary folder: the constructor makes a
// new, uniquely named folder under $TMPDIR (or /tmp when it is unset or empty) and
// the destructor removes it with everything in it, ignoring errors. The TempDir owns
// the folder and all it holds; tests running in parallel therefore never share a
// path. Special set-ups (a registry file, an event-log folder, an install tree) are
// built on top of it in their own support headers.
//
// A TempDir that cannot make its folder throws std::runtime_error, which GoogleTest
// reports as a failure of the test that needed it.
#ifndef KVT_TESTS_SUPPORT_KVT_TEMP_DIR_H_
#define KVT_TESTS_SUPPORT_KVT_TEMP_DIR_H_

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace kvt::test {

class TempDir {
 public:
  // `prefix` starts the folder's name, so a left-over folder tells which test made it.
  explicit TempDir(std::string_view prefix = "kvt_test.") {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = (base != nullptr && *base != '\0') ? base : "/tmp";
    pattern += '/';
    pattern += prefix;
    pattern += "XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
      throw std::runtime_error("cannot make a temporary folder from " + pattern);
    path_ = pattern;
  }
  ~TempDir() { remove(); }
  // Removes the folder now, for a process that ends with _exit (the fresh process of a
  // death test), which runs no destructor.
  void remove() const {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }

  // The path of `name` (which may hold "/") inside the folder; nothing is created.
  std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }
  std::string operator/(std::string_view name) const { return file(name); }

  // Writes `bytes` as the whole file `name`, making its parent folders; its path.
  std::string write(std::string_view name, std::string_view bytes) const {
    const std::string target = file(name);
    std::filesystem::create_directories(std::filesystem::path(target).parent_path());
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + target);
    return target;
  }

 private:
  std::string path_;
};

}  // namespace kvt::test

#endif  // KVT_TESTS_SUPPORT_KVT_TEMP_DIR_H_
