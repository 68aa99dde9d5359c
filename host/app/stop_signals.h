#pragma once

#include <signal.h>

namespace vx::host {

// SIGINT and SIGTERM as the way to end a long-running mode cleanly. Construct it before any
// thread exists: the signals are blocked on the calling thread, every thread started later
// inherits the mask, and wait() is the only place they arrive.
class StopSignals {
 public:
  StopSignals();
  // Blocks until SIGINT or SIGTERM arrives; returns the signal number.
  int wait();

 private:
  sigset_t signals_;
};

}  // namespace vx::host
