// Counting instead of logging: a client that sends request after request the service
// refuses (bad data, wrong passwords, connections beyond a bound, resets before the
// answer) would otherwise write one record per refusal, and a crowd of them would push
// everything else out of the event log. `RefusalLog` lets the first refusal of each
// kind (message) from an address in a period through, at most `maxInFull` in all, and
// counts the rest; when the period is over, one summary (TLL7165) says what was
// counted: how many of each kind, the accounts those refusals named and the client
// addresses that caused them, each with its count, the most first. A guessing attack
// (many accounts, or one account from many addresses) reads apart from a typo.
//
// The service owns one `RefusalLog`; a `RefusalScope` marks the calling thread as
// handling a request of one client address, and while it lives every refusal message
// that thread logs (`isRefusalMessage`) passes through the service's log. Outside a
// scope, or without a log set, everything is logged as it comes.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace tlld {

class RefusalLog {
 public:
  // Refusals from more addresses than `maxAddresses` within one period are counted
  // together under the address 0.0.0.0 (none of them logged in full); past `maxInFull`
  // records in full in a period, every refusal is counted.
  explicit RefusalLog(int intervalSeconds, std::size_t maxAddresses = 4096,
                      int maxInFull = 200);

  // True when this refusal is to be logged in full: the first of its message from
  // `address` (host order) in the current period. `account`: the account the refused
  // request named, already escaped for the log (nullptr: none).
  bool admit(std::uint32_t address, int message, long long nowMs,
             const char* account = nullptr);

  struct Summary {
    int count = 0;        // refusals not logged one by one in the period
    std::string top;      // the address that caused the most of them, or "other addresses"
    // Each as "bob (12), alice (3), 2 more (4)": at most kShown, the most frequent
    // first, then what the others sum up to; "-" when none.
    std::string kinds;    // message ids: "TLL7138 (12), TLL7007 (3)"
    std::string accounts;
    std::string clients;
  };
  // How many accounts a period keeps apart (the others are counted together), how many
  // names a summary shows, and the bytes kept of a name.
  static constexpr std::size_t kKept = 32;
  static constexpr std::size_t kShown = 5;
  static constexpr std::size_t kNameBytes = 64;
  // The summary of the period, once it has ended by `nowMs` with refusals not yet
  // logged; the period is then forgotten and the next starts with the next refusal.
  std::optional<Summary> takeEnded(long long nowMs);

  int intervalSeconds() const { return intervalSeconds_; }

 private:
  struct Source {
    int suppressed = 0;
    std::bitset<128> logged;  // message numbers let through in this period
  };
  const int intervalSeconds_;
  const std::size_t maxAddresses_;
  const int maxInFull_;
  std::mutex mutex_;
  bool open_ = false;  // a period has started
  long long startMs_ = 0;
  int inFull_ = 0;
  int suppressed_ = 0;
  std::unordered_map<std::uint32_t, Source> sources_;
  Source others_;  // the addresses beyond maxAddresses_, summed: "other addresses"
  std::array<int, 128> kinds_{};
  std::vector<std::pair<std::string, int>> accounts_;  // first seen first, kKept at most
  int otherAccounts_ = 0;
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
