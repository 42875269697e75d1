#include "loginsvc/tll_throttle.h"

#include <algorithm>
#include <iterator>
#include <type_traits>

namespace tlld {

long long SignOnHistory::delayAfter(int failures) const {
  const int doublings = std::min(failures - policy_.failuresBeforeDelay, 30);
  if (doublings < 0) return 0;
  return std::min(policy_.firstDelayMs << doublings, policy_.maxDelayMs);
}

bool SignOnHistory::forgotten(const Entry& e, long long nowMs) const {
  // Only failures are forgotten by age; a success stays until another pushes it out.
  return e.lastSuccessMs < 0 && nowMs - e.lastFailureMs >= policy_.windowMs && e.nextMs <= nowMs;
}

bool SignOnHistory::waitRuns(const Entry& e, long long nowMs) const {
  return e.nextMs > nowMs ||
         (e.failures >= policy_.failuresBeforeDelay && nowMs - e.lastFailureMs < policy_.windowMs);
}

SignOnHistory::Standing SignOnHistory::standingOf(const Entry& e, long long nowMs) const {
  if (e.lastFailureMs > e.lastSuccessMs)
    return nowMs - e.lastFailureMs < policy_.windowMs ? Standing::kFailing : Standing::kNew;
  return e.lastSuccessMs >= 0 ? Standing::kSignedOn : Standing::kNew;
}

bool SignOnHistory::networkFails(std::uint32_t address, long long nowMs) const {
  const auto it = networks_.find(address >> 8);
  return it != networks_.end() && it->second.failing >= policy_.failingNeighbours &&
         nowMs - it->second.lastFailureMs < policy_.windowMs;
}

void SignOnHistory::countFailing(std::uint32_t address, int change, long long nowMs) {
  Network& n = networks_[address >> 8];
  n.failing += change;
  if (change > 0) n.lastFailureMs = nowMs;
  if (n.failing <= 0) networks_.erase(address >> 8);
}

void SignOnHistory::forgetAddress(std::unordered_map<std::uint32_t, Entry>::iterator it) {
  if (it->second.lastFailureMs > it->second.lastSuccessMs) countFailing(it->first, -1, 0);
  addresses_.erase(it);
}

template <class Table>
bool SignOnHistory::makeRoom(Table& table, bool proved, long long nowMs) {
  if (table.size() < policy_.maxEntries) return true;
  // What has aged out goes first (as a whole, so this is rare).
  for (auto it = table.begin(); it != table.end();) {
    auto next = std::next(it);
    if (forgotten(it->second, nowMs)) {
      if constexpr (std::is_same_v<Table, decltype(addresses_)>) {
        forgetAddress(it);
      } else {
        table.erase(it);
      }
    }
    it = next;
  }
  if (table.size() < policy_.maxEntries) return true;
  // Then the quietest of what a stranger can have put there: failures with no wait
  // running. A success may also take the place of the oldest success; a running wait
  // never gives way.
  auto rank = [&](const Entry& e) -> int {
    if (waitRuns(e, nowMs)) return 2;
    return standingOf(e, nowMs) == Standing::kSignedOn ? 1 : 0;
  };
  const int mayGo = proved ? 1 : 0;
  auto victim = table.end();
  for (auto it = table.begin(); it != table.end(); ++it) {
    const int r = rank(it->second);
    if (r > mayGo) continue;
    if (victim == table.end()) {
      victim = it;
      continue;
    }
    const int v = rank(victim->second);
    const long long last = std::max(it->second.lastFailureMs, it->second.lastSuccessMs);
    const long long victimLast = std::max(victim->second.lastFailureMs, victim->second.lastSuccessMs);
    if (r < v || (r == v && last < victimLast)) victim = it;
  }
  if (victim == table.end()) return false;
  if constexpr (std::is_same_v<Table, decltype(addresses_)>) {
    forgetAddress(victim);
  } else {
    table.erase(victim);
  }
  return true;
}

long long SignOnHistory::turn(std::uint32_t address, const std::string& account, long long nowMs) {
  const auto it = pairs_.find(Pair{address, account});
  if (it == pairs_.end()) return nowMs;
  Entry& e = it->second;
  if (forgotten(e, nowMs)) {
    pairs_.erase(it);
    return nowMs;
  }
  if (nowMs - e.lastFailureMs >= policy_.windowMs && e.nextMs <= nowMs) e.failures = 0;
  if (e.nextMs > nowMs) return e.nextMs;
  // Sign-ons of a delayed pair sent together go one after the other.
  e.nextMs = nowMs + delayAfter(e.failures);
  return nowMs;
}

void SignOnHistory::failed(std::uint32_t address, const std::string& account, long long nowMs) {
  auto a = addresses_.find(address);
  if (a == addresses_.end() && makeRoom(addresses_, false, nowMs))
    a = addresses_.emplace(address, Entry{}).first;
  if (a != addresses_.end()) {
    Entry& e = a->second;
    const bool wasFailing = e.lastFailureMs > e.lastSuccessMs;
    e.lastFailureMs = nowMs;
    if (wasFailing) {
      networks_[address >> 8].lastFailureMs = nowMs;
    } else {
      countFailing(address, 1, nowMs);
    }
  }
  auto it = pairs_.find(Pair{address, account});
  if (it == pairs_.end()) {
    // A table full of running waits and proved sign-ons keeps them: this failure is
    // then counted only for the address.
    if (!makeRoom(pairs_, false, nowMs)) return;
    it = pairs_.emplace(Pair{address, account}, Entry{}).first;
  }
  Entry& e = it->second;
  if (nowMs - e.lastFailureMs >= policy_.windowMs) e.failures = 0;
  if (e.failures < 1000000) ++e.failures;
  e.lastFailureMs = nowMs;
  e.nextMs = std::max(e.nextMs, nowMs + delayAfter(e.failures));
}

void SignOnHistory::succeeded(std::uint32_t address, const std::string& account, long long nowMs) {
  auto a = addresses_.find(address);
  if (a == addresses_.end() && makeRoom(addresses_, true, nowMs))
    a = addresses_.emplace(address, Entry{}).first;
  if (a != addresses_.end()) {
    if (a->second.lastFailureMs > a->second.lastSuccessMs) countFailing(address, -1, nowMs);
    a->second.lastSuccessMs = nowMs;
  }
  auto it = pairs_.find(Pair{address, account});
  if (it == pairs_.end()) {
    if (!makeRoom(pairs_, true, nowMs)) return;
    it = pairs_.emplace(Pair{address, account}, Entry{}).first;
  }
  it->second.lastSuccessMs = nowMs;
}

SignOnHistory::Standing SignOnHistory::standing(std::uint32_t address, const std::string& account,
                                                long long nowMs) const {
  if (const auto it = pairs_.find(Pair{address, account}); it != pairs_.end()) {
    const Standing s = standingOf(it->second, nowMs);
    if (s != Standing::kNew) return s;
  }
  // An account not seen at the address takes the failures of the address and of the
  // network round it, never the address's successes: what one account proved there
  // vouches for no other (an attacker with an account of its own, signed on from a
  // crowd of addresses, would otherwise lend its guesses for other accounts the
  // standing of a terminal not seen before, and they would share its turns).
  if (const auto it = addresses_.find(address);
      it != addresses_.end() && standingOf(it->second, nowMs) == Standing::kFailing)
    return Standing::kFailing;
  return networkFails(address, nowMs) ? Standing::kFailing : Standing::kNew;
}

SignOnHistory::Standing SignOnHistory::standing(std::uint32_t address, long long nowMs) const {
  if (const auto it = addresses_.find(address); it != addresses_.end()) {
    const Standing s = standingOf(it->second, nowMs);
    if (s != Standing::kNew) return s;
  }
  return networkFails(address, nowMs) ? Standing::kFailing : Standing::kNew;
}

}  // namespace tlld
