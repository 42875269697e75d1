// The worker threads of a sign-on service: each takes a job (a sign-on to check), does
// it with PAM's failure delay deferred (ntshim::DeferredFailDelay: no worker sleeps it,
// the service waits it on its own clock, holding no worker), and hands the job back,
// waking the event thread through `wakeFd` (an eventfd it watches).
//
// Jobs are handed on only when a worker is free (the service's SignOnQueue decides
// which), so a job waits here for no longer than a worker takes to pick it up.
#pragma once

#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "ntshim/accounts/accounts.h"

namespace signon {

template <class Job>
class WorkerPool {
 public:
  // Does a job on a worker; `delay` holds what PAM asked to be waited after a failure.
  using Work = std::function<void(Job& job, const ntshim::DeferredFailDelay& delay)>;

  WorkerPool(Work work, int wakeFd) : work_(std::move(work)), wakeFd_(wakeFd) {}
  ~WorkerPool() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    ready_.notify_all();
    for (std::thread& t : threads_) t.join();
  }
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Starts `count` workers: how many did start (a thread the system refuses is left out).
  [[nodiscard]] int start(int count) {
    for (int i = 0; i < count; ++i) {
      try {
        threads_.emplace_back([this] { serve(); });
      } catch (const std::exception&) {
        // fewer workers: the caller sees how many
      }
    }
    return static_cast<int>(threads_.size());
  }

  void push(Job job) {
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(job));
    }
    ready_.notify_one();
  }

  // The jobs done since the last call, in the order they were done.
  std::deque<Job> takeFinished() {
    std::lock_guard lock(mutex_);
    return std::exchange(finished_, {});
  }

 private:
  void serve() {
    for (;;) {
      Job job;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
        if (stopping_) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      {
        const ntshim::DeferredFailDelay delay;
        work_(job, delay);
      }
      bool wasEmpty = false;
      {
        std::lock_guard lock(mutex_);
        wasEmpty = finished_.empty();
        finished_.push_back(std::move(job));
      }
      // One wake-up for a batch: the event thread takes all that finished at once.
      if (wasEmpty) {
        const std::uint64_t one = 1;
        // A write refused means the counter is full: the event thread is awake anyway.
        (void)!::write(wakeFd_, &one, sizeof one);
      }
    }
  }

  const Work work_;
  const int wakeFd_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Job> jobs_;
  std::deque<Job> finished_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace signon
