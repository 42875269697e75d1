// Shared fixture of the vor_kvt tests: a temporary folder (kvt::test::TempDir), a
// registry file in it whose "EventLogDir" points into it, and helpers to read what a
// log wrote.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "ntshim/registry/registry.h"
#include "platform/vor_kvt.h"
#include "tests/support/kvt_temp_dir.h"

namespace vor_test {

class VorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("KVT_REGISTRY", (dir_ + "/registry.ini").c_str(), 1);
    ASSERT_EQ(ntshim::regSetString(ntshim::kProductKey, "EventLogDir", dir_ + "/events"),
              ntshim::kRegOk);
    ASSERT_EQ(vorSystemInitialize(), 0);
  }
  void TearDown() override { unsetenv("KVT_REGISTRY"); }

  static std::string readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }

  // A stream that collects what a log writes to it.
  struct Capture {
    FILE* f = std::tmpfile();
    ~Capture() { std::fclose(f); }
    std::string text() {
      std::fflush(f);
      std::string out;
      std::rewind(f);
      char buf[4096];
      while (std::size_t n = std::fread(buf, 1, sizeof buf, f)) out.append(buf, n);
      std::fseek(f, 0, SEEK_END);
      return out;
    }
  };

  kvt::test::TempDir temp_{"vortest"};
  std::string dir_ = temp_.path();
};

}  // namespace vor_test
