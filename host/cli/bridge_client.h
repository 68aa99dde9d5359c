#pragma once

#include <optional>

#include "host/control/control_client.h"

namespace vx::cli {

// The channel to the bridge running for this user, or nothing when none runs.
std::optional<host::ControlClient> connect_to_bridge();

}  // namespace vx::cli
