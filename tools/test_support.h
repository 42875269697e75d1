// Helpers shared by the tools' unit tests: a temporary folder per test that is removed
// afterwards (the shared kvt::test::TempDir), a registry file inside it (KVT_REGISTRY),
// and small file helpers.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/kvt_temp_dir.h"

namespace kvttools::testing {

using TempFolder = kvt::test::TempDir;

inline void writeFile(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary);
  out << text;
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline std::vector<std::string> folderNames(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A test whose registry is a file in its own temporary folder.
class ToolsTest : public ::testing::Test {
 protected:
  ToolsTest() { ::setenv("KVT_REGISTRY", (temp_ / "registry.ini").c_str(), 1); }
  ~ToolsTest() override { ::unsetenv("KVT_REGISTRY"); }
  TempFolder temp_;
};

}  // namespace kvttools::testing
