// Counting instead of logging: a client that sends request after request the service
// refuses (bad data, wrong passwords, too many connections) would otherwise write one
// record per refusal. `RefusalLog` lets the first refusal of each message from an
// address in an interval through and counts the rest; when the interval is over the
// count is logged once (TLL7165) by whoever calls `takeEnded`, with the accounts and
// the client addresses those refusals named, the most frequent first: a guessing attack
// (many accounts, or one account from many addresses) reads apart from a typo.
//
// The service owns one `RefusalLog`; a `RefusalScope` marks the calling thread as
// handling a request of one client address, and while it lives every refusal message
// that thread logs (`isRefusalMessage`) passes through the service's log. Outside a
// scope, or without a log set, everything is logged as it comes.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace tlld {

class RefusalLog {
 public:
  // Refusals from more addresses than `maxAddresses` within one interval are counted
  // together under the address 0.0.0.0.
  explicit RefusalLog(int intervalSeconds, std::size_t maxAddresses = 4096);

  // True when this refusal is to be logged in full: the first of its message from
  // `address` (host order) in the address's current interval. `account`: the account
  // the refused request named, already escaped for the log (nullptr: none).
  bool admit(std::uint32_t address, int message, long long nowMs,
             const char* account = nullptr);

  struct Summary {
    std::uint32_t address;
    int count;  // refusals not logged in the interval
    // Of those refusals, the accounts named and the client addresses, each as
    // "bob (12), alice (3), 2 more (4)": at most kShown names, the most frequent first,
    // then what the others sum up to; "-" when none was named.
    std::string accounts;
    std::string clients;
  };
  // How many accounts and addresses an interval keeps apart (the others are counted
  // together), how many of them a summary names, and the bytes kept of a name.
  static constexpr std::size_t kKept = 8;
  static constexpr std::size_t kShown = 5;
  static constexpr std::size_t kNameBytes = 64;
  // The addresses whose interval had ended by `nowMs` and that have refusals not yet
  // logged; their intervals are forgotten.
  std::vector<Summary> takeEnded(long long nowMs);

  int intervalSeconds() const { return intervalSeconds_; }

 private:
  // Counts of a few names, in the order first seen; the rest summed up.
  struct Tally {
    std::vector<std::pair<std::string, int>> counts;
    int others = 0;
    void add(const std::string& name);
    std::string text() const;
  };
  struct Interval {
    long long startMs = 0;
    int suppressed = 0;
    std::bitset<128> logged;  // message numbers let through in this interval
    Tally accounts, clients;
  };
  const int intervalSeconds_;
  const std::size_t maxAddresses_;
  std::mutex mutex_;
  std::unordered_map<std::uint32_t, Interval> intervals_;
};

// Messages that record the refusal of a client's request.
bool isRefusalMessage(int number);

// Sets the service's refusal log (nullptr: none); the caller keeps it alive.
void tllSetRefusalLog(RefusalLog* log);
RefusalLog* tllRefusalLog();

class RefusalScope {
 public:
  explicit RefusalScope(std::uint32_t address);
  ~RefusalScope();
  RefusalScope(const RefusalScope&) = delete;
  RefusalScope& operator=(const RefusalScope&) = delete;

 private:
  bool hadAddress_;
  std::uint32_t previous_;
};

// False when message `number`, logged now on this thread, is to be counted instead.
// `account`: the account it names (nullptr: none).
bool tllRefusalAdmitted(int number, const char* account = nullptr);
// True when the first insert of refusal message `number` is the account refused.
bool refusalNamesAccount(int number);

// Milliseconds of the monotonic clock.
long long tllMonotonicMs();

}  // namespace tlld
