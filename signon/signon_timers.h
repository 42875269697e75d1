// The timed waits of a sign-on service's event thread (a sign-on's turn, a failure's
// held answer), earliest first. A wait names what it is for by `Key`; one that has
// gone stale (its connection closed, or moved on to another wait) is told apart by the
// caller when it comes due, so nothing is ever taken out early.
//
// Used by the event thread alone.
#pragma once

#include <functional>
#include <queue>
#include <vector>

namespace signon {

template <class Key>
class TimerHeap {
 public:
  void push(long long atMs, Key key) { timers_.push(Timer{atMs, std::move(key)}); }
  bool empty() const { return timers_.empty(); }
  // When the earliest wait is due; call only when not empty.
  long long nextAtMs() const { return timers_.top().atMs; }

  // Calls `due(atMs, key)` for every wait due at `nowMs`, earliest first, each taken out
  // before its call (which may push more).
  template <class Due>
  void runDue(long long nowMs, Due due) {
    while (!timers_.empty() && timers_.top().atMs <= nowMs) {
      Timer t = timers_.top();
      timers_.pop();
      due(t.atMs, t.key);
    }
  }

 private:
  struct Timer {
    long long atMs;
    Key key;
    bool operator>(const Timer& o) const { return atMs > o.atMs; }
  };
  std::priority_queue<Timer, std::vector<Timer>, std::greater<Timer>> timers_;
};

}  // namespace signon
