#pragma once

#include "core/runtime/host_events.h"
#include "core/runtime/host_port.h"
#include "host/commands/command_surface.h"
#include "host/commands/event_sink.h"
#include "host/exec/command_executor.h"

namespace vx::host {

// Connects the core's HostApi to the host's command table: each call is queued on the host's
// command executor (the GTK main loop, or the headless bridge's serial executor), so commands
// from the core and from the page run one at a time in arrival order.
class CoreHostPort final : public core::HostPort {
 public:
  CoreHostPort(const CommandSurface& surface, CommandExecutor& executor) : surface_(surface), executor_(executor) {}
  void call(std::string command, nlohmann::json args, ReplyHandler reply) override;

 private:
  const CommandSurface& surface_;
  CommandExecutor& executor_;
};

// An event sink that hands every host event to the core's listeners and then to `next` (the
// page, or nothing). It holds its own handle on the core's listener table, so a watcher thread
// that still has a copy cannot reach a destroyed HostApi.
EventSink make_core_event_sink(core::HostEvents core_events, EventSink next = nullptr);

}  // namespace vx::host
