#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace vx::test {

// Collects what callbacks on the core thread report, so the test thread can wait for it.
template <class T>
class EventLog {
 public:
  void add(T event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
    changed_.notify_all();
  }

  // Waits until at least `count` events arrived; false at the deadline.
  bool wait_for(std::size_t count, std::chrono::milliseconds deadline = std::chrono::seconds(30)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, deadline, [&] { return events_.size() >= count; });
  }

  std::vector<T> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return events_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<T> events_;
};

}  // namespace vx::test
