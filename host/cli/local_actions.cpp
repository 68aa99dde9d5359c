// The bridge commands' own steps while no bridge runs: a LocalController on this user's stores.
#include "host/cli/local_actions.h"

#include <fstream>
#include <iostream>

#include "core/app/app_actions.h"
#include "host/app/single_bridge.h"
#include "host/cli/bridge_client.h"
#include "host/cli/local_controller.h"
#include "host/files/path_syntax.h"
#include "host/logfiles/log_files.h"

namespace vx::cli {

using Json = nlohmann::json;

std::optional<Json> pair_locally(const std::string& pin) {
  LocalController local;
  local.runtime().run_blocking(local.app().handlePair(pin));
  return local.runtime().run_on_core([&] { return Json(local.app().stateDocument()); });
}

std::optional<bool> unpair_locally() {
  LocalController local;
  return local.runtime().run_on_core([&] {
    bool was = local.app().state().isPaired;
    if (was) local.app().handleDisconnect();
    return was;
  });
}

std::optional<Json> import_locally(const Json& request) {
  // Held until the import has ended: a bridge started meanwhile waits for it and then refuses.
  std::string failure;
  std::optional<host::InstanceLock> lock = host::try_single_bridge_lock(failure);
  if (!failure.empty()) return Json{{"ok", false}, {"error", failure}};
  if (!lock) {
    // A bridge that was just starting may take the request now.
    if (auto bridge = connect_to_bridge()) return bridge->request(request);
    return Json{{"ok", false},
                {"error",
                 "Für diesen Benutzer läuft gerade eine Velantrix PVS Bridge ohne Steuerkanal oder ein anderer "
                 "Import. Bitte später erneut versuchen."}};
  }
  LocalController local(true);
  return local.runtime().run_blocking(core::performAction(local.app(), request));
}

int print_saved_log() {
  const std::filesystem::path directory = host::log_directory();
  const auto files = host::saved_log_files(directory);
  if (files.empty()) {
    std::cerr << kNoBridgeText << " Ein gespeichertes Protokoll gibt es in " << host::path_text(directory)
              << " nicht.\n";
    return 1;
  }
  std::cerr << kNoBridgeText << " Gespeichertes Protokoll aus " << host::path_text(directory) << ":\n";
  for (const auto& file : files) {
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) std::cout << line << "\n";
  }
  std::cout << std::flush;
  return 0;
}

}  // namespace vx::cli
