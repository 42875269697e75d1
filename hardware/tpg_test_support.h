// Shared set-up of the hardware-preference model's tests: a private install tree in a
// temporary folder that is the working directory while the test runs (the model's
// paths are relative to it), with a catalogue in tessel/prodbase/configs/, byte-exact
// file reads and writes inside it, and the file layer's retries shortened.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <sys/stat.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "foundation/kvt_file_impl.h"
#include "foundation/kvt_string.h"
#include "tests/support/kvt_temp_dir.h"

namespace tpgtest {

inline constexpr const char* kConfigs = "tessel/prodbase/configs/";

// A small catalogue: three preferences of the three kinds of value, and a table of a
// STRING, a BOOL and a numeric column.
inline constexpr const char* kSmallCatalogue =
    "NAME unit-initial-locale\nEFFECT LOGON\nTYPE KEYWORD\n"
    "NAME tcpip-dns-default-domain\nEFFECT RESTART\nTYPE STRING\n"
    "NAME boot-prom-update-file\nEFFECT RESTART\nTYPE STRING\n"
    "NAME print-access-control-enabled\nEFFECT IMMEDIATE\nTYPE BOOL\n"
    "NAME print-lpr-servers\nEFFECT IMMEDIATE\nTYPE TABLE\nBEGIN\n"
    "NAME server\nEFFECT IMMEDIATE\nTYPE STRING\n"
    "NAME banner-page\nEFFECT IMMEDIATE\nTYPE BOOL\n"
    "NAME copies\nEFFECT IMMEDIATE\nTYPE INTEGER\nEND\n";

inline std::string sourceDir() {
  const char* dir = getenv("KVT_SOURCE_DIR");
  return dir != nullptr && *dir != '\0' ? dir : KVT_TEST_SOURCE_DIR;
}

inline std::string readSource(const std::string& relative) {
  std::ifstream in(sourceDir() + "/" + relative, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + relative);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class InstallTree {
 public:
  explicit InstallTree(const std::string& catalogue = kSmallCatalogue) {
    if (getcwd(saved_, sizeof saved_) == nullptr) throw std::runtime_error("getcwd");
    if (chdir(dir_.path().c_str()) != 0) throw std::runtime_error("chdir");
    savedPolicy_ = KvtFileImpl::retryPolicy();
    KvtFileImpl::retryPolicy() = {2, 5};
    setenv("KVT_REGISTRY", (dir_ / "registry.txt").c_str(), 1);
    if (!catalogue.empty()) write(std::string(kConfigs) + "configd.doc", catalogue);
    // The settings folder as the install makes it (root's, 0755): the settings lock is
    // taken in it, and only in a folder no other account can write.
    std::filesystem::create_directories(dir_ / "tessel/userbase");
    if (::chmod((dir_ / "tessel/userbase").c_str(), 0755) != 0) throw std::runtime_error("chmod");
  }
  ~InstallTree() {
    KvtFileImpl::retryPolicy() = savedPolicy_;
    if (chdir(saved_) != 0) {
      // Nothing more to do: the folder is removed all the same.
    }
  }
  InstallTree(const InstallTree&) = delete;
  InstallTree& operator=(const InstallTree&) = delete;

  void write(const std::string& relative, const std::string& bytes) const {
    dir_.write(relative, bytes);
  }
  std::string read(const std::string& relative) const {
    std::ifstream in(dir_ / relative, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  bool exists(const std::string& relative) const {
    return access((dir_ / relative).c_str(), F_OK) == 0;
  }
  const kvt::test::TempDir& dir() const { return dir_; }

 private:
  kvt::test::TempDir dir_{"kvt_hardware."};
  char saved_[PATH_MAX] = {};
  KvtFileImpl::RetryPolicy savedPolicy_;
};

// The bytes of a text, NULs included, for comparisons and messages.
inline std::string show(const KVTString& s) {
  return std::string(static_cast<const char*>(s), s.length());
}

}  // namespace tpgtest
