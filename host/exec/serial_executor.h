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

  // Ends the thread after the task that runs at the moment; tasks still queued, and any posted
  // from now on, are dropped without running. For a shutdown in which what the tasks use (and
  // whoever waits for their outcome) is about to go. Not from a task of this executor.
  void stop();

 private:
  void run();
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  bool dropping_ = false;
  std::thread thread_;
};

}  // namespace vx::host
