#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <vector>

#include "host/app/config_keys.h"
#include "host/cli/cli.h"

namespace vx::cli {

// One request to the bridge running for this user and its answer; throws std::runtime_error when
// the bridge does not answer. Empty: no bridge runs.
using BridgeRequest = std::function<nlohmann::json(const nlohmann::json&)>;

// Finds the bridge running for this user (an empty BridgeRequest when none runs). Called once,
// after the arguments were found valid.
using BridgeConnector = std::function<BridgeRequest()>;

// `config list | get KEY | set KEY VALUE`, reaching the running bridge through `connect`: with
// one, the values come from it and the interface settings are set through it; without one the
// settings file is read and written. Returns the exit code (0, 1 failed, 2 usage).
int run_config_command(const Args& args, const BridgeConnector& connect);

// Every known settings key with its value in effect: the bridge's answer when `bridge` is one,
// else from the settings file and this workstation's defaults.
std::vector<host::ConfigEntry> config_in_effect(const BridgeRequest& bridge);

}  // namespace vx::cli
