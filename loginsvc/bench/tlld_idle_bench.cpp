// How long a terminal from a new address takes to sign on while others hold tlld's
// connections idle: 2,000 connections from 500 addresses (4 each) that send nothing and
// connect again at once whenever tlld closes them, more than tlld's table holds. Once
// they fill it, terminals sign on one after the other, each from an address not seen
// before (connect, announce, authenticate, every reply read), and each step is timed:
// the connect (the handshake, which the kernel completes before tlld accepts), the
// announce's answer (tlld accepted it, found it a place and read its request) and the
// sign-on's answer (a worker checked the password). It reports the median, the 99th
// percentile and the slowest of each, how many took 2 s or longer, and how many the
// load opened and tlld refused.
//
//   tlld_idle_bench <tlld binary> <fake accounts passdb> [sign-ons] [idle connections]
//                   [addresses]
//
// Runs under the fake accounts (run-idle-bench does that). All traffic goes to
// 127.0.0.0/8; every loop is bounded by its count or its time.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>


#include "tests/tlld/tlld_load.h"
#include "tests/tlld/tlld_bench_start.h"
#include "tests/tlld/tlld_sandbox.h"

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Steps {
  std::vector<double> connect, announce, signOn, total;
  int failed = 0;
};

void report(const char* what, std::vector<double> ms) {
  if (ms.empty()) {
    std::printf("  %-22s none\n", what);
    return;
  }
  std::sort(ms.begin(), ms.end());
  auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * ms.size()))]; };
  const auto slow = std::count_if(ms.begin(), ms.end(), [](double v) { return v >= 2000; });
  std::printf("  %-22s p50 %8.2f ms   p99 %8.2f ms   max %8.2f ms   %ld of %zu took 2 s or more\n",
              what, at(0.5), at(0.99), ms.back(), static_cast<long>(slow), ms.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <tlld> <passdb> [sign-ons] [idle connections] [addresses]\n", argv[0]);
    return 2;
  }
  const int signOns = argc > 3 ? std::max(1, std::atoi(argv[3])) : 50;
  const int idle = argc > 4 ? std::max(1, std::atoi(argv[4])) : 2000;
  const int addresses = argc > 5 ? std::max(1, std::atoi(argv[5])) : 500;
  tlld::bench::raiseDescriptorLimit();
  tlld::test::TlldSandbox box(argv[1], argv[2]);
  if (!tlld::bench::startQuietly(box)) return 1;
  const int port = box.port();
  // Once, so the account's folders exist and every timed sign-on does the same work.
  {
    tlld::test::Terminal t(port, "127.0.9.250");
    t.sendAuthentication("bob", "bob-secret-2");
    t.readUntilDoneOrError();
  }
  Steps steps;
  long connects = 0, refused = 0;
  {
    tlld::test::LoadDriver load(port);
    load.add(tlld::test::LoadDriver::Kind::kIdle, tlld::test::loopbackAddresses(3, addresses),
             std::max(1, idle / addresses));
    load.start(std::chrono::seconds(600));
    // The table fills within the first seconds; the crowd goes on knocking.
    for (int i = 0; i < 100 && load.connects() < idle; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::this_thread::sleep_for(std::chrono::seconds(3));
    for (int i = 0; i < signOns; ++i) {
      if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(200));
      const std::string from = "127.10." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
      const auto start = Clock::now();
      tlld::test::Terminal t(port, from.c_str());
      const double connected = msSince(start);
      if (!t.connected() || !t.sendAnnounce() || t.readUntilDoneOrError(20000).size() != 2) {
        ++steps.failed;
        continue;
      }
      const double announced = msSince(start);
      t.sendAuthentication("bob", "bob-secret-2");
      if (t.readUntilDoneOrError(20000).size() != 9) {
        ++steps.failed;
        continue;
      }
      const double total = msSince(start);
      steps.connect.push_back(connected);
      steps.announce.push_back(announced - connected);
      steps.signOn.push_back(total - announced);
      steps.total.push_back(total);
    }
    connects = load.connects();
    refused = load.refused();
  }
  std::printf("%d sign-ons of bob, each from a new address, while %d connections from %d addresses "
              "stay idle (each opened again at once when closed):\n",
              signOns, idle, addresses);
  report("connect", steps.connect);
  report("announce answered", steps.announce);
  report("sign-on answered", steps.signOn);
  report("whole sign-on", steps.total);
  std::printf("  not served: %d; the load opened %ld connections, %ld refused with ERROR 1\n", steps.failed,
              connects, refused);
  box.stop();
  return steps.failed == 0 ? 0 : 1;
}
