#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app/bridge_settings.h"
#include "core/app/storage_like.h"

namespace vx::host {

// The settings keys a technician reads and sets (`config list|get|set`), their values in effect
// and what may be stored under them. Practice keys and the bridge's own bookkeeping (replay
// store, export journal) are none of them.

// One key with the value the bridge uses.
struct ConfigEntry {
  std::string key;
  std::string value;       // the stored value, else the built-in default
  bool isDefault = false;  // nothing (or an empty text) is stored: `value` is the default
  bool operator==(const ConfigEntry&) const = default;
};

// The known keys, in the order `config list` shows them.
const std::vector<std::string_view>& known_config_keys();

// The key a name means: a known key as written, or one of the five interface settings as the
// page names it ("gdtInDir"). Nothing for any other name.
std::optional<std::string> config_key_of(std::string_view name);

// Every known key with its value in effect. `current`: the interface settings a running bridge
// works with (they include an edit whose write failed); without it the stored values over the
// defaults. The installation id is generated at the first start: before that its value is empty.
std::vector<ConfigEntry> effective_config(const core::StorageLike& store, const core::BridgeSettings& defaults,
                                          const std::optional<core::BridgeSettings>& current = std::nullopt);

// Why `value` may not be stored under the known key `key` (German, for the operator), or
// nothing when it may. The pairing identity, the installation id and the last exported codes are
// the bridge's own; pvs_allowedWebOrigins must be a JSON list of origins scheme://host[:port].
std::optional<std::string> config_value_refusal(std::string_view key, std::string_view value);

// The entries as the control channel carries them: [{"key","value","default"}…], and back
// (entries that are not objects of that shape are skipped).
nlohmann::json config_to_json(const std::vector<ConfigEntry>& entries);
std::vector<ConfigEntry> config_from_json(const nlohmann::json& json);

}  // namespace vx::host
