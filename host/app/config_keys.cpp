/*
 * Lists, reads and checks the settings keys a technician may see: the interface settings from
 * core::kAllSettingKeys, followed by five other keys with fallbacks. effective_config resolves
 * each key's value against a store, the settings of a running bridge if given, and the defaults.
 * config_value_refusal rejects writes to keys the bridge keeps itself and malformed origin lists.
 * config_to_json and config_from_json carry the entries over the control channel.
 */
#include "host/app/config_keys.h"

#include <algorithm>
#include <array>
#include <regex>

#include "core/app/exported_codes_store.h"
#include "core/app/installation_id.h"
#include "host/loopback/loopback_endpoint.h"

namespace vx::host {

namespace {

constexpr const char* kPracticeIdKey = "pvs_practiceId";
constexpr const char* kUserIdKey = "pvs_userId";

// The keys besides the five interface settings, with what holds while none is stored.
struct OtherKey {
  std::string_view key;
  std::string_view fallback;
};
constexpr std::array<OtherKey, 5> kOtherKeys = {{
    {kAllowedWebOriginsSetting, "[]"},
    {kPracticeIdKey, ""},
    {kUserIdKey, ""},
    {core::kInstallationIdKey, ""},
    {core::kLastExportedCodesKey, "[]"},
}};

// An empty stored text counts as nothing stored, so it never overrides a default and leaves the
// entry marked as default.
bool stored(const core::StorageLike& store, std::string_view key, std::string& value) {
  auto item = store.getItem(key);
  if (!item || item->empty()) return false;
  value = std::move(*item);
  return true;
}

// scheme://host[:port] as a browser sends it in Origin (letter case aside): a host name, an IPv4
// address or a bracketed IPv6 address, and no path, query or fragment.
bool is_origin(const std::string& text) {
  static const std::regex form(
      "[A-Za-z][A-Za-z0-9+.-]*://"
      "(\\[[0-9A-Fa-f:.]+\\]|[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?(\\.[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?)*)"
      "(:([0-9]{1,5}))?");
  std::smatch match;
  if (!std::regex_match(text, match, form)) return false;
  if (!match[6].matched) return true;
  long port = std::stol(match[6].str());
  return port >= 1 && port <= 65535;
}

constexpr const char* kOriginForm = "schema://host[:port] ohne Pfad, z. B. https://praxis.example.de:8443";

}  // namespace

const std::vector<std::string_view>& known_config_keys() {
  // Built once, on the first call. The interface settings come first, then kOtherKeys in their
  // array order.
  static const std::vector<std::string_view> keys = [] {
    std::vector<std::string_view> all;
    for (core::SettingKey key : core::kAllSettingKeys) all.push_back(core::settingStoreKey(key));
    for (const auto& other : kOtherKeys) all.push_back(other.key);
    return all;
  }();
  return keys;
}

std::optional<std::string> config_key_of(std::string_view name) {
  // A page name is turned into its store key; a store key of either kind is accepted as written.
  if (auto setting = core::settingFromName(name)) return std::string(core::settingStoreKey(*setting));
  const auto& keys = known_config_keys();
  if (std::find(keys.begin(), keys.end(), name) != keys.end()) return std::string(name);
  return std::nullopt;
}

std::vector<ConfigEntry> effective_config(const core::StorageLike& store, const core::BridgeSettings& defaults,
                                          const std::optional<core::BridgeSettings>& current) {
  std::vector<ConfigEntry> entries;
  for (core::SettingKey key : core::kAllSettingKeys) {
    ConfigEntry entry{std::string(core::settingStoreKey(key)), "", false};
    std::string value;
    bool isStored = stored(store, entry.key, value);
    if (current) {
      // With running settings the value is the one the bridge uses. It counts as default only when
      // nothing is stored and it equals the default, so an unsaved edit is never marked default.
      entry.value = (*current)[key];
      entry.isDefault = !isStored && entry.value == defaults[key];
    } else {
      entry.value = isStored ? value : defaults[key];
      entry.isDefault = !isStored;
    }
    entries.push_back(std::move(entry));
  }
  for (const auto& other : kOtherKeys) {
    // These entries start as the fallback and as default; a non-empty stored value replaces both.
    ConfigEntry entry{std::string(other.key), std::string(other.fallback), true};
    if (stored(store, entry.key, entry.value)) entry.isDefault = false;
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::optional<std::string> config_value_refusal(std::string_view key, std::string_view value) {
  const std::string quoted = "\u201E" + std::string(key) + "\u201C";
  if (key == kPracticeIdKey || key == kUserIdKey)
    return quoted + " setzt die Bridge bei der Kopplung selbst: velantrix-bridge pair oder unpair verwenden.";
  if (key == core::kInstallationIdKey || key == core::kLastExportedCodesKey)
    return quoted + " führt die Bridge selbst; es wird nicht von Hand gesetzt.";
  if (key == kAllowedWebOriginsSetting) {
    // Parsing without exceptions gives a discarded value for bad JSON, which is not an array and
    // so is refused. An empty list "[]" passes.
    auto list = nlohmann::json::parse(value, nullptr, /*allow_exceptions=*/false);
    if (!list.is_array())
      return quoted + " erwartet eine JSON-Liste von Herkünften (" + kOriginForm +
             "), etwa '[\"https://praxis.example.de\"]'.";
    for (const auto& entry : list) {
      // Only the first bad entry is reported. The replace handler keeps dump from throwing on
      // invalid UTF-8 in it.
      if (!entry.is_string() || !is_origin(entry.get<std::string>()))
        return "Keine gültige Herkunft in " + quoted + ": " +
               entry.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + " (erwartet: " + kOriginForm +
               ").";
    }
  }
  // Any other key, the interface settings among them, is accepted here whatever its value.
  return std::nullopt;
}

nlohmann::json config_to_json(const std::vector<ConfigEntry>& entries) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& entry : entries)
    list.push_back({{"key", entry.key}, {"value", entry.value}, {"default", entry.isDefault}});
  return list;
}

std::vector<ConfigEntry> config_from_json(const nlohmann::json& json) {
  std::vector<ConfigEntry> entries;
  if (!json.is_array()) return entries;
  for (const auto& item : json) {
    if (!item.is_object() || !item.value("key", nlohmann::json()).is_string() ||
        !item.value("value", nlohmann::json()).is_string())
      continue;
    // A missing "default" reads as false.
    entries.push_back({item["key"].get<std::string>(), item["value"].get<std::string>(), item.value("default", false)});
  }
  return entries;
}

}  // namespace vx::host
