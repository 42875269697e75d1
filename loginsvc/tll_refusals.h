// Counting instead of logging: a client that sends request after request the service
// refuses (bad data, wrong passwords, too many connections) would otherwise write one
// record per refusal. `RefusalLog` lets the first refusal of each message from an
// address in an interval through and counts the rest; when the interval is over the
// count is logged once (TLL7165) by whoever calls `takeEnded`.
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
#include <unordered_map>
#include <vector>

namespace tlld {

class RefusalLog {
 public:
  // Refusals from more addresses than `maxAddresses` within one interval are counted
  // together under the address 0.0.0.0.
  explicit RefusalLog(int intervalSeconds, std::size_t maxAddresses = 4096);

  // True when this refusal is to be logged in full: the first of its message from
  // `address` (host order) in the address's current interval.
  bool admit(std::uint32_t address, int message, long long nowMs);

  struct Summary {
    std::uint32_t address;
    int count;  // refusals not logged in the interval
  };
  // The addresses whose interval had ended by `nowMs` and that have refusals not yet
  // logged; their intervals are forgotten.
  std::vector<Summary> takeEnded(long long nowMs);

  int intervalSeconds() const { return intervalSeconds_; }

 private:
  struct Interval {
    long long startMs = 0;
    int suppressed = 0;
    std::bitset<128> logged;  // message numbers let through in this interval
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
bool tllRefusalAdmitted(int number);

// Milliseconds of the monotonic clock.
long long tllMonotonicMs();

}  // namespace tlld
