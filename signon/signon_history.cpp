#include "ntshim/accounts/secret_wipe.h"
#include "signon/signon_history.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace signon {
namespace {

}  // namespace

// ---- the failure sketch ------------------------------------------------------------

SignOnHistory::Sketch::Sketch(std::size_t width, long long windowMs)
    : width_(width > 0 ? width : 1), windowMs_(windowMs), cells_(width_ * 4) {}

int SignOnHistory::Sketch::countOf(const Cell& c, long long nowMs) const {
  return c.lastMs >= 0 && nowMs - c.lastMs < windowMs_ ? c.count : 0;
}

SignOnHistory::Sketch::Found SignOnHistory::Sketch::find(const Cells& cells,
                                                         long long nowMs) const {
  Found f;
  f.count = -1;
  for (std::size_t row = 0; row < 4; ++row) {
    const Cell& c = cells_[row * width_ + cells[row] % width_];
    const int count = countOf(c, nowMs);
    if (f.count < 0 || count < f.count) f.count = count;
    if (f.lastMs < 0 || c.lastMs < f.lastMs) f.lastMs = c.lastMs;
  }
  if (f.count <= 0) f = Found{};
  return f;
}

void SignOnHistory::Sketch::add(const Cells& cells, long long atMs, long long nowMs) {
  // Only the counters at the key's least count grow (a conservative update): the key's
  // count grows by one, and the others it shares counters with grow no more than
  // their own failures make them.
  Cell* row[4];
  int least = -1;
  for (std::size_t r = 0; r < 4; ++r) {
    row[r] = &cells_[r * width_ + cells[r] % width_];
    const int count = countOf(*row[r], nowMs);
    if (least < 0 || count < least) least = count;
  }
  for (Cell* c : row) {
    const int count = countOf(*c, nowMs);
    c->count = count == least ? (least < 1000000 ? least + 1 : least) : count;
    c->lastMs = std::max(c->lastMs, atMs);
  }
}

// ---- the history ---------------------------------------------------------------------

SignOnHistory::SignOnHistory(const Policy& policy)
    : policy_(policy),
      pairFailures_(policy.sketchWidth, policy.windowMs),
      addressFailures_(std::max<std::size_t>(policy.sketchWidth / 2, 1), policy.windowMs),
      networkFailures_(std::max<std::size_t>(policy.sketchWidth / 8, 1), policy.windowMs) {
  std::uint64_t seed = 0;
  drawRandom(&seed, sizeof seed);
  draws_.seed(seed);
}

SignOnHistory::~SignOnHistory() {
  for (auto& [account, p] : proven_) ntshim::wipeSecret(p.mac.data(), p.mac.size());
}

SignOnHistory::Mac SignOnHistory::mac(const std::string& account, const std::string& password) const {
  return passwords_.of({account, password});
}

bool SignOnHistory::proven(Attempt& attempt, const Mac& mac, long long nowMs) {
  attempt.proven = compare(attempt, [&]() -> std::optional<bool> {
    const auto it = proven_.find(attempt.account);
    if (it == proven_.end() || nowMs - it->second.lastMs >= policy_.provenMs) return std::nullopt;
    return KeyedHash::same(it->second.mac, mac);
  });
  return attempt.proven;
}

// The counters of a key: a keyed hash, so that nobody outside can choose names or
// addresses that share a given pair's counters.
SignOnHistory::Cells SignOnHistory::cellsOf(char kind, const ClientAddress& address,
                                            const std::string* account) const {
  const Mac digest = cells_.of({std::string_view(&kind, 1), address.bytes(),
                                account != nullptr ? std::string_view(*account) : std::string_view()});
  Cells cells;
  std::memcpy(cells.data(), digest.data(), sizeof cells);
  return cells;
}

long long SignOnHistory::delayAfter(int failures) const {
  const int doublings = std::min(failures - policy_.failuresBeforeDelay, 30);
  if (doublings < 0) return 0;
  return std::min(policy_.firstDelayMs << doublings, policy_.maxDelayMs);
}

long long SignOnHistory::drawFailureDelay() {
  const long long least = std::max(0LL, policy_.failureDelayMs);
  const long long spreadMs = policy_.failureDelaySpreadMs < 0 ? least / 4 : policy_.failureDelaySpreadMs;
  if (spreadMs <= 0) return least;
  std::uniform_int_distribution<long long> spread(0, spreadMs);
  return least + spread(draws_);
}

int SignOnHistory::flightOf(const Pair& pair) const {
  const auto it = flightPairs_.find(pair);
  return it == flightPairs_.end() ? 0 : it->second.count;
}

int SignOnHistory::flightAt(const ClientAddress& address) const {
  const auto it = flightAddresses_.find(address);
  return it == flightAddresses_.end() ? 0 : it->second;
}

int SignOnHistory::flightIn(const ClientAddress& network) const {
  const auto it = flightNetworks_.find(network);
  return it == flightNetworks_.end() ? 0 : it->second;
}

long long SignOnHistory::turnOf(const Pair& pair, long long nowMs) const {
  const Sketch::Found f = pairFailures_.find(cellsOf('p', pair.address, &pair.account), nowMs);
  const auto flight = flightPairs_.find(pair);
  int count = f.count;
  long long lastAnswerMs = f.lastMs;
  if (flight != flightPairs_.end()) {
    count += flight->second.count;
    lastAnswerMs = std::max(lastAnswerMs, flight->second.latestAnswerMs);
  }
  if (count == 0) return nowMs;
  // One at a time, as a terminal that waits for each answer sends them: each after the
  // answer to the one before (an attempt in flight answers, should it fail, at the time
  // drawn when it began), and once the back-off holds a delay after that.
  return std::max(nowMs, lastAnswerMs + delayAfter(count));
}

bool SignOnHistory::pairSignedOn(const Pair& pair, long long nowMs) const {
  const auto success = pairs_.find(pair);
  if (success == pairs_.end()) return false;
  const Sketch::Found f = pairFailures_.find(cellsOf('p', pair.address, &pair.account), nowMs);
  return f.lastMs < 0 || f.lastMs <= success->second.lastMs;
}

ClientAddress SignOnHistory::boundSource(const ClientAddress& address, const std::string& account,
                                         long long nowMs) const {
  // Only what a guesser cannot take or multiply is counted apart: a device that proved
  // itself, an address whose last outcome for the account was a success. Any other
  // address, of whatever network, is one more name for the same guesser.
  if (address.kind() == ClientAddress::Kind::kDevice || pairSignedOn(Pair{address, account}, nowMs))
    return address;
  return ClientAddress::anywhere();
}

long long SignOnHistory::turn(const ClientAddress& address, const std::string& account,
                              long long nowMs) const {
  const long long own = turnOf(Pair{address, account}, nowMs);
  const ClientAddress source = boundSource(address, account, nowMs);
  if (source == address) return own;
  return std::max(own, turnOf(Pair{source, account}, nowMs));
}

SignOnHistory::Attempt SignOnHistory::begin(const ClientAddress& address, const std::string& account,
                                            long long nowMs) {
  Attempt a;
  a.address = address;
  a.account = account;
  a.source = boundSource(address, account, nowMs);
  a.failureAnswerMs = nowMs + drawFailureDelay();
  a.counted = true;
  a.open = true;
  const auto fly = [&](const Pair& pair) {
    Flight& f = flightPairs_[pair];
    ++f.count;
    f.latestAnswerMs = std::max(f.latestAnswerMs, a.failureAnswerMs);
  };
  fly(Pair{address, account});
  if (pooled(a)) fly(boundPair(a));
  ++flightAddresses_[address];
  ++flightNetworks_[address.network()];
  return a;
}

void SignOnHistory::land(Attempt& a) {
  a.open = false;
  if (!a.counted) return;
  a.counted = false;
  const auto landPair = [this](const Pair& pair) {
    if (const auto it = flightPairs_.find(pair); it != flightPairs_.end() && --it->second.count <= 0)
      flightPairs_.erase(it);
  };
  landPair(Pair{a.address, a.account});
  if (pooled(a)) landPair(boundPair(a));
  if (const auto it = flightAddresses_.find(a.address);
      it != flightAddresses_.end() && --it->second <= 0)
    flightAddresses_.erase(it);
  if (const auto it = flightNetworks_.find(a.address.network());
      it != flightNetworks_.end() && --it->second <= 0)
    flightNetworks_.erase(it);
}

void SignOnHistory::withdrawn(Attempt& a, long long nowMs) {
  if (!a.open) return;
  if (a.compared) {
    failed(a, nowMs);  // its password was compared: the failure it would have been
  } else {
    land(a);
  }
}

void SignOnHistory::failed(Attempt& a, long long nowMs) {
  if (!a.open) return;
  // A proven password that the check refuses now (changed, or the account locked)
  // goes ahead no more: whoever still knows it waits its turn as others do.
  if (a.proven) keepProven(a.account, nowMs, nullptr);
  land(a);
  const long long atMs = std::max(nowMs, a.failureAnswerMs);
  pairFailures_.add(cellsOf('p', a.address, &a.account), atMs, nowMs);
  // Without standing, the failure is the account's shared source's too.
  if (pooled(a)) pairFailures_.add(cellsOf('p', a.source, &a.account), atMs, nowMs);
  const Cells address = cellsOf('a', a.address, nullptr);
  const bool wasFailing = addressFailures_.find(address, nowMs).count > 0;
  addressFailures_.add(address, atMs, nowMs);
  if (!wasFailing) networkFailures_.add(cellsOf('n', a.address.network(), nullptr), atMs, nowMs);
}

void SignOnHistory::succeeded(Attempt& a, long long nowMs, const Mac* mac) {
  if (!a.open) return;
  land(a);
  keepSuccess(Pair{a.address, a.account}, nowMs);
  keepProven(a.account, nowMs, mac);
  auto it = addresses_.find(a.address);
  if (it == addresses_.end() && addresses_.size() >= policy_.maxEntries && !addresses_.empty()) {
    // Only successes are kept here: the oldest gives way.
    addresses_.erase(std::min_element(addresses_.begin(), addresses_.end(),
                                      [](const auto& x, const auto& y) { return x.second < y.second; }));
  }
  addresses_[a.address] = nowMs;
}

std::optional<SignOnHistory::Parked> SignOnHistory::ended(Attempt& a, Ending how, long long nowMs,
                                                          const Mac* mac) {
  if (!a.open) return std::nullopt;
  const bool countsAsFailure = how == Ending::kNoVerdict && a.compared;
  Parked parked{a.source, a.account};
  if (how == Ending::kSignedOn) {
    succeeded(a, nowMs, mac);
  } else {
    withdrawn(a, nowMs);
  }
  if (countsAsFailure) return std::nullopt;
  return parked;
}

void SignOnHistory::keepProven(const std::string& account, long long nowMs, const Mac* mac) {
  auto it = proven_.find(account);
  if (mac == nullptr) {
    // A success or a failure that proved no password of ours: the one before counts
    // no more.
    if (it != proven_.end()) {
      ntshim::wipeSecret(it->second.mac.data(), it->second.mac.size());
      proven_.erase(it);
    }
    return;
  }
  if (it == proven_.end()) {
    if (proven_.size() >= policy_.maxEntries && !proven_.empty()) {
      // Only successes are kept here: the oldest gives way.
      auto oldest = std::min_element(proven_.begin(), proven_.end(), [](const auto& x, const auto& y) {
        return x.second.lastMs < y.second.lastMs;
      });
      ntshim::wipeSecret(oldest->second.mac.data(), oldest->second.mac.size());
      proven_.erase(oldest);
    }
    it = proven_.emplace(account, ProvenPassword{}).first;
  }
  it->second.mac = *mac;
  it->second.lastMs = nowMs;
}

void SignOnHistory::keepSuccess(const Pair& pair, long long nowMs) {
  auto it = pairs_.find(pair);
  if (it == pairs_.end()) {
    // Only successes are kept here. One account's pairs give way among themselves
    // first, so an account signing on from a crowd of addresses pushes out only its
    // own; else the oldest success.
    const auto mine = pairsOfAccount_.find(pair.account);
    const bool own = mine != pairsOfAccount_.end() && mine->second >= policy_.maxPairsPerAccount;
    if (own || pairs_.size() >= policy_.maxEntries) {
      auto victim = pairs_.end();
      for (auto p = pairs_.begin(); p != pairs_.end(); ++p) {
        if (own && p->first.account != pair.account) continue;
        if (victim == pairs_.end() || p->second.lastMs < victim->second.lastMs) victim = p;
      }
      if (victim != pairs_.end()) {
        const auto count = pairsOfAccount_.find(victim->first.account);
        if (count != pairsOfAccount_.end() && --count->second == 0) pairsOfAccount_.erase(count);
        pairs_.erase(victim);
      }
    }
    it = pairs_.emplace(pair, Success{}).first;
    ++pairsOfAccount_[pair.account];
  }
  it->second.lastMs = nowMs;
}

bool SignOnHistory::addressFails(const ClientAddress& address, long long nowMs, int othersInFlight) const {
  if (othersInFlight > 0) return true;
  const Sketch::Found f = addressFailures_.find(cellsOf('a', address, nullptr), nowMs);
  if (f.lastMs < 0) return false;
  const auto it = addresses_.find(address);
  return it == addresses_.end() || f.lastMs > it->second;
}

SignOnHistory::Standing SignOnHistory::standingOf(const ClientAddress& address, const std::string& account,
                                                  long long nowMs, const Attempt* self) const {
  const int selfCounted = self != nullptr && self->open && self->counted ? 1 : 0;
  const Pair pair{address, account};
  if (flightOf(pair) - selfCounted > 0) return Standing::kFailing;
  const Sketch::Found f = pairFailures_.find(cellsOf('p', address, &account), nowMs);
  const auto success = pairs_.find(pair);
  const long long succeededMs = success == pairs_.end() ? -1 : success->second.lastMs;
  if (f.lastMs >= 0 && f.lastMs > succeededMs) return Standing::kFailing;
  if (succeededMs >= 0) return Standing::kSignedOn;
  // An account not seen at the address takes the failures of the address and of the
  // network round it, never the address's successes: what one account proved there
  // vouches for no other (an attacker with an account of its own, signed on from a
  // crowd of addresses, would otherwise lend its guesses for other accounts the
  // standing of a terminal not seen before, and they would share its turns).
  if (addressFails(address, nowMs, flightAt(address) - selfCounted)) return Standing::kFailing;
  const int neighbours = networkFailures_.find(cellsOf('n', address.network(), nullptr), nowMs).count +
                         flightIn(address.network()) - flightAt(address);
  return neighbours >= policy_.failingNeighbours ? Standing::kFailing : Standing::kNew;
}

SignOnHistory::Standing SignOnHistory::standing(const ClientAddress& address, const std::string& account,
                                                long long nowMs) const {
  return standingOf(address, account, nowMs, nullptr);
}

SignOnHistory::Standing SignOnHistory::standing(const Attempt& attempt, long long nowMs) const {
  return standingOf(attempt.address, attempt.account, nowMs, &attempt);
}

SignOnHistory::Standing SignOnHistory::standing(const ClientAddress& address, long long nowMs) const {
  if (addressFails(address, nowMs, 0)) return Standing::kFailing;
  if (addresses_.contains(address)) return Standing::kSignedOn;
  const int neighbours = networkFailures_.find(cellsOf('n', address.network(), nullptr), nowMs).count;
  return neighbours >= policy_.failingNeighbours ? Standing::kFailing : Standing::kNew;
}

void SignOnHistory::checkTook(long long startedMs, long long endedMs) {
  // Workers finish out of order: a check that ended in an earlier minute than one
  // already taken counts in its own minute (or not at all, when that is older than
  // the two kept), and never moves the minutes back.
  const long long minute = endedMs / 60000;
  if (minute > checksMinute_) {
    longestCheckMs_[1] = minute == checksMinute_ + 1 ? longestCheckMs_[0] : 0;
    longestCheckMs_[0] = 0;
    checksMinute_ = minute;
  }
  const long long took = endedMs - startedMs;
  if (minute == checksMinute_) {
    longestCheckMs_[0] = std::max(longestCheckMs_[0], took);
  } else if (minute == checksMinute_ - 1) {
    longestCheckMs_[1] = std::max(longestCheckMs_[1], took);
  }
}

long long SignOnHistory::answerAt(const Attempt& attempt, long long startedMs, long long nowMs) const {
  const long long longest = std::max(longestCheckMs_[0], longestCheckMs_[1]);
  return std::max({nowMs, attempt.failureAnswerMs, startedMs + longest});
}

}  // namespace signon
