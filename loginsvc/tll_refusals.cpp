#include "loginsvc/tll_refusals.h"

#include <time.h>

#include <atomic>

#include "loginsvc/tll_messages.h"

namespace tlld {
namespace {

std::atomic<RefusalLog*> gRefusalLog{nullptr};
thread_local bool tHasAddress = false;
thread_local std::uint32_t tAddress = 0;

}  // namespace

long long tllMonotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

RefusalLog::RefusalLog(int intervalSeconds, std::size_t maxAddresses)
    : intervalSeconds_(intervalSeconds), maxAddresses_(maxAddresses) {}

bool RefusalLog::admit(std::uint32_t address, int message, long long nowMs) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = intervals_.find(address);
  if (it == intervals_.end()) {
    if (intervals_.size() >= maxAddresses_) {
      address = 0;
      it = intervals_.find(0);
    }
    if (it == intervals_.end()) it = intervals_.emplace(address, Interval{nowMs, 0, {}}).first;
  }
  // An interval that ended with nothing to report starts afresh; one with a count
  // waits for takeEnded to report it.
  if (nowMs - it->second.startMs >= intervalSeconds_ * 1000LL && it->second.suppressed == 0)
    it->second = Interval{nowMs, 0, {}};
  Interval& interval = it->second;
  const std::size_t bit = static_cast<std::size_t>(message) % interval.logged.size();
  if (address != 0 && !interval.logged.test(bit)) {
    interval.logged.set(bit);
    return true;
  }
  ++interval.suppressed;
  return false;
}

std::vector<RefusalLog::Summary> RefusalLog::takeEnded(long long nowMs) {
  std::vector<Summary> ended;
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = intervals_.begin(); it != intervals_.end();) {
    if (nowMs - it->second.startMs < intervalSeconds_ * 1000LL) {
      ++it;
      continue;
    }
    if (it->second.suppressed > 0) ended.push_back({it->first, it->second.suppressed});
    it = intervals_.erase(it);
  }
  return ended;
}

bool isRefusalMessage(int number) {
  switch (number) {
    case TLL7008: case TLL7009: case TLL7010: case TLL7011: case TLL7015:
    case TLL7024: case TLL7025: case TLL7026: case TLL7027: case TLL7042:
    case TLL7044: case TLL7047: case TLL7136: case TLL7137: case TLL7138:
    case TLL7139: case TLL7160: case TLL7161: case TLL7162: case TLL7163:
    case TLL7164:
      return true;
    default:
      return false;
  }
}

void tllSetRefusalLog(RefusalLog* log) { gRefusalLog = log; }

RefusalLog* tllRefusalLog() { return gRefusalLog; }

RefusalScope::RefusalScope(std::uint32_t address) : hadAddress_(tHasAddress), previous_(tAddress) {
  tHasAddress = true;
  tAddress = address;
}

RefusalScope::~RefusalScope() {
  tHasAddress = hadAddress_;
  tAddress = previous_;
}

bool tllRefusalAdmitted(int number) {
  RefusalLog* log = gRefusalLog;
  if (log == nullptr || !tHasAddress || !isRefusalMessage(number)) return true;
  return log->admit(tAddress, number, tllMonotonicMs());
}

}  // namespace tlld
