// Failed passwords cost the address that makes them, never the account: after a few
// failures from one address within a minute, each further sign-on from that address
// waits its turn, one at a time, and the wait doubles with every failure up to a
// bound. Sign-ons of the same account from other addresses are not touched, so a
// guesser cannot lock a user out.
//
// The wait holds no worker: the server parks the request and hands it to the workers
// once `turn` says so, and the terminal then gets the answer it would have had. The
// table is bounded (Policy::maxAddresses); when it is full, the addresses that have
// been quiet the longest are forgotten first.
//
// Used by the server's event thread alone; not safe across threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>

namespace tlld {

class AddressThrottle {
 public:
  struct Policy {
    int failuresBeforeDelay = 5;
    long long windowMs = 60000;     // failures older than this are forgotten
    long long firstDelayMs = 500;
    long long maxDelayMs = 15000;
    std::size_t maxAddresses = 4096;
  };

  explicit AddressThrottle(const Policy& policy) : policy_(policy) {}

  // When a sign-on from `address` may be checked. A time at or before `nowMs` is its
  // turn now, and the next sign-on from a delayed address waits a delay further on.
  long long turn(std::uint32_t address, long long nowMs);
  // A sign-on from `address` was refused for a wrong user or password.
  void failed(std::uint32_t address, long long nowMs);

  std::size_t addresses() const { return entries_.size(); }

 private:
  struct Entry {
    int failures = 0;
    long long lastFailureMs = 0;
    long long nextMs = 0;  // no sign-on before this
  };
  long long delayAfter(int failures) const;
  bool forgotten(const Entry& e, long long nowMs) const;
  void makeRoom(long long nowMs);

  const Policy policy_;
  std::unordered_map<std::uint32_t, Entry> entries_;
};

}  // namespace tlld
