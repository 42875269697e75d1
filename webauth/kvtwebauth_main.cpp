// kvtwebauth: the web administration's sign-on service (webauth_server.h).
//
//   kvtwebauth -s SOCKET [-k SECONDS] [-d MILLISECONDS] [-b MILLISECONDS] [-w WORKERS] [-p SERVICE]
//
//   -s  the unix socket the web server connects to; its folder must let in no account
//       but the web server's
//   -k  how long a checked password is kept (default 50; 0 keeps none)
//   -d  the least wait before a refused sign-on is answered (default 2000)
//   -b  the first wait of an account that failed 5 times within a minute from one
//       address, doubled with each further failure up to 15 s (default 500)
//   -w  password checks at once (default 4)
//   -p  the PAM service (default "kvtweb")
// Runs in the foreground until SIGTERM or SIGINT; its records go to standard error.
#include <errno.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "webauth/webauth_server.h"

namespace {

bool number(const char* text, long long least, long long most, long long& out) {
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value < least || value > most) return false;
  out = value;
  return true;
}

int usage() {
  std::fprintf(stderr,
               "usage: kvtwebauth -s SOCKET [-k SECONDS] [-d MILLISECONDS] [-b MILLISECONDS] [-w WORKERS] [-p SERVICE]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  webauth::Settings settings;
  settings.keepMs = webauth::kDefaultKeepSeconds * 1000LL;
  long long value = 0;
  for (int option; (option = getopt(argc, argv, "s:k:d:b:w:p:")) != -1;) {
    switch (option) {
      case 's':
        settings.socketPath = optarg;
        break;
      case 'k':
        if (!number(optarg, 0, 3600, value)) return usage();
        settings.keepMs = value * 1000;
        break;
      case 'd':
        if (!number(optarg, 0, 60000, value)) return usage();
        settings.leastFailureDelayMs = value;
        break;
      case 'b':
        if (!number(optarg, 1, 60000, value)) return usage();
        settings.throttle.firstDelayMs = value;
        settings.throttle.maxDelayMs = std::max(settings.throttle.maxDelayMs, value);
        break;
      case 'w':
        if (!number(optarg, 1, 64, value)) return usage();
        settings.workers = static_cast<int>(value);
        break;
      case 'p':
        settings.pamService = optarg;
        break;
      default:
        return usage();
    }
  }
  if (optind != argc || settings.socketPath.empty() || settings.socketPath[0] != '/') return usage();
  // Blocked in every thread: the service's event loop takes them from a signalfd.
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGTERM);
  sigaddset(&stops, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);
  signal(SIGPIPE, SIG_IGN);
  return webauth::serve(settings);
}
