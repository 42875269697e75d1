// The fixture of the end-to-end page tests over the installed tree: lighttpd on a free
// loopback port (server_), skipped without the "web_install" fixture. A test family
// names the files it writes in removeScopeFiles, which runs before and after each test
// so every test starts without them and leaves none behind; after each test no program
// may have reported a sanitizer finding in the server's log.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/web/web_server.h"

namespace kvt_web_test {

class WebPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("KVT_WEB_ROOT") == nullptr) GTEST_SKIP() << "needs the web_install fixture";
    ASSERT_TRUE(server_.started()) << server_.errorLog();
    removeScopeFiles();
  }
  void TearDown() override {
    if (!server_.started()) return;
    removeScopeFiles();
    std::string log = server_.errorLog();
    EXPECT_EQ(log.find("Sanitizer"), std::string::npos) << log;
    EXPECT_EQ(log.find("runtime error"), std::string::npos) << log;
  }
  virtual void removeScopeFiles() = 0;

  std::string userbase() const { return server_.tessel() + "/userbase"; }

  WebServer server_;
};

}  // namespace kvt_web_test
