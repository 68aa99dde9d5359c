#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "host/exec/command_executor.h"

namespace vx::host {

// A thread of its own that runs posted tasks one after another, in the order they were posted.
// The destructor runs what is already queued, then ends the thread.
class SerialExecutor final : public CommandExecutor {
 public:
  SerialExecutor();
  ~SerialExecutor() override;
  void post(std::function<void()> task) override;

 private:
  void run();
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace vx::host
