#pragma once

#include <glib.h>

#include <deque>
#include <functional>
#include <mutex>

#include "host/exec/command_executor.h"

namespace vx::host {

// The window's GLib main loop as the place where host commands run: tasks posted from any
// thread run on the loop's thread, one per loop iteration (so the window keeps drawing between
// commands), strictly in the order they were posted. Must outlive the loop's last iteration.
class MainLoopExecutor final : public CommandExecutor {
 public:
  explicit MainLoopExecutor(GMainContext* context = nullptr);
  ~MainLoopExecutor() override;
  MainLoopExecutor(const MainLoopExecutor&) = delete;
  MainLoopExecutor& operator=(const MainLoopExecutor&) = delete;

  void post(std::function<void()> task) override;

 private:
  static gboolean run_one(gpointer self);

  GMainContext* context_;
  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  GSource* source_ = nullptr;  // attached while tasks wait
};

}  // namespace vx::host
