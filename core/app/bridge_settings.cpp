/*
 * Maps each of the five SettingKey values to its JSON name and its persistent-store key through
 * one table. Converts BridgeSettings to and from JSON and reads it from the store. Defaults depend
 * on the workstation kind, with the Linux paths built under the home directory. loadSettings and
 * fromJson both start from a base and overwrite only the values they find usable.
 */
#include "core/app/bridge_settings.h"

namespace vx::core {

namespace {

struct SettingNames {
  SettingKey key;
  std::string_view name;
  std::string_view storeKey;
};

// Entries must follow the enum's order, because names() indexes this array by the enum's numeric
// value.
constexpr std::array<SettingNames, 5> kNames = {{
    {SettingKey::gdtInDir, "gdtInDir", "pvs_gdtInDir"},
    {SettingKey::gdtOutDir, "gdtOutDir", "pvs_gdtOutDir"},
    {SettingKey::gdtEncoding, "gdtEncoding", "pvs_gdtEncoding"},
    {SettingKey::senderId, "senderId", "pvs_senderId"},
    {SettingKey::receiverId, "receiverId", "pvs_receiverId"},
}};

const SettingNames& names(SettingKey key) { return kNames[static_cast<std::size_t>(key)]; }

// Trailing slashes are trimmed and a bare root becomes empty. So "/home/a/" gives
// "/home/a/GDT/in", and both "/" and "" give "/GDT/in" rather than "//GDT/in".
std::string underHome(std::string home, std::string_view rest) {
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  if (home == "/") home.clear();
  return home + "/" + std::string(rest);
}

}  // namespace

std::string_view settingName(SettingKey key) { return names(key).name; }
std::string_view settingStoreKey(SettingKey key) { return names(key).storeKey; }

std::optional<SettingKey> settingFromName(std::string_view name) {
  for (const auto& n : kNames)
    if (n.name == name || n.storeKey == name) return n.key;
  return std::nullopt;
}

std::string& BridgeSettings::operator[](SettingKey key) {
  switch (key) {
    case SettingKey::gdtInDir: return gdtInDir;
    case SettingKey::gdtOutDir: return gdtOutDir;
    case SettingKey::gdtEncoding: return gdtEncoding;
    case SettingKey::senderId: return senderId;
    case SettingKey::receiverId: return receiverId;
  }
  // Reached only for a value outside the five enumerators, which then returns gdtInDir.
  return gdtInDir;
}

const std::string& BridgeSettings::operator[](SettingKey key) const {
  // Reuses the non-const switch; the cast only selects that overload, and nothing is written
  // through the reference.
  return const_cast<BridgeSettings&>(*this)[key];
}

nlohmann::ordered_json BridgeSettings::toJson() const {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  for (SettingKey key : kAllSettingKeys) json[std::string(settingName(key))] = (*this)[key];
  return json;
}

BridgeSettings BridgeSettings::fromJson(const nlohmann::json& json, const BridgeSettings& base) {
  BridgeSettings settings = base;
  // Input that is not an object, such as an array or null, returns base unchanged.
  if (!json.is_object()) return settings;
  for (SettingKey key : kAllSettingKeys) {
    auto it = json.find(std::string(settingName(key)));
    if (it != json.end() && it->is_string()) settings[key] = it->get<std::string>();
  }
  return settings;
}

BridgeSettings defaultSettings(const WorkstationProfile& workstation) {
  BridgeSettings s;
  switch (workstation.kind) {
    case Workstation::macos:
      s.gdtInDir = "/Users/Shared/Velantrix/in";
      s.gdtOutDir = "/Users/Shared/Velantrix/out";
      s.gdtEncoding = "ISO-8859-15";
      break;
    case Workstation::windows:
      s.gdtInDir = "C:\\GDT\\IN";
      s.gdtOutDir = "C:\\GDT\\OUT";
      s.gdtEncoding = "IBM850";
      break;
    case Workstation::linux:
      s.gdtInDir = underHome(workstation.homeDirectory, "GDT/in");
      s.gdtOutDir = underHome(workstation.homeDirectory, "GDT/out");
      s.gdtEncoding = "IBM850";
      break;
  }
  s.senderId = "VELANT";
  s.receiverId = "TOMEDO";
  return s;
}

BridgeSettings loadSettings(const StorageLike& store, const BridgeSettings& defaults) {
  BridgeSettings settings = defaults;
  for (SettingKey key : kAllSettingKeys) {
    auto stored = store.getItem(settingStoreKey(key));
    // An empty stored value is treated like an absent one, so that key keeps its default.
    if (stored && !stored->empty()) settings[key] = std::move(*stored);
  }
  return settings;
}

}  // namespace vx::core
