// The order in which sign-ons get a worker, shared fairly among client addresses.
//
// Requests wait by their standing (SignOnHistory: of their address and account): those
// that signed on last time go first, then those not known yet, then those that failed
// last time, and these last never hold more than their
// share of the workers (a quarter, at least one), so that a crowd of guessers can
// neither make the others wait a round of their queue nor take every password check.
// Every fourth request handed on is a new one when one waits, so known ones, however
// many, never starve a terminal not seen before. Within a standing, requests are taken
// in turn by address (round-robin over the
// addresses that have requests waiting), each address's own in the order they came:
// however many requests one address or a group of addresses queue, a request from an
// address with none waiting is taken within one round.
//
// A request is handed on only when a worker is free, so requests wait here, where the
// server still sees them, not in the workers' queue: a request whose terminal has gone
// is skipped when its turn comes (`live`), and costs no password check. A request's
// standing is asked again when its turn comes, so one whose standing changed while it
// waited (its address failed meanwhile) moves to the queue it now belongs to.
//
// Used by the server's event thread alone; holds what its callers put in (the server
// puts at most one request per connection, so it is bounded by the connection table).
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <unordered_map>

#include "signon/signon_client_address.h"
#include "signon/signon_history.h"

namespace signon {

template <class T>
class SignOnQueue {
 public:
  using Standing = SignOnHistory::Standing;

  explicit SignOnQueue(int workers)
      : workers_(workers > 0 ? workers : 1), failingShare_(workers_ / 4 > 0 ? workers_ / 4 : 1) {}

  void push(const ClientAddress& address, Standing standing, T request) {
    Turns& q = queues_[index(standing)];
    std::deque<T>& mine = q.waiting[address];
    if (mine.empty()) q.turns.push_back(address);
    mine.push_back(std::move(request));
  }

  struct Taken {
    T request;
    Standing standing;
  };
  // The next request to hand to a free worker, none when no worker is free or none may
  // go now. `standingOf(address, request)` says where a request stands now;
  // `live(request)` false drops the request unseen.
  template <class StandingOf, class Live>
  std::optional<Taken> next(StandingOf standingOf, Live live) {
    if (inWork_ >= workers_) return std::nullopt;
    // Every fourth worker handed on goes to a new request first when one waits, so a
    // steady stream of known ones never starves a terminal not seen before.
    const bool newFirst = (taken_ + 1) % 4 == 0 && !queues_[index(Standing::kNew)].turns.empty();
    if (newFirst) {
      if (auto t = takeFrom(index(Standing::kNew), standingOf, live)) return t;
    }
    for (int s = 0; s < 3; ++s) {
      if (s == index(Standing::kFailing) && failingInWork_ >= failingShare_) break;
      bool moved = false;
      if (auto t = takeFrom(s, standingOf, live, &moved)) return t;
      if (moved) return next(standingOf, live);
    }
    return std::nullopt;
  }

  // A worker has finished a request taken with `standing`.
  void done(Standing standing) {
    --inWork_;
    if (standing == Standing::kFailing) --failingInWork_;
  }

 private:
  // The next live request of standing `s` in turn by address; requests whose standing
  // changed move where they now stand (`moved`: some to a better one).
  template <class StandingOf, class Live>
  std::optional<Taken> takeFrom(int s, StandingOf standingOf, Live live, bool* moved = nullptr) {
    Turns& q = queues_[s];
    while (!q.turns.empty()) {
      const ClientAddress address = q.turns.front();
      q.turns.pop_front();
      const auto it = q.waiting.find(address);
      std::optional<T> found;
      while (!it->second.empty() && !found) {
        T r = std::move(it->second.front());
        it->second.pop_front();
        if (!live(r)) continue;
        const int now = index(standingOf(address, r));
        if (now == s) {
          found.emplace(std::move(r));
        } else {
          // The request's standing changed while it waited: it goes where it stands
          // now, behind what waits there.
          push(address, static_cast<Standing>(now), std::move(r));
          if (moved != nullptr && now < s) *moved = true;
        }
      }
      if (it->second.empty()) {
        q.waiting.erase(it);
      } else {
        q.turns.push_back(address);
      }
      if (found) {
        ++inWork_;
        ++taken_;
        if (s == index(Standing::kFailing)) ++failingInWork_;
        return Taken{std::move(*found), static_cast<Standing>(s)};
      }
      if (moved != nullptr && *moved) return std::nullopt;
    }
    return std::nullopt;
  }

  struct Turns {
    std::unordered_map<ClientAddress, std::deque<T>> waiting;
    std::deque<ClientAddress> turns;  // addresses with requests, in the order of their turns
  };
  static int index(Standing s) { return static_cast<int>(s); }

  const int workers_;
  const int failingShare_;
  int inWork_ = 0;
  int failingInWork_ = 0;
  unsigned taken_ = 0;
  std::array<Turns, 3> queues_;
};

}  // namespace signon
