/*
 * Turns control-channel requests into answers from the controller, dispatching on the request's
 * "action". "subscribeLog" hands the connection to follow_log, and "raise" calls the given
 * callback. "config" reads the running settings on the core thread and merges them with the store.
 * Anything else goes to performAction, whose answer to "status" gains the loopback state.
 */
#include "host/app/bridge_control.h"

#include "core/app/app_actions.h"
#include "host/app/bridge_services.h"
#include "host/app/config_keys.h"

namespace vx::host {

namespace {

void follow_log(core::CoreRuntime& runtime, core::App& app, const std::shared_ptr<ControlConnection>& connection) {
  auto subscription = std::make_shared<core::Subscription>();
  // The subscription holds only a weak reference, so it does not keep a closed connection alive;
  // entries arriving after the peer is gone are dropped.
  std::weak_ptr<ControlConnection> peer = connection;
  // Replay and subscription happen in one core-thread task, so an entry added in between is
  // neither lost nor sent twice. The replay walks the stored entries from back to front.
  runtime.run_on_core([&] {
    const auto& entries = app.log().entries();
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) connection->send(it->toJson());
    *subscription = app.subscribeLog([peer](const core::LogEntry& entry) {
      if (auto open = peer.lock()) open->send(entry.toJson());
    });
  });
  // The observer list belongs to the core thread: the subscription ends there.
  connection->on_close([&runtime, subscription] { runtime.post([subscription] { subscription->reset(); }); });
}

}  // namespace

ControlHandler make_bridge_control_handler(core::CoreRuntime& runtime, core::App& app,
                                           const core::StorageLike& settings, const LoopbackServer* loopback,
                                           std::function<void()> raise) {
  return [&runtime, &app, &settings, loopback, raise = std::move(raise)](
             const nlohmann::json& request, const std::shared_ptr<ControlConnection>& connection) {
    // A non-object request, or one without "action", gives null, which matches no case here and
    // goes to performAction as it is.
    const nlohmann::json action = request.is_object() ? request.value("action", nlohmann::json()) : nlohmann::json();
    if (action == "subscribeLog") {
      follow_log(runtime, app, connection);
      return;
    }
    // Without a callback, "raise" falls through to performAction like any other action.
    if (action == "raise" && raise) {
      raise();
      connection->send(nlohmann::ordered_json{{"ok", true}});
      return;
    }
    if (action == "config") {
      // The interface settings as this bridge works with them, the rest as stored.
      auto current = runtime.run_on_core([&] { return app.state().settings; });
      connection->send(nlohmann::ordered_json{
          {"ok", true},
          {"config", config_to_json(effective_config(settings, core::defaultSettings(this_workstation()), current))}});
      return;
    }
    nlohmann::ordered_json answer = runtime.run_blocking(core::performAction(app, request));
    // The endpoint is the host's: the controller does not know whether it serves.
    if (action == "status" && loopback && answer.is_object())
      answer["loopback"] = loopback_status_document(loopback->status());
    connection->send(answer);
  };
}

}  // namespace vx::host
