// `velantrix-bridge config list|get|set` whatever the way to the running bridge: the settings as
// the bridge uses them. With a running bridge the values come from it and the interface settings
// are set there, so its loops follow at once; without one the command reads and writes the
// settings file.
#include "host/cli/config_cli.h"

#include <algorithm>
#include <iostream>

#include "core/app/bridge_settings.h"
#include "core/crypto/practice_key.h"
#include "host/app/workstation.h"
#include "host/charset/gdt_charset.h"
#include "host/loopback/loopback_endpoint.h"
#include "host/stores/settings_store.h"

namespace vx::cli {

namespace {

constexpr const char* kUsage =
    "Aufruf: velantrix-bridge config list | config get SCHLÜSSEL | config set SCHLÜSSEL WERT";

std::string quoted(const std::string& text) { return "\u201E" + text + "\u201C"; }

std::string known_keys() {
  std::string keys;
  for (std::string_view key : host::known_config_keys()) keys += (keys.empty() ? "" : ", ") + std::string(key);
  return keys;
}

// Says which character set a label that is none of the form's four leads to.
void explain_encoding(const std::string& label) {
  host::GdtCharset charset = host::select_gdt_charset(label);
  if (host::is_fallback_gdt_charset(label)) {
    std::cerr << "Hinweis: Den Zeichensatz " << quoted(label)
              << " kennt die Bridge nicht; GDT-Dateien werden in Windows-1252 gelesen und geschrieben.\n";
  } else if (charset.kind == host::GdtCharsetKind::looked_up) {
    std::cerr << "Hinweis: " << quoted(label)
              << " ist keiner der vier Zeichensätze des Formulars; GDT-Dateien werden in "
              << host::whatwg_encoding_name(charset.encoding) << " gelesen und geschrieben.\n";
  }
}

int list(const BridgeRequest& bridge) {
  for (const auto& entry : config_in_effect(bridge)) {
    std::string line = entry.key;
    line.resize(std::max<std::size_t>(line.size() + 1, 24), ' ');
    line += entry.value;
    if (entry.isDefault) line += "  (Standard)";
    std::cout << line << "\n";
  }
  return 0;
}

int get(const BridgeRequest& bridge, const std::string& key) {
  for (const auto& entry : config_in_effect(bridge)) {
    if (entry.key == key) {
      std::cout << entry.value << "\n";
      return 0;
    }
  }
  std::cerr << "Die Bridge nennt keinen Wert für " << quoted(key) << ".\n";
  return 1;
}

int set(const BridgeRequest& bridge, const std::string& key, const std::string& value) {
  if (auto refusal = host::config_value_refusal(key, value)) return usage_error(*refusal);
  const auto setting = core::settingFromName(key);
  if (setting == core::SettingKey::gdtEncoding) explain_encoding(value);

  // An interface setting goes through the running bridge, so its loops follow at once.
  if (setting && bridge) {
    std::string name(core::settingName(*setting));
    nlohmann::json answer = bridge({{"action", "setSetting"}, {"key", name}, {"value", value}});
    if (answer.value("ok", false)) answer = bridge({{"action", "saveConfig"}});
    if (!answer.value("ok", false)) {
      std::cerr << answer.value("error", "Die Bridge hat die Einstellung nicht übernommen.") << "\n";
      return 1;
    }
    return 0;
  }
  try {
    host::SettingsStore settings;
    settings.setItem(key, value);
  } catch (const core::StorageError& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
  if (bridge && key == host::kAllowedWebOriginsSetting)
    std::cerr << "Hinweis: Die laufende Bridge übernimmt " << quoted(key) << " bei ihrem nächsten Start.\n";
  return 0;
}

}  // namespace

// Every known key with its value in effect: the running bridge's answer, else the stores'.
std::vector<host::ConfigEntry> config_in_effect(const BridgeRequest& bridge) {
  if (bridge) {
    nlohmann::json answer = bridge({{"action", "config"}});
    if (answer.is_object() && answer.value("ok", false)) return host::config_from_json(answer["config"]);
  }
  host::SettingsStore settings;
  return host::effective_config(settings, core::defaultSettings(host::this_workstation()));
}

int run_config_command(const Args& args, const BridgeConnector& connect) {
  const bool is_list = args.size() == 1 && args[0] == "list";
  const bool is_get = args.size() == 2 && args[0] == "get";
  const bool is_set = args.size() == 3 && args[0] == "set";
  if (!is_list && !is_get && !is_set) return usage_error(kUsage);
  // Practice keys of earlier installations may still sit in the settings; they are secrets and
  // neither shown nor accepted on a command line.
  if (!is_list && args[1].starts_with(core::kPracticeKeyNamePrefix)) {
    std::cerr << "Praxisschlüssel werden nicht über die Einstellungen gelesen oder gesetzt; sie liegen im "
                 "Schlüsselbund des Systems.\n";
    return 1;
  }
  std::optional<std::string> key;
  if (!is_list) {
    key = host::config_key_of(args[1]);
    if (!key)
      return usage_error("Unbekannter Schlüssel " + quoted(args[1]) + ". Bekannte Schlüssel: " + known_keys() + ".");
  }

  const BridgeRequest bridge = connect();
  try {
    if (is_list) return list(bridge);
    if (is_get) return get(bridge, *key);
    return set(bridge, *key, args[2]);
  } catch (const std::exception& e) {
    std::cerr << "Die Bridge hat nicht geantwortet (" << e.what() << ").\n";
    return 1;
  }
}

}  // namespace vx::cli
