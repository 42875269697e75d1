// Brings up the web administration for a test that drives it from outside this
// process (the browser tests): lighttpd over the installed tree KVT_WEB_ROOT on a free
// loopback port, with the fake accounts (run it under with-fake-accounts.sh). Prints
// "PORT <n>" and the server's state folder on standard output, then serves until its
// standard input ends, and stops lighttpd. On exit it prints the error log, so the
// caller can look for sanitizer reports of the programs.
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "tests/web/web_server.h"

int main() {
  kvt_web_test::WebServer server;
  if (!server.started()) {
    std::fprintf(stderr, "the web server did not start:\n%s\n", server.errorLog().c_str());
    return 1;
  }
  std::printf("PORT %d\nSTATE %s\n", server.port(), server.stateDir().c_str());
  std::fflush(stdout);
  char c;
  while (read(0, &c, 1) > 0) {
  }
  std::printf("%s", server.errorLog().c_str());
  return 0;
}
