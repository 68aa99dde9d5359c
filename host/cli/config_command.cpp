// `velantrix-bridge config` with the control channel as the way to the running bridge.
#include <optional>

#include "host/cli/bridge_client.h"
#include "host/cli/config_cli.h"

namespace vx::cli {

namespace {

BridgeRequest requests_to(std::optional<host::ControlClient>& bridge) {
  if (!bridge) return {};
  return [&bridge](const nlohmann::json& request) { return bridge->request(request); };
}

}  // namespace

std::vector<host::ConfigEntry> current_config(std::optional<host::ControlClient>& bridge) {
  return config_in_effect(requests_to(bridge));
}

int run_config(const Args& args) {
  std::optional<host::ControlClient> bridge;
  return run_config_command(args, [&bridge] {
    if (auto found = connect_to_bridge()) bridge.emplace(std::move(*found));
    return requests_to(bridge);
  });
}

}  // namespace vx::cli
