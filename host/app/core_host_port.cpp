#include "host/app/core_host_port.h"

#include "host/commands/file_commands.h"

namespace vx::host {

CoreHostPort::CoreHostPort(const CommandSurface& surface, CommandExecutor& executor)
    : surface_(surface), executor_(executor) {
  register_core_file_commands(core_only_);
}

void CoreHostPort::call(std::string command, nlohmann::json args, ReplyHandler reply) {
  executor_.post([this, command = std::move(command), args = std::move(args), reply = std::move(reply)] {
    const CommandSurface& table = core_only_.has(command) ? core_only_ : surface_;
    CommandResult result = table.dispatch_raw(command, args);
    // Moved, not copied: the value may be a whole attachment.
    reply(result.ok() ? core::HostReply::success(std::move(result.value())) : core::HostReply::failure(result.error()));
  });
}

EventSink make_core_event_sink(core::HostEvents core_events, EventSink next) {
  return [core_events, next = std::move(next)](const std::string& name, const Json& payload) {
    core_events.deliver(name, payload);
    if (next) next(name, payload);
  };
}

}  // namespace vx::host
