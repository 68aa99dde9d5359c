#pragma once

namespace vx::host {

// The operator's "stop" for a long-running mode: SIGINT and SIGTERM on Linux, Ctrl+C, Ctrl+Break
// and the console window closing on Windows. Construct it before any thread exists: on Linux the
// signals are blocked on the calling thread, every thread started later inherits the mask, and
// wait() is the only place they arrive. One per process.
class StopSignals {
 public:
  StopSignals();
  // Blocks until the stop arrives; returns the signal number (Windows: SIGINT for Ctrl+C, SIGTERM
  // for the others).
  int wait();
  // The same stop from inside the process (the tray's "Beenden", the session ending), any thread:
  // wait() returns SIGTERM.
  static void request();
};

}  // namespace vx::host
