#include <iostream>

#include "core/crypto/practice_key.h"
#include "host/cli/cli.h"
#include "host/stores/settings_store.h"

namespace vx::cli {

int run_config(const Args& args) {
  const bool get = args.size() == 2 && args[0] == "get";
  const bool set = args.size() == 3 && args[0] == "set";
  if (!get && !set)
    return usage_error("Aufruf: velantrix-bridge config get SCHLÜSSEL | velantrix-bridge config set SCHLÜSSEL WERT");
  const std::string& key = args[1];
  // Practice keys of earlier installations may still sit in the settings; they are secrets and
  // neither shown nor accepted on a command line.
  if (key.starts_with(core::kPracticeKeyNamePrefix)) {
    std::cerr << "Praxisschlüssel werden nicht über die Einstellungen gelesen oder gesetzt; sie liegen im "
                 "Schlüsselbund des Systems.\n";
    return 1;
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
