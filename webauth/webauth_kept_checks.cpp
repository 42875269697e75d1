/*
 * compare() judges age as it reads and erases nothing, so an aged entry stays in the map until
 * keep() replaces it or needs its room.
 */
#include "webauth/webauth_kept_checks.h"

#include <algorithm>

namespace webauth {

KeptChecks::KeptChecks(long long keepMs, std::size_t most) : keepMs_(keepMs), most_(most) {}

std::optional<bool> KeptChecks::compare(const std::string& account, const std::string& password,
                                        long long nowMs) const {
  const auto it = checks_.find(account);
  // With keepMs 50000, a check made at 1000 still counts at 50999 and gives nothing at 51000.
  if (it == checks_.end() || nowMs - it->second.checkedMs >= keepMs_) return std::nullopt;
  return signon::KeyedHash::same(hash_.of({account, password}), it->second.mac);
}

void KeptChecks::keep(const std::string& account, const std::string& password, long long nowMs) {
  if (keepMs_ <= 0) return;
  if (!checks_.contains(account) && checks_.size() >= most_) {
    // Aged entries go first; a check still in force is given up only when none had aged.
    std::erase_if(checks_, [&](const auto& c) { return nowMs - c.second.checkedMs >= keepMs_; });
    if (checks_.size() >= most_)
      checks_.erase(std::min_element(checks_.begin(), checks_.end(), [](const auto& a, const auto& b) {
        return a.second.checkedMs < b.second.checkedMs;
      }));
  }
  checks_.insert_or_assign(account, Check{hash_.of({account, password}), nowMs});
}

}  // namespace webauth
