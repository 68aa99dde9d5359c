#pragma once

#include <asio/any_io_executor.hpp>

#include "core/runtime/host_api.h"
#include "host/commands/command_surface.h"
#include "host/app/core_host_port.h"
#include "host/commands/event_sink.h"
#include "host/app/host_state.h"
#include "host/exec/serial_executor.h"

namespace vx::host {

// The host of a process without a window, as the core reaches it: the host state, the full
// command table on a serial executor of its own, and the core's HostApi with the host's events
// (the watcher's reports among them) wired to the core's listeners. For the headless tools, the
// tests and the benchmarks.
class CoreHost {
 public:
  explicit CoreHost(asio::any_io_executor core);
  // Stops the watcher, then runs the commands still queued.
  ~CoreHost();
  CoreHost(const CoreHost&) = delete;
  CoreHost& operator=(const CoreHost&) = delete;

  core::HostApi& api() { return api_; }
  HostState& state() { return state_; }

 private:
  HostState state_;
  CommandSurface commands_;
  CoreHostPort port_;
  SerialExecutor executor_;  // after the port: queued commands still reach it while it drains
  core::HostApi api_;
};

}  // namespace vx::host
