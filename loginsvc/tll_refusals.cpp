#include "loginsvc/tll_refusals.h"

#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

#include "loginsvc/tll_messages.h"
#include "ntshim/eventlog.h"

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

namespace {

std::string dotted(std::uint32_t address) {
  return std::to_string(address >> 24) + "." + std::to_string(address >> 16 & 0xFF) + "." +
         std::to_string(address >> 8 & 0xFF) + "." + std::to_string(address & 0xFF);
}

// At most kNameBytes of `name`, cut between characters.
std::string boundedName(const char* name) {
  const char* const end = name + std::strlen(name);
  const char* p = name;
  while (p < end) {
    bool escaped = false;
    const std::size_t n = ntshim::logTextUnit(p, end, escaped);
    if (static_cast<std::size_t>(p - name) + n > RefusalLog::kNameBytes) break;
    p += n;
  }
  return p == end ? std::string(name) : std::string(name, p) + "...";
}

}  // namespace

void RefusalLog::Tally::add(const std::string& name) {
  for (auto& c : counts) {
    if (c.first == name) {
      ++c.second;
      return;
    }
  }
  if (counts.size() < kKept) {
    counts.emplace_back(name, 1);
    return;
  }
  ++others;
}

std::string RefusalLog::Tally::text() const {
  auto sorted = counts;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  std::string out;
  int more = others;
  std::size_t moreNames = 0;
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    if (i >= kShown) {
      more += sorted[i].second;
      ++moreNames;
      continue;
    }
    if (!out.empty()) out += ", ";
    out += sorted[i].first + " (" + std::to_string(sorted[i].second) + ")";
  }
  if (more > 0) {
    if (!out.empty()) out += ", ";
    // Names past those kept are not told apart: "more", not how many names.
    out += (others > 0 ? std::string("more") : std::to_string(moreNames) + " more") + " (" +
           std::to_string(more) + ")";
  }
  return out.empty() ? "-" : out;
}

bool RefusalLog::admit(std::uint32_t address, int message, long long nowMs, const char* account) {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::uint32_t client = address;
  auto it = intervals_.find(address);
  if (it == intervals_.end()) {
    if (intervals_.size() >= maxAddresses_) {
      address = 0;
      it = intervals_.find(0);
    }
    if (it == intervals_.end()) it = intervals_.emplace(address, Interval{nowMs, 0, {}, {}, {}}).first;
  }
  // An interval that ended with nothing to report starts afresh; one with a count
  // waits for takeEnded to report it.
  if (nowMs - it->second.startMs >= intervalSeconds_ * 1000LL && it->second.suppressed == 0)
    it->second = Interval{nowMs, 0, {}, {}, {}};
  Interval& interval = it->second;
  const std::size_t bit = static_cast<std::size_t>(message) % interval.logged.size();
  if (address != 0 && !interval.logged.test(bit)) {
    interval.logged.set(bit);
    return true;
  }
  ++interval.suppressed;
  if (account != nullptr) interval.accounts.add(boundedName(account));
  interval.clients.add(dotted(client));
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
    if (it->second.suppressed > 0)
      ended.push_back({it->first, it->second.suppressed, it->second.accounts.text(),
                       it->second.clients.text()});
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

bool refusalNamesAccount(int number) {
  switch (number) {
    case TLL7015: case TLL7136: case TLL7137: case TLL7138: case TLL7139: case TLL7160:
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

bool tllRefusalAdmitted(int number, const char* account) {
  RefusalLog* log = gRefusalLog;
  if (log == nullptr || !tHasAddress || !isRefusalMessage(number)) return true;
  return log->admit(tAddress, number, tllMonotonicMs(), account);
}

}  // namespace tlld
