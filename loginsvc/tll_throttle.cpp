#include "loginsvc/tll_throttle.h"

#include <algorithm>

namespace tlld {

long long AddressThrottle::delayAfter(int failures) const {
  const int doublings = std::min(failures - policy_.failuresBeforeDelay, 30);
  if (doublings < 0) return 0;
  return std::min(policy_.firstDelayMs << doublings, policy_.maxDelayMs);
}

bool AddressThrottle::forgotten(const Entry& e, long long nowMs) const {
  return nowMs - e.lastFailureMs >= policy_.windowMs && e.nextMs <= nowMs;
}

long long AddressThrottle::turn(std::uint32_t address, long long nowMs) {
  const auto it = entries_.find(address);
  if (it == entries_.end()) return nowMs;
  Entry& e = it->second;
  if (forgotten(e, nowMs)) {
    entries_.erase(it);
    return nowMs;
  }
  if (e.nextMs > nowMs) return e.nextMs;
  // Sign-ons sent together from one delayed address go one after the other.
  e.nextMs = nowMs + delayAfter(e.failures);
  return nowMs;
}

void AddressThrottle::failed(std::uint32_t address, long long nowMs) {
  auto it = entries_.find(address);
  if (it == entries_.end()) {
    if (entries_.size() >= policy_.maxAddresses) makeRoom(nowMs);
    it = entries_.emplace(address, Entry{}).first;
  }
  Entry& e = it->second;
  if (nowMs - e.lastFailureMs >= policy_.windowMs) e.failures = 0;
  if (e.failures < 1000000) ++e.failures;
  e.lastFailureMs = nowMs;
  e.nextMs = std::max(e.nextMs, nowMs + delayAfter(e.failures));
}

void AddressThrottle::makeRoom(long long nowMs) {
  std::erase_if(entries_, [&](const auto& entry) { return forgotten(entry.second, nowMs); });
  if (entries_.size() < policy_.maxAddresses) return;
  const auto quietest = std::min_element(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
    return a.second.lastFailureMs < b.second.lastFailureMs;
  });
  entries_.erase(quietest);
}

}  // namespace tlld
