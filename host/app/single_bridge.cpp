#include "host/app/single_bridge.h"

#include <iostream>

#include "host/control/control_client.h"
#include "host/control/control_paths.h"

namespace vx::host {

std::optional<InstanceLock> try_single_bridge_lock(std::string& failure) {
  try {
    return InstanceLock::acquire(instance_lock_path());
  } catch (const std::exception& e) {
    failure = std::string("Die Sperrdatei der Bridge kann nicht angelegt werden (") + e.what() + ").";
    return std::nullopt;
  }
}

std::optional<InstanceLock> claim_single_bridge(bool& held_elsewhere) {
  std::string failure;
  auto lock = try_single_bridge_lock(failure);
  held_elsewhere = !lock && failure.empty();
  if (!failure.empty()) std::cerr << "Velantrix PVS Bridge: " << failure << std::endl;
  return lock;
}

void report_bridge_already_running() {
  std::cerr << "Velantrix PVS Bridge: " << kBridgeAlreadyRunningText << std::endl;
}

bool raise_running_window() {
  try {
    auto bridge = ControlClient::connect(control_socket_path());
    if (!bridge) return false;
    // A bridge that hangs must not hang the second start as well: it then reports the bridge
    // as running, like a headless one.
    bridge->set_answer_time_limit(std::chrono::seconds(5));
    return bridge->request(nlohmann::json{{"action", "raise"}}).value("ok", false) == true;
  } catch (const std::exception&) {
    return false;  // the running bridge went away meanwhile
  }
}

}  // namespace vx::host
