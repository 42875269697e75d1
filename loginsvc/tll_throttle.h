// What the service remembers of sign-ons, to share its password checks fairly:
//
// - Failed passwords cost the address AND the account that failed, never the account
//   everywhere (anyone could then lock a user out) nor the other accounts behind the
//   same address (the terminals behind a router): after a few failures of one account
//   from one address within a minute, each further sign-on of that account from that
//   address waits its turn, one at a time, and the wait doubles with every failure up
//   to a bound. A sign-on that succeeds clears the count.
// - An address that has signed on before is told apart from one that has only failed
//   (standing), so the server can serve the first ahead of the second.
//
// The waits hold no worker: the server parks the request and hands it on once `turn`
// says so; the terminal then gets the answer it would have had. Every table is bounded
// (Policy::maxEntries); when one is full, what has been quiet the longest is
// forgotten first.
//
// Used by the server's event thread alone; not safe across threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

namespace tlld {

class SignOnHistory {
 public:
  struct Policy {
    int failuresBeforeDelay = 5;
    long long windowMs = 60000;     // failures older than this are forgotten
    long long firstDelayMs = 500;
    long long maxDelayMs = 15000;
    std::size_t maxEntries = 4096;  // of each table
  };

  // Where an address stands: it signed on before (a success is remembered until the
  // table pushes it out), it has only failed (within the window), or neither.
  enum class Standing { kSignedOn = 0, kNew = 1, kFailing = 2 };

  explicit SignOnHistory(const Policy& policy) : policy_(policy) {}

  // When a sign-on of `account` from `address` may be checked. A time at or before
  // `nowMs` is its turn now, and the next sign-on of a delayed pair waits a delay
  // further on.
  long long turn(std::uint32_t address, const std::string& account, long long nowMs);
  // A sign-on was refused for a wrong user or password.
  void failed(std::uint32_t address, const std::string& account, long long nowMs);
  // A sign-on succeeded: the pair's failures are cleared, the address has signed on.
  void succeeded(std::uint32_t address, const std::string& account, long long nowMs);

  Standing standing(std::uint32_t address, long long nowMs) const;

  std::size_t pairs() const { return pairs_.size(); }
  std::size_t addresses() const { return failing_.size() + signedOn_.size(); }

 private:
  struct Pair {
    std::uint32_t address;
    std::string account;
    bool operator==(const Pair&) const = default;
  };
  struct PairHash {
    std::size_t operator()(const Pair& p) const {
      return std::hash<std::string>()(p.account) * 31 + p.address;
    }
  };
  struct Entry {
    int failures = 0;
    long long lastFailureMs = 0;
    long long nextMs = 0;  // no sign-on before this
  };
  long long delayAfter(int failures) const;
  bool forgotten(const Entry& e, long long nowMs) const;
  void makeRoom(long long nowMs);

  const Policy policy_;
  std::unordered_map<Pair, Entry, PairHash> pairs_;
  // Addresses by the time of their last failure, and of their last success.
  std::unordered_map<std::uint32_t, long long> failing_;
  std::unordered_map<std::uint32_t, long long> signedOn_;
};

}  // namespace tlld
