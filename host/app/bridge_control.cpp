#include "host/app/bridge_control.h"

#include "core/app/app_actions.h"

namespace vx::host {

namespace {

void follow_log(core::CoreRuntime& runtime, core::App& app, const std::shared_ptr<ControlConnection>& connection) {
  auto subscription = std::make_shared<core::ObserverSubscription>();
  std::weak_ptr<ControlConnection> peer = connection;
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

ControlHandler make_bridge_control_handler(core::CoreRuntime& runtime, core::App& app, std::function<void()> raise) {
  return [&runtime, &app, raise = std::move(raise)](const nlohmann::json& request,
                                                    const std::shared_ptr<ControlConnection>& connection) {
    const nlohmann::json action = request.is_object() ? request.value("action", nlohmann::json()) : nlohmann::json();
    if (action == "subscribeLog") {
      follow_log(runtime, app, connection);
      return;
    }
    if (action == "raise" && raise) {
      raise();
      connection->send(nlohmann::ordered_json{{"ok", true}});
      return;
    }
    connection->send(runtime.run_blocking(core::performAction(app, request)));
  };
}

}  // namespace vx::host
