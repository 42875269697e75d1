// The timer facility: a tick thread counting running timers down on the monotonic
// clock, callback threads, the expired list, and ids that are never handed out twice
// while their timer exists.
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdint>
#include <new>
#include <thread>

#include "platform/vor_internal.h"

namespace vor {
namespace {

using Clock = std::chrono::steady_clock;

// Before the first timer whose time is equal or longer; but never before the first
// timer unless that one's time is longer.
void insertRunning(ControlBlock& cb, Timer* t) {
  // The shortest time stays in front, because the tick loop stops at the first timer that is not
  // due. A timer equal to the front one goes behind it.
  auto& list = cb.running;
  if (list.empty() || list.front()->remainingMs > t->remainingMs) {
    list.push_front(t);
    return;
  }
  auto it = std::next(list.begin());
  while (it != list.end() && (*it)->remainingMs < t->remainingMs) ++it;
  list.insert(it, t);
}

// Call with timerLock held and the timer in no list; its id may be given out again afterwards.
void release(ControlBlock& cb, Timer* t) {
  cb.idsInUse.erase(t->id);
  delete t;
}

void runCallback(ControlBlock* cb, Timer* t) {
  // The callback runs without the lock, so it may call the timer functions itself. The timer is in
  // no list meanwhile, so vorTimerStopTimer does not find it.
  int rc = t->callback(t->userValue);
  std::lock_guard<std::mutex> lock(cb->timerLock);
  // A repeating timer goes on only while its callback returns 0.
  if (t->repeat != 1 || rc != 0) {
    release(*cb, t);
  } else {
    // The next interval starts when the callback has finished, so runs of one timer never overlap.
    t->remainingMs = t->intervalMs;
    insertRunning(*cb, t);
  }
}

[[noreturn]] void tickLoop(ControlBlock* cb) {
  auto last = Clock::now();
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto now = Clock::now();
    // The time really passed is subtracted, not a nominal 100 ms, so a late wake-up does not
    // lengthen the timers.
    long long elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - last).count();
    if (elapsed < 0) elapsed = 0;
    last = now;
    std::vector<Timer*> due;
    {
      std::lock_guard<std::mutex> lock(cb->timerLock);
      // Every timer loses the same amount, which keeps the list in order.
      for (Timer* t : cb->running) t->remainingMs -= elapsed;
      while (!cb->running.empty() && cb->running.front()->remainingMs <= 0) {
        Timer* t = cb->running.front();
        cb->running.pop_front();
        if (t->callback) {
          due.push_back(t);
        } else {
          cb->expired.push_back(t);
          if (t->event && *t->event >= 0) {
            std::uint64_t one = 1;
            (void)!::write(*t->event, &one, sizeof one);  // a wake-up lost loses nothing: the expired list holds it
          }
        }
      }
    }
    // Started after the lock is released: the fallback below calls runCallback on this thread, and
    // that takes timerLock itself.
    for (Timer* t : due) {
      try {
        std::thread(runCallback, cb, t).detach();
      } catch (...) {
        runCallback(cb, t);
      }
    }
  }
}

}  // namespace
}  // namespace vor

extern "C" {

int vorTimerStartTimer(int* timerId, int seconds, int userValue, int* event, int repeat,
                       VorTimerCallback callback) {
  // Cleared first, so the early error returns leave 0 as the id.
  if (timerId) *timerId = 0;
  if (seconds <= 0) return VOR_BAD_TIMER_INTERVAL;
  vor::ControlBlock& cb = vor::control();
  std::lock_guard<std::mutex> lock(cb.timerLock);
  if (repeat == 1 && !callback) return VOR_TIMER_NO_CALLBACK;
  auto* t = new (std::nothrow) vor::Timer();
  if (!t) return VOR_NO_MEMORY;
  // Widened before multiplying, since seconds * 1000 can exceed an int.
  t->remainingMs = t->intervalMs = static_cast<long long>(seconds) * 1000;
  t->userValue = userValue;
  t->event = event;
  t->repeat = repeat;
  t->callback = callback;
  while (cb.nextId <= 0 || cb.idsInUse.count(cb.nextId)) cb.nextId = cb.nextId >= INT_MAX ? 1 : cb.nextId + 1;
  // The search above ends on a positive id not in use, going from INT_MAX back to 1.
  t->id = cb.nextId;
  cb.idsInUse.insert(t->id);
  vor::insertRunning(cb, t);
  int result = VOR_OK;
  if (!cb.tickStarted) {
    cb.tickStarted = true;  // a failed start is not tried again
    try {
      std::thread(vor::tickLoop, &cb).detach();
    } catch (...) {
      result = VOR_TIMER_THREAD;
    }
  }
  if (timerId) *timerId = t->id;
  return result;
}

// Looks only at running timers: one already expired stays queued for vorTimerGetPoppedTimer. An
// unknown id also gives VOR_OK.
int vorTimerStopTimer(int timerId) {
  vor::ControlBlock& cb = vor::control();
  std::lock_guard<std::mutex> lock(cb.timerLock);
  for (auto it = cb.running.begin(); it != cb.running.end(); ++it) {
    if ((*it)->id == timerId) {
      vor::Timer* t = *it;
      cb.running.erase(it);
      vor::release(cb, t);
      break;
    }
  }
  return VOR_OK;
}

int vorTimerGetPoppedTimer(int* timerId, int* userValue) {
  vor::ControlBlock& cb = vor::control();
  std::lock_guard<std::mutex> lock(cb.timerLock);
  // An id of 0 means that nothing has expired; userValue is then left as it was.
  if (cb.expired.empty()) {
    if (timerId) *timerId = 0;
    return VOR_OK;
  }
  vor::Timer* t = cb.expired.front();
  cb.expired.pop_front();
  if (timerId) *timerId = t->id;
  if (userValue) *userValue = t->userValue;
  // Taking a timer from the expired list ends it, even if it was started with a repeat value.
  vor::release(cb, t);
  return VOR_OK;
}

}  // extern "C"
