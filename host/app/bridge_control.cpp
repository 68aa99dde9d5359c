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

ControlHandler make_bridge_control_handler(core::CoreRuntime& runtime, core::App& app) {
  return [&runtime, &app](const nlohmann::json& request, const std::shared_ptr<ControlConnection>& connection) {
    if (request.is_object() && request.value("action", nlohmann::json()) == "subscribeLog") {
      follow_log(runtime, app, connection);
      return;
    }
    connection->send(runtime.run_blocking(core::performAction(app, request)));
  };
}

}  // namespace vx::host
