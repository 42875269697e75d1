#include "loginsvc/tll_throttle.h"

#include <algorithm>

namespace tlld {
namespace {

// Puts `key` at `value` in a table bounded to `most` entries: when it is full, the
// entry with the lowest value (the quietest) gives way.
void putBounded(std::unordered_map<std::uint32_t, long long>& table, std::uint32_t key,
                long long value, std::size_t most) {
  if (auto it = table.find(key); it != table.end()) {
    it->second = value;
    return;
  }
  if (table.size() >= most && !table.empty())
    table.erase(std::min_element(table.begin(), table.end(), [](const auto& a, const auto& b) {
      return a.second < b.second;
    }));
  table.emplace(key, value);
}

}  // namespace

long long SignOnHistory::delayAfter(int failures) const {
  const int doublings = std::min(failures - policy_.failuresBeforeDelay, 30);
  if (doublings < 0) return 0;
  return std::min(policy_.firstDelayMs << doublings, policy_.maxDelayMs);
}

bool SignOnHistory::forgotten(const Entry& e, long long nowMs) const {
  return nowMs - e.lastFailureMs >= policy_.windowMs && e.nextMs <= nowMs;
}

long long SignOnHistory::turn(std::uint32_t address, const std::string& account, long long nowMs) {
  const auto it = pairs_.find(Pair{address, account});
  if (it == pairs_.end()) return nowMs;
  Entry& e = it->second;
  if (forgotten(e, nowMs)) {
    pairs_.erase(it);
    return nowMs;
  }
  if (e.nextMs > nowMs) return e.nextMs;
  // Sign-ons of a delayed pair sent together go one after the other.
  e.nextMs = nowMs + delayAfter(e.failures);
  return nowMs;
}

void SignOnHistory::failed(std::uint32_t address, const std::string& account, long long nowMs) {
  putBounded(failing_, address, nowMs, policy_.maxEntries);
  auto it = pairs_.find(Pair{address, account});
  if (it == pairs_.end()) {
    if (pairs_.size() >= policy_.maxEntries) makeRoom(nowMs);
    it = pairs_.emplace(Pair{address, account}, Entry{}).first;
  }
  Entry& e = it->second;
  if (nowMs - e.lastFailureMs >= policy_.windowMs) e.failures = 0;
  if (e.failures < 1000000) ++e.failures;
  e.lastFailureMs = nowMs;
  e.nextMs = std::max(e.nextMs, nowMs + delayAfter(e.failures));
}

void SignOnHistory::succeeded(std::uint32_t address, const std::string& account, long long nowMs) {
  pairs_.erase(Pair{address, account});
  failing_.erase(address);
  putBounded(signedOn_, address, nowMs, policy_.maxEntries);
}

SignOnHistory::Standing SignOnHistory::standing(std::uint32_t address, long long nowMs) const {
  if (signedOn_.contains(address)) return Standing::kSignedOn;
  const auto it = failing_.find(address);
  if (it != failing_.end() && nowMs - it->second < policy_.windowMs) return Standing::kFailing;
  return Standing::kNew;
}

void SignOnHistory::makeRoom(long long nowMs) {
  std::erase_if(pairs_, [&](const auto& entry) { return forgotten(entry.second, nowMs); });
  if (pairs_.size() < policy_.maxEntries) return;
  const auto quietest = std::min_element(pairs_.begin(), pairs_.end(), [](const auto& a, const auto& b) {
    return a.second.lastFailureMs < b.second.lastFailureMs;
  });
  pairs_.erase(quietest);
}

}  // namespace tlld
