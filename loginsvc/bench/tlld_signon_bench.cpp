// Sign-ons per second of tlld with 50 concurrent terminals, against the cost of the PAM
// authentication alone measured in the same run with the same concurrency.
//
//   tlld_signon_bench <tlld binary> <fake accounts passdb> [clients] [sign-ons per client]
//
// Runs under the fake accounts (run-signon-bench does that). All traffic goes to
// 127.0.0.1; every loop is bounded by its count.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "ntshim/accounts.h"
#include "tests/tlld/tlld_sandbox.h"

namespace {

using Clock = std::chrono::steady_clock;

// Runs `work` on `clients` threads, each `count` times; returns operations per second
// and counts the failures.
template <class Work>
double measure(int clients, int count, std::atomic<int>& failures, Work work) {
  std::vector<std::thread> threads;
  const auto begin = Clock::now();
  for (int c = 0; c < clients; ++c)
    threads.emplace_back([&, c] {
      for (int i = 0; i < count; ++i)
        if (!work(c)) ++failures;
    });
  for (auto& t : threads) t.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  return clients * count / seconds;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <tlld> <passdb> [clients] [sign-ons per client]\n", argv[0]);
    return 2;
  }
  const int clients = argc > 3 ? std::atoi(argv[3]) : 50;
  const int count = argc > 4 ? std::atoi(argv[4]) : 40;
  tlld::test::TlldSandbox box(argv[1], argv[2]);
  if (!box.start({"-T20"})) {
    std::fprintf(stderr, "tlld did not start\n");
    return 1;
  }
  // Two accounts of KVTUser, so the sign-ons do not all wait on one account's entry.
  const char* users[][2] = {{"bob", "bob-secret-2"}, {"carol", "carol-secret-3"}};

  std::atomic<int> pamFailures{0};
  const double pamRate = measure(clients, count, pamFailures, [&](int c) {
    const auto& u = users[c % 2];
    return ntshim::authenticate("tlld", u[0], u[1]) == ntshim::kAuthOk;
  });

  std::atomic<int> signOnFailures{0};
  const int port = box.port();
  const double signOnRate = measure(clients, count, signOnFailures, [&](int c) {
    const auto& u = users[c % 2];
    tlld::test::Terminal t(port);
    if (!t.connected() || !t.sendAnnounce()) return false;
    if (t.readUntilDoneOrError().size() != 2) return false;
    t.sendAuthentication(u[0], u[1]);
    return t.readUntilDoneOrError().size() == 9;
  });
  box.stop();

  std::printf("clients: %d, operations per client: %d\n", clients, count);
  std::printf("PAM authentication alone: %10.1f per second (%d failed)\n", pamRate,
              pamFailures.load());
  std::printf("tlld sign-ons:            %10.1f per second (%d failed)\n", signOnRate,
              signOnFailures.load());
  std::printf("sign-on rate / PAM rate:  %10.3f\n", signOnRate / pamRate);
  return pamFailures == 0 && signOnFailures == 0 ? 0 : 1;
}
