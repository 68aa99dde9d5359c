#pragma once

#include <optional>
#include <vector>

#include "host/app/config_keys.h"
#include "host/control/control_client.h"

namespace vx::cli {

inline constexpr const char* kNoBridgeText = "Für diesen Benutzer läuft keine Velantrix PVS Bridge.";

// The channel to the bridge running for this user, or nothing when none runs.
std::optional<host::ControlClient> connect_to_bridge();

// The status document of the running bridge with "running":true in front; nothing when no bridge
// runs. Throws std::runtime_error when the bridge does not answer.
std::optional<nlohmann::json> bridge_status();

// Every known settings key with its value in effect: the running bridge's answer when `bridge` is
// one, else from the settings file and the defaults. Throws std::runtime_error when the bridge
// does not answer.
std::vector<host::ConfigEntry> current_config(std::optional<host::ControlClient>& bridge);

}  // namespace vx::cli
