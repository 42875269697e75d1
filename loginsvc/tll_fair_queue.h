// The workers' queue, shared fairly among client addresses: requests are taken in
// turn by address (round-robin over the addresses that have requests waiting), each
// address's own in the order they came. However many requests one address or a group
// of addresses queue, a request from an address with none waiting is taken within one
// round.
//
// The queue holds what its callers put in; the server puts at most one request per
// connection, so it is bounded by the connection table.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <unordered_map>

namespace tlld {

template <class T>
class FairQueue {
 public:
  void push(std::uint32_t address, T request) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      std::deque<T>& mine = waiting_[address];
      if (mine.empty()) turns_.push_back(address);
      mine.push_back(std::move(request));
    }
    ready_.notify_one();
  }

  // Waits for a request and takes the next one in turn.
  T pop() {
    std::unique_lock<std::mutex> lock(mutex_);
    ready_.wait(lock, [this] { return !turns_.empty(); });
    const std::uint32_t address = turns_.front();
    turns_.pop_front();
    const auto it = waiting_.find(address);
    T request = std::move(it->second.front());
    it->second.pop_front();
    if (it->second.empty()) {
      waiting_.erase(it);
    } else {
      turns_.push_back(address);
    }
    return request;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::unordered_map<std::uint32_t, std::deque<T>> waiting_;
  std::deque<std::uint32_t> turns_;  // addresses with requests, in the order of their turns
};

}  // namespace tlld
