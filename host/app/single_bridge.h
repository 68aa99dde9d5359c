#pragma once

#include <optional>
#include <string>

#include "host/control/instance_lock.h"

namespace vx::host {

inline constexpr const char* kBridgeAlreadyRunningText =
    "Für diesen Benutzer läuft bereits eine Velantrix PVS Bridge. Eine zweite würde dieselben Verzeichnisse "
    "bearbeiten und wird deshalb nicht gestartet. Die laufende Bridge erreichen Sie mit „velantrix-bridge status“.";

// Takes the lock of the one bridge per user: nothing when another process holds it, or, with the
// operator's text in `failure`, when it cannot be taken at all.
std::optional<InstanceLock> try_single_bridge_lock(std::string& failure);

// Takes the lock of the one bridge per user. When another bridge holds it, or the lock cannot
// be taken at all, says so on stderr and yields nothing: the caller ends with exit code 1.
std::optional<InstanceLock> claim_single_bridge();

}  // namespace vx::host
