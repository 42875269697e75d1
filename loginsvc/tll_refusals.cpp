/*
 * Decides for each refusal message whether it is logged in full or only counted, and turns the
 * counts of a period into one summary. A `RefusalScope` stores the client address in thread-local
 * state; `tllRefusalAdmitted` reads it, together with the global log pointer, and passes the
 * refusal to `admit`. `admit` and `takeEnded` share the period's counters under one mutex. A
 * period with counts is closed by `takeEnded` alone, so it has to be called regularly: until then
 * later refusals keep adding to the old period.
 */
#include "loginsvc/tll_refusals.h"

#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

#include "loginsvc/tll_messages.h"
#include "ntshim/eventlog/eventlog.h"

namespace tlld {
namespace {

// The atomic covers the pointer, not the object behind it: a log must outlive any thread that may
// still have loaded it.
std::atomic<RefusalLog*> gRefusalLog{nullptr};
// A flag of its own, because address 0 is a value like any other and cannot mean "none".
thread_local bool tHasAddress = false;
thread_local std::uint32_t tAddress = 0;

}  // namespace

long long tllMonotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

RefusalLog::RefusalLog(int intervalSeconds, std::size_t maxAddresses, int maxInFull)
    : intervalSeconds_(intervalSeconds), maxAddresses_(maxAddresses), maxInFull_(maxInFull) {}

namespace {

constexpr const char* kOtherAddresses = "other addresses";

std::string dotted(std::uint32_t address) {
  return std::to_string(address >> 24) + "." + std::to_string(address >> 16 & 0xFF) + "." +
         std::to_string(address >> 8 & 0xFF) + "." + std::to_string(address & 0xFF);
}

// At most kNameBytes of `name` (escaped for the log: each backslash begins an escape
// "\xhh"), cut between characters and never inside an escape.
std::string boundedName(const char* name) {
  const char* const end = name + std::strlen(name);
  const char* p = name;
  while (p < end) {
    bool escaped = false;
    // An escape counts as one unit of four bytes. After 62 plain bytes it would end at 66, past
    // the limit of 64, so the name is cut at 62 and "..." is added.
    const std::size_t n = *p == '\\' && end - p >= 4 ? 4 : ntshim::logTextUnit(p, end, escaped);
    if (static_cast<std::size_t>(p - name) + n > RefusalLog::kNameBytes) break;
    p += n;
  }
  return p == end ? std::string(name) : std::string(name, p) + "...";
}

// "a (3), b (1), 2 more (2)": the kShown most frequent, then what the rest sum up to
// (with `unnamed` more counted beyond the names given, "more (n)"); "-" when empty.
std::string tallyText(std::vector<std::pair<std::string, int>> counts, int unnamed) {
  // Stable, so equal counts keep the order the caller gave: first seen for accounts, text order
  // for clients, message number for kinds.
  std::stable_sort(counts.begin(), counts.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  std::string out;
  int more = unnamed;
  std::size_t moreNames = 0;
  for (std::size_t i = 0; i < counts.size(); ++i) {
    if (i >= RefusalLog::kShown) {
      more += counts[i].second;
      ++moreNames;
      continue;
    }
    if (!out.empty()) out += ", ";
    out += counts[i].first + " (" + std::to_string(counts[i].second) + ")";
  }
  if (more > 0) {
    if (!out.empty()) out += ", ";
    // Names past those kept are not told apart: "more", not how many names.
    out += (unnamed > 0 ? std::string("more") : std::to_string(moreNames) + " more") + " (" +
           std::to_string(more) + ")";
  }
  return out.empty() ? "-" : out;
}

}  // namespace

bool RefusalLog::admit(std::uint32_t address, int message, long long nowMs, const char* account) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A period that ended with nothing counted starts afresh; one with a count waits
  // for takeEnded to report it.
  if (!open_ || (nowMs - startMs_ >= intervalSeconds_ * 1000LL && suppressed_ == 0)) {
    // The kinds and accounts need no reset here: they grow only together with `suppressed_`, which
    // is 0 whenever this branch is taken.
    open_ = true;
    startMs_ = nowMs;
    inFull_ = 0;
    sources_.clear();
    others_ = Source{};
  }
  // Beyond the addresses a period tells apart, refusals are summed as "other
  // addresses", never under an address of their own, and none is logged in full.
  auto it = sources_.find(address);
  // A full table turns away new addresses only; one that already has an entry keeps its own count.
  const bool other = it == sources_.end() && sources_.size() >= maxAddresses_;
  if (it == sources_.end() && !other) it = sources_.try_emplace(address).first;
  Source& source = other ? others_ : it->second;
  // The same index serves `logged` and `kinds_`, and takeEnded reads it back as a message number.
  // Numbers from 128 on would share a place with lower ones.
  const std::size_t bit = static_cast<std::size_t>(message) % source.logged.size();
  // Once the period's records in full are used up, even a first refusal is counted: with a limit
  // of 3, 300 addresses refused once each give 3 records and a count of 297.
  if (!other && inFull_ < maxInFull_ && !source.logged.test(bit)) {
    source.logged.set(bit);
    ++inFull_;
    return true;
  }
  // These three rise together, so the kinds and the clients each add up to the summary's count.
  // The accounts may add up to less, as a refusal need not name one.
  ++source.suppressed;
  ++suppressed_;
  ++kinds_[bit];
  if (account != nullptr) {
    // Compared after cutting, so long names that differ only beyond the cut share one count.
    const std::string name = boundedName(account);
    const auto named = std::find_if(accounts_.begin(), accounts_.end(),
                                    [&](const auto& a) { return a.first == name; });
    if (named != accounts_.end()) {
      ++named->second;
    } else if (accounts_.size() < kKept) {
      accounts_.emplace_back(name, 1);
    } else {
      ++otherAccounts_;
    }
  }
  return false;
}

std::optional<RefusalLog::Summary> RefusalLog::takeEnded(long long nowMs) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Exactly the interval counts as ended: a 60 second period begun at 1000 ms is still open at
  // 60999 and over at 61000.
  if (!open_ || nowMs - startMs_ < intervalSeconds_ * 1000LL) return std::nullopt;
  std::optional<Summary> summary;
  if (suppressed_ > 0) {
    summary.emplace();
    summary->count = suppressed_;
    std::vector<std::pair<std::string, int>> clients, kinds;
    std::uint32_t top = 0;
    int topCount = 0;
    for (const auto& [address, source] : sources_) {
      if (source.suppressed == 0) continue;
      clients.emplace_back(dotted(address), source.suppressed);
      // The table has no fixed order, so a tie goes to the lower address to keep the result the
      // same each time.
      if (source.suppressed > topCount || (source.suppressed == topCount && address < top)) {
        top = address;
        topCount = source.suppressed;
      }
    }
    // When only the other addresses were counted, `topCount` is 0 and this is true, so the initial
    // `top` is never printed. On a tie the single address wins.
    const bool othersTop = others_.suppressed > topCount;
    if (others_.suppressed > 0) clients.emplace_back(kOtherAddresses, others_.suppressed);
    // The same counts in the same order whatever the table's: by count, then name.
    std::sort(clients.begin(), clients.end());
    for (std::size_t n = 0; n < kinds_.size(); ++n)
      if (kinds_[n] > 0 && n < static_cast<std::size_t>(kTllMessageCount))
        kinds.emplace_back(tllMessageDefs()[n].id, kinds_[n]);
    summary->top = othersTop ? std::string(kOtherAddresses) : dotted(top);
    summary->kinds = tallyText(std::move(kinds), 0);
    summary->accounts = tallyText(accounts_, otherAccounts_);
    summary->clients = tallyText(std::move(clients), 0);
  }
  // Closing the period lets the next `admit` start one at its own time. It happens without a
  // summary too, and all counters go under the same lock, so no refusal falls between two periods.
  open_ = false;
  suppressed_ = 0;
  inFull_ = 0;
  sources_.clear();
  others_ = Source{};
  kinds_.fill(0);
  accounts_.clear();
  otherAccounts_ = 0;
  return summary;
}

// A message not listed here is logged each time, even inside a scope. The two lists below are
// separate: TLL7162 is a refusal that names no client, TLL7168 names one without being a refusal.
bool isRefusalMessage(int number) {
  switch (number) {
    case TLL7007: case TLL7008: case TLL7009: case TLL7010: case TLL7011: case TLL7015:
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

bool tllMessageNamesClient(int number) {
  switch (number) {
    case TLL7007: case TLL7008: case TLL7009: case TLL7010: case TLL7011: case TLL7015:
    case TLL7024: case TLL7025: case TLL7026: case TLL7044: case TLL7136: case TLL7137:
    case TLL7138: case TLL7139: case TLL7160: case TLL7161: case TLL7168:
      return true;
    default:
      return false;
  }
}

const char* tllScopeClient() {
  // One buffer per thread: the pointer holds until the next call on the same thread.
  thread_local std::string text;
  text = tHasAddress ? dotted(tAddress) : "-";
  return text.c_str();
}

void tllSetRefusalLog(RefusalLog* log) { gRefusalLog = log; }

RefusalLog* tllRefusalLog() { return gRefusalLog; }

// The old values are saved before the body overwrites them, so scopes may nest and the inner one's
// end brings back the outer address. A scope must end on the thread that began it.
RefusalScope::RefusalScope(std::uint32_t address) : hadAddress_(tHasAddress), previous_(tAddress) {
  tHasAddress = true;
  tAddress = address;
}

RefusalScope::~RefusalScope() {
  tHasAddress = hadAddress_;
  tAddress = previous_;
}

bool tllRefusalAdmitted(int number, const char* account) {
  // Loaded once, so the null test and the call below use the same pointer even if another thread
  // replaces it.
  RefusalLog* log = gRefusalLog;
  if (log == nullptr || !tHasAddress || !isRefusalMessage(number)) return true;
  // Asking changes the counts: a true answer uses up the first record of that message, so ask once
  // per message to be logged.
  return log->admit(tAddress, number, tllMonotonicMs(), account);
}

}  // namespace tlld
