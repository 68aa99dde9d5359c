#include "host/app/single_bridge.h"

#include <iostream>

#include "host/control/control_paths.h"

namespace vx::host {

std::optional<InstanceLock> claim_single_bridge() {
  try {
    auto lock = InstanceLock::acquire(instance_lock_path());
    if (!lock) std::cerr << "Velantrix PVS Bridge: " << kBridgeAlreadyRunningText << std::endl;
    return lock;
  } catch (const std::exception& e) {
    std::cerr << "Velantrix PVS Bridge: Die Sperrdatei der Bridge kann nicht angelegt werden (" << e.what() << ")."
              << std::endl;
    return std::nullopt;
  }
}

}  // namespace vx::host
