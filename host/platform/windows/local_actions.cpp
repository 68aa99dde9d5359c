// The bridge commands' own steps while no bridge runs, on Windows: not yet (the controller on
// the stores needs the keyring's Windows port). With a running bridge the commands work.
#include "host/cli/local_actions.h"

#include <iostream>

#include "host/cli/bridge_client.h"

namespace vx::cli {

namespace {

void not_without_bridge_yet(const char* command) {
  std::cerr << kNoBridgeText << " Der Befehl \u201E" << command
            << "\u201C ohne laufende Bridge ist unter Windows noch nicht verfügbar.\n";
}

}  // namespace

std::optional<nlohmann::json> pair_locally(const std::string&) {
  not_without_bridge_yet("pair");
  return std::nullopt;
}

std::optional<bool> unpair_locally() {
  not_without_bridge_yet("unpair");
  return std::nullopt;
}

std::optional<nlohmann::json> import_locally(const nlohmann::json&) {
  not_without_bridge_yet("import");
  return std::nullopt;
}

int print_saved_log() {
  not_without_bridge_yet("log");
  return 2;
}

}  // namespace vx::cli
