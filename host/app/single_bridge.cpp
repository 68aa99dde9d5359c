#include "host/app/single_bridge.h"

#include <iostream>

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

std::optional<InstanceLock> claim_single_bridge() {
  std::string failure;
  auto lock = try_single_bridge_lock(failure);
  if (!failure.empty())
    std::cerr << "Velantrix PVS Bridge: " << failure << std::endl;
  else if (!lock)
    std::cerr << "Velantrix PVS Bridge: " << kBridgeAlreadyRunningText << std::endl;
  return lock;
}

}  // namespace vx::host
