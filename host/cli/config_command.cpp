#include <iostream>

#include "core/app/bridge_settings.h"
#include "core/crypto/practice_key.h"
#include "host/cli/bridge_client.h"
#include "host/cli/cli.h"
#include "host/stores/settings_store.h"

namespace vx::cli {

int run_config(const Args& args) {
  const bool get = args.size() == 2 && args[0] == "get";
  const bool set = args.size() == 3 && args[0] == "set";
  if (!get && !set)
    return usage_error("Aufruf: velantrix-bridge config get SCHLÜSSEL | velantrix-bridge config set SCHLÜSSEL WERT");
  // The five interface settings may also be named as the page names them ("gdtInDir").
  const auto setting = core::settingFromName(args[1]);
  const std::string key = setting ? std::string(core::settingStoreKey(*setting)) : args[1];
  // Practice keys of earlier installations may still sit in the settings; they are secrets and
  // neither shown nor accepted on a command line.
  if (key.starts_with(core::kPracticeKeyNamePrefix)) {
    std::cerr << "Praxisschlüssel werden nicht über die Einstellungen gelesen oder gesetzt; sie liegen im "
                 "Schlüsselbund des Systems.\n";
    return 1;
  }

  // A setting of the interface goes through the running bridge, so its loops follow at once.
  if (set && setting) {
    if (auto bridge = connect_to_bridge()) {
      std::string name(core::settingName(*setting));
      nlohmann::json answer = bridge->request({{"action", "setSetting"}, {"key", name}, {"value", args[2]}});
      if (answer.value("ok", false)) answer = bridge->request({{"action", "saveConfig"}});
      if (!answer.value("ok", false)) {
        std::cerr << answer.value("error", "Die Bridge hat die Einstellung nicht übernommen.") << "\n";
        return 1;
      }
      return 0;
    }
  }

  host::SettingsStore settings;
  if (get) {
    auto value = settings.getItem(key);
    if (!value) {
      std::cerr << "Kein Wert für \u201E" << key << "\u201C gespeichert.\n";
      return 1;
    }
    std::cout << *value << "\n";
    return 0;
  }
  try {
    settings.setItem(key, args[2]);
  } catch (const core::StorageError& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
  return 0;
}

}  // namespace vx::cli
