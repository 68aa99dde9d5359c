/*
 * Queues the core's calls on the host's command executor and hands host events to the core's
 * listeners, then to an optional next sink.
 */
#include "host/app/core_host_port.h"

namespace vx::host {

void CoreHostPort::call(std::string command, nlohmann::json args, ReplyHandler reply) {
  executor_.post([this, command = std::move(command), args = std::move(args), reply = std::move(reply)] {
    CommandResult result = surface_.dispatch(command, args);
    // The reply runs on the command executor, right after the dispatch, for success and failure
    // alike.
    reply(result.ok() ? core::HostReply::success(result.value()) : core::HostReply::failure(result.error()));
  });
}

EventSink make_core_event_sink(core::HostEvents core_events, EventSink next) {
  return [core_events, next = std::move(next)](const std::string& name, const Json& payload) {
    core_events.deliver(name, payload);
    // With a null next, the core's listeners are the only receivers.
    if (next) next(name, payload);
  };
}

}  // namespace vx::host
