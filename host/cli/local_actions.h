#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace vx::cli {

// What the bridge commands do themselves while no bridge runs for this user: on this user's
// stores, with a LocalController. A system that cannot do one of them says so on stderr and
// returns nothing; the command then ends with exit code 2.

// Pairs with `pin`; the state document afterwards.
std::optional<nlohmann::json> pair_locally(const std::string& pin);

// Unpairs when paired; whether it was.
std::optional<bool> unpair_locally();

// Imports the file of `request` ({"action":"import","path":…}) through the import road while
// holding the bridge's lock (a bridge that starts meanwhile waits, a bridge just started takes
// the request instead); the answer as the bridge gives it.
std::optional<nlohmann::json> import_locally(const nlohmann::json& request);

// `log` with no bridge running: the days kept on disk, oldest first. The exit code.
int print_saved_log();

}  // namespace vx::cli
