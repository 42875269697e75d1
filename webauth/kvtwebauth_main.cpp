// kvtwebauth: the web administration's sign-on service (webauth_server.h).
//
//   kvtwebauth -s SOCKET [-k SECONDS] [-d MILLISECONDS] [-b MILLISECONDS] [-w WORKERS] [-p SERVICE] [-e PAGE]
//
//   -s  the unix socket the web server connects to; its folder must let in no account
//       but the web server's
//   -k  how long a checked password is kept (default 50; 0 keeps none)
//   -d  the least wait before a refused sign-on is answered (default 2000)
//   -b  the first wait of an account that failed 5 times within a minute from one
//       address, doubled with each further failure up to 15 s (default 500)
//   -w  password checks at once (default 4)
//   -p  the PAM service (default "kvtweb")
//   -e  the page sent with a refusal (default: the install's 401 page,
//       ../tesquill/errors/status-401.html beside this program's folder)
// Runs in the foreground until SIGTERM or SIGINT; its records go to standard error.
#include <errno.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "webauth/webauth_server.h"
#include "ntshim/bypath/system_files.h"
#include "ntshim/bypath/given_paths.h"
#include "ntshim/reading/descriptor_read.h"

namespace {

constexpr rlim_t kWantedDescriptors = 8192;

bool number(const char* text, long long least, long long most, long long& out) {
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value < least || value > most) return false;
  out = value;
  return true;
}

// The install's 401 page: the program is tessel/davirizu/bin/kvtwebauth, the page
// tessel/davirizu/tesquill/errors/status-401.html (both in folders of root's).
std::string installedRefusalPage() {
  char self[4096];
  const ssize_t n = bypath::readOwnProgramPath(self, sizeof self - 1);
  if (n <= 0) return std::string();
  std::string path(self, static_cast<std::size_t>(n));
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return std::string();
  return path.substr(0, slash) + "/../tesquill/errors/status-401.html";
}

// Reads a page of at most 64 KiB whole; false if it cannot.
bool readPage(const std::string& path, std::string& out) {
  if (path.empty()) return false;
  const int fd = bypath::openGivenFile(path.c_str());
  if (fd < 0) return false;
  std::string page;
  const int err = ntshim::readToEnd(fd, page, 65536);
  ::close(fd);
  if (err != 0) return false;
  out = std::move(page);
  return true;
}

int usage() {
  std::fprintf(stderr,
               "usage: kvtwebauth -s SOCKET [-k SECONDS] [-d MILLISECONDS] [-b MILLISECONDS] [-w WORKERS] [-p SERVICE] [-e PAGE]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  webauth::Settings settings;
  settings.keepMs = webauth::kDefaultKeepSeconds * 1000LL;
  long long value = 0;
  std::string page;
  for (int option; (option = getopt(argc, argv, "s:k:d:b:w:p:e:")) != -1;) {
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
      case 'e':
        page = optarg;
        break;
      default:
        return usage();
    }
  }
  if (optind != argc || settings.socketPath.empty() || settings.socketPath[0] != '/') return usage();
  if (page.empty()) page = installedRefusalPage();
  if (!readPage(page, settings.refusalPage))
    std::fprintf(stderr, "kvtwebauth: the refusal page %s could not be read; refusals go without a page\n",
                 page.c_str());
  // Room for the connections it may hold (webauth::Settings::maxConnections): the unit
  // sets the limit; started by hand, the soft limit is raised as far as the hard one
  // lets it.
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < kWantedDescriptors) {
    limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? kWantedDescriptors
                                                     : std::min<rlim_t>(limit.rlim_max, kWantedDescriptors);
    // Refused, the limit is kept as it was: the service holds fewer connections (it says how many).
    (void)setrlimit(RLIMIT_NOFILE, &limit);
  }
  // Blocked in every thread: the service's event loop takes them from a signalfd.
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGTERM);
  sigaddset(&stops, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);
  signal(SIGPIPE, SIG_IGN);
  return webauth::serve(settings);
}
