#pragma once

#include <functional>

namespace vx::host {

// Where host commands run one at a time in arrival order. The window's GTK main loop is one
// (MainLoopExecutor); the headless bridge uses SerialExecutor.
class CommandExecutor {
 public:
  virtual ~CommandExecutor() = default;
  virtual void post(std::function<void()> task) = 0;
};

}  // namespace vx::host
