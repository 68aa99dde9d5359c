#pragma once

#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/app/storage_like.h"
#include "core/app/workstation.h"

namespace vx::core {

// The five interface settings the operator edits.
enum class SettingKey { gdtInDir, gdtOutDir, gdtEncoding, senderId, receiverId };

inline constexpr std::array<SettingKey, 5> kAllSettingKeys = {SettingKey::gdtInDir, SettingKey::gdtOutDir,
                                                             SettingKey::gdtEncoding, SettingKey::senderId,
                                                             SettingKey::receiverId};

// "gdtInDir", …: the name in the state document and in actions.
std::string_view settingName(SettingKey key);
// "pvs_gdtInDir", …: the key in the persistent store.
std::string_view settingStoreKey(SettingKey key);
// The setting of a name ("gdtInDir") or of a store key ("pvs_gdtInDir").
std::optional<SettingKey> settingFromName(std::string_view name);

struct BridgeSettings {
  std::string gdtInDir;
  std::string gdtOutDir;
  std::string gdtEncoding;
  std::string senderId;
  std::string receiverId;

  std::string& operator[](SettingKey key);
  const std::string& operator[](SettingKey key) const;
  bool operator==(const BridgeSettings&) const = default;

  // {"gdtInDir": …, "gdtOutDir": …, "gdtEncoding": …, "senderId": …, "receiverId": …}
  nlohmann::ordered_json toJson() const;
  // The settings of a JSON object with the five names; a missing or non-text value keeps the
  // value of `base`.
  static BridgeSettings fromJson(const nlohmann::json& json, const BridgeSettings& base);
};

// The built-in defaults: macOS "/Users/Shared/Velantrix/in" and "…/out" with "ISO-8859-15";
// Windows "C:\GDT\IN" and "C:\GDT\OUT"; Linux "~/GDT/in" and "~/GDT/out" with the home directory
// expanded (a Windows path would become an odd relative directory name there); "IBM850"
// elsewhere; sender "VELANT", receiver "TOMEDO".
BridgeSettings defaultSettings(const WorkstationProfile& workstation);

// The settings as the store holds them; a key that is absent or empty takes its default.
BridgeSettings loadSettings(const StorageLike& store, const BridgeSettings& defaults);

}  // namespace vx::core
