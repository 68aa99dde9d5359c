/*
 * Wires commands to the core's HostApi and host events to the core's listeners; the destructor
 * stops the watcher first.
 */
#include "host/app/core_host.h"

#include "host/commands/host_commands.h"

namespace vx::host {

CoreHost::CoreHost(asio::any_io_executor core)
    : commands_(make_host_commands(state_)), port_(commands_, executor_), api_(port_, core) {
  state_.events = make_core_event_sink(api_.events());
}

CoreHost::~CoreHost() { state_.watcher.replace(nullptr); }

}  // namespace vx::host
