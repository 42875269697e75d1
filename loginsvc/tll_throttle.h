// What the service remembers of sign-ons, to share its password checks fairly. Standing
// is earned by behaviour and lost by it:
//
// - Failed passwords cost the address AND the account that failed, never the account
//   everywhere (anyone could then lock a user out) nor the other accounts behind the
//   same address (the terminals behind a router): after a few failures of one account
//   from one address within a minute, each further sign-on of that account from that
//   address waits its turn, one at a time, and the wait doubles with every failure up
//   to a bound. A success proves the password of the sign-on that made it, not the
//   failures before it (behind a router they may be someone else's guesses): it lifts
//   neither their count nor their wait, which end only a window after the last failure.
// - Standing: an address (and an address with an account) whose last outcome was a
//   success has signed on; one whose last outcome was a failure is failing, whatever
//   it did before, until a window has passed. A sign-on is placed by its pair; a pair
//   with no outcome yet is failing when its address is, or when other addresses of
//   its /24 network fail (a crowd of addresses is one source), else new: one
//   account's success vouches for no other account at the address.
//
// The waits hold no worker: the server parks the request and hands it on once `turn`
// says so; the terminal then gets the answer it would have had. Every table is bounded
// (Policy::maxEntries). What strangers can put there (failures with no wait running)
// gives way first, the quietest first; a running wait is never dropped to make room
// for anything, and what a success put there only for another success: a flood of
// failures can neither wipe a back-off nor the standing that terminals earned.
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
    // Failing addresses of one /24 network (within the window) from which an address
    // of that network not seen yet counts as failing.
    int failingNeighbours = 2;
  };

  // Where a sign-on stands: its pair or address signed on last time, it has failed
  // last time (within the window), or neither.
  enum class Standing { kSignedOn = 0, kNew = 1, kFailing = 2 };

  explicit SignOnHistory(const Policy& policy) : policy_(policy) {}

  // When a sign-on of `account` from `address` may be checked. A time at or before
  // `nowMs` is its turn now, and the next sign-on of a delayed pair waits a delay
  // further on.
  long long turn(std::uint32_t address, const std::string& account, long long nowMs);
  // A sign-on was refused for a wrong user or password: the pair and the address lose
  // their standing and the pair's failures are counted.
  void failed(std::uint32_t address, const std::string& account, long long nowMs);
  // A sign-on succeeded: the pair and the address have signed on. The pair's counted
  // failures and its wait stay (see above).
  void succeeded(std::uint32_t address, const std::string& account, long long nowMs);

  // Where a sign-on of `account` from `address` stands: by its pair when the pair has
  // an outcome, else failing when its address or its network is, else new.
  Standing standing(std::uint32_t address, const std::string& account, long long nowMs) const;
  // Where the address stands, whatever the account.
  Standing standing(std::uint32_t address, long long nowMs) const;

  std::size_t pairs() const { return pairs_.size(); }
  std::size_t addresses() const { return addresses_.size(); }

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
  // The outcomes of a pair or an address.
  struct Entry {
    int failures = 0;          // within the window, since it was last forgotten
    long long lastFailureMs = -1;
    long long lastSuccessMs = -1;
    long long nextMs = 0;      // no sign-on before this
  };
  long long delayAfter(int failures) const;
  bool forgotten(const Entry& e, long long nowMs) const;
  bool waitRuns(const Entry& e, long long nowMs) const;
  Standing standingOf(const Entry& e, long long nowMs) const;
  bool networkFails(std::uint32_t address, long long nowMs) const;
  // Room for one more entry in `table` for a newcomer that failed (`proved` false) or
  // succeeded; false when nothing may give way.
  template <class Table>
  bool makeRoom(Table& table, bool proved, long long nowMs);
  void countFailing(std::uint32_t address, int change, long long nowMs);
  void forgetAddress(std::unordered_map<std::uint32_t, Entry>::iterator it);

  const Policy policy_;
  std::unordered_map<Pair, Entry, PairHash> pairs_;
  std::unordered_map<std::uint32_t, Entry> addresses_;
  // Failing addresses of each /24 network, and the time of the latest failure there.
  struct Network {
    int failing = 0;
    long long lastFailureMs = 0;
  };
  std::unordered_map<std::uint32_t, Network> networks_;
};

}  // namespace tlld
