/*
 * Sums repeated refusals by cause and address, and hands the log lines to the caller to write.
 * count() runs due() first, so a refusal is never added to a sum whose period is over.
 */
#include "webauth/webauth_refusal_tally.h"

#include <algorithm>

namespace webauth {

std::string RefusalTally::line(const std::pair<std::string, std::string>& key, const Sum& sum) {
  return std::to_string(sum.more) + " more sign-on(s) from " + key.second + " refused in the last minute: " +
         key.first + " (the latest: " + sum.latest + ")";
}

std::vector<std::string> RefusalTally::count(const std::string& cause, const std::string& address,
                                             const std::string& latest, long long nowMs) {
  std::vector<std::string> lines = due(nowMs);
  std::pair<std::string, std::string> key{cause, address};
  // The shared sum is still kept per cause, so the map can pass most_ by one entry for each cause.
  if (!sums_.contains(key) && sums_.size() >= most_) key.second = "other addresses";
  const auto it = sums_.find(key);
  if (it == sums_.end()) {
    // more starts at 0 because the line below already reports this refusal.
    sums_.emplace(key, Sum{nowMs, 0, latest});
    lines.push_back("refused a sign-on of " + latest + " from " + key.second + ": " + cause);
    return lines;
  }
  ++it->second.more;
  it->second.latest = latest;
  return lines;
}

std::vector<std::string> RefusalTally::due(long long nowMs) {
  std::vector<std::string> lines;
  for (auto it = sums_.begin(); it != sums_.end();) {
    Sum& sum = it->second;
    if (nowMs - sum.sinceMs < periodMs_) {
      ++it;
    } else if (sum.more == 0) {
      it = sums_.erase(it);  // a quiet minute: the next refusal is written at once
    } else {
      lines.push_back(line(it->first, sum));
      // The sum stays for another period: written at 60020, it is erased from 120020 on if nothing
      // more came.
      sum.more = 0;
      sum.sinceMs = nowMs;
      ++it;
    }
  }
  return lines;
}

long long RefusalTally::nextDueMs(long long nowMs) const {
  long long next = nowMs + periodMs_;
  for (const auto& [key, sum] : sums_) next = std::min(next, sum.sinceMs + periodMs_);
  // An overdue sum gives nowMs, not a time already past.
  return std::max(next, nowMs);
}

}  // namespace webauth
