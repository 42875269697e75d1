// Sign-ons per second of tlld at several numbers of concurrent terminals, with the
// latency of one sign-on (connect, announce, authenticate, every reply read), against
// the PAM authentication alone measured in the same run with the same concurrency.
//
//   tlld_signon_bench <tlld binary> <fake accounts passdb> [sign-ons per level]
//                     [clients...]
//
// Without a list of client counts it measures 1, 10 and 50, each with the same number
// of sign-ons in all (5000 by default): every sign-on leaves a connection in TIME-WAIT
// on the loopback interface for a minute, so the total stays well below the ports
// other programs on the machine need. Runs under the fake accounts
// (run-signon-bench does that). All traffic goes to 127.0.0.1; every loop is bounded by
// its count.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "ntshim/accounts.h"
#include "tests/tlld/tlld_sandbox.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Figures {
  double perSecond = 0;
  double p50Ms = 0, p99Ms = 0, maxMs = 0;
  int failures = 0;
};

// Runs `work` on `clients` threads, each `count` times, timing every call.
template <class Work>
Figures measure(int clients, int count, Work work) {
  std::vector<std::vector<double>> latencies(static_cast<std::size_t>(clients));
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  const auto begin = Clock::now();
  for (int c = 0; c < clients; ++c)
    threads.emplace_back([&, c] {
      auto& mine = latencies[static_cast<std::size_t>(c)];
      mine.reserve(static_cast<std::size_t>(count));
      for (int i = 0; i < count; ++i) {
        const auto start = Clock::now();
        if (!work(c)) ++failures;
        mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      }
    });
  for (auto& t : threads) t.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  std::vector<double> all;
  for (const auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
  std::sort(all.begin(), all.end());
  Figures f;
  f.perSecond = clients * count / seconds;
  auto at = [&](double q) { return all[std::min(all.size() - 1, static_cast<std::size_t>(q * all.size()))]; };
  f.p50Ms = at(0.50);
  f.p99Ms = at(0.99);
  f.maxMs = all.back();
  f.failures = failures;
  return f;
}

// CPU seconds (user and system) the process has used so far; 0 when unknown.
double cpuSeconds(pid_t pid) {
  std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (f == nullptr) return 0;
  char text[1024] = "";
  const std::size_t n = std::fread(text, 1, sizeof text - 1, f);
  std::fclose(f);
  text[n] = '\0';
  // Fields after the command name (which may hold blanks) start after the last ')'.
  const char* p = std::strrchr(text, ')');
  unsigned long long utime = 0, stime = 0;
  if (p == nullptr || std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu",
                                  &utime, &stime) != 2)
    return 0;
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

void print(const char* what, const Figures& f) {
  std::printf("  %-9s %10.1f /s   p50 %7.2f ms   p99 %7.2f ms   max %8.2f ms   %d failed\n", what,
              f.perSecond, f.p50Ms, f.p99Ms, f.maxMs, f.failures);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <tlld> <passdb> [sign-ons per level] [clients...]\n",
                 argv[0]);
    return 2;
  }
  const int total = argc > 3 ? std::atoi(argv[3]) : 5000;
  std::vector<int> clientCounts;
  for (int i = 4; i < argc; ++i) clientCounts.push_back(std::atoi(argv[i]));
  if (clientCounts.empty()) clientCounts = {1, 10, 50};

  tlld::test::TlldSandbox box(argv[1], argv[2]);
  if (!box.start({"-T20"})) {
    std::fprintf(stderr, "tlld did not start\n");
    return 1;
  }
  // Two accounts of KVTUser, so the sign-ons do not all wait on one account's entry.
  const char* users[][2] = {{"bob", "bob-secret-2"}, {"carol", "carol-secret-3"}};
  const int port = box.port();
  // Every client signs on from a loopback address of its own, as terminals do from
  // theirs, so the bound on connections per address stays out of the measurement.
  std::vector<std::string> addresses;
  for (int c = 0; c < 250; ++c) addresses.push_back("127.0.1." + std::to_string(c + 1));
  auto signOn = [&](int c) {
    const auto& u = users[c % 2];
    tlld::test::Terminal t(port, addresses[static_cast<std::size_t>(c) % addresses.size()].c_str());
    if (!t.connected() || !t.sendAnnounce()) return false;
    if (t.readUntilDoneOrError().size() != 2) return false;
    t.sendAuthentication(u[0], u[1]);
    return t.readUntilDoneOrError().size() == 9;
  };
  auto pamAlone = [&](int c) {
    const auto& u = users[c % 2];
    return ntshim::authenticate("tlld", u[0], u[1]) == ntshim::kAuthOk;
  };
  // One untimed round first, so the folders and NFS entries exist and every later
  // sign-on does the same work.
  for (int c = 0; c < 2; ++c) signOn(c);

  bool ok = true;
  std::printf("sign-ons per level: %d\n", total);
  for (const int clients : clientCounts) {
    const int count = std::max(1, total / clients);
    const Figures pam = measure(clients, count, pamAlone);
    const double cpuBefore = cpuSeconds(box.pid());
    const Figures tlld = measure(clients, count, signOn);
    const double cpuPerSignOn = (cpuSeconds(box.pid()) - cpuBefore) / (clients * count);
    std::printf("%d client%s:\n", clients, clients == 1 ? "" : "s");
    print("PAM alone", pam);
    print("tlld", tlld);
    std::printf("  tlld / PAM alone: %.3f   tlld CPU per sign-on: %.0f us\n",
                tlld.perSecond / pam.perSecond, cpuPerSignOn * 1e6);
    ok = ok && pam.failures == 0 && tlld.failures == 0;
  }
  box.stop();
  return ok ? 0 : 1;
}
