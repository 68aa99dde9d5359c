// `velantrix-bridge import FILE`: one GDT file through the import road of the bridge, for a
// technician checking a PVS set-up. The running bridge of this user does it when there is one
// (its watcher and the request share one import per path); otherwise the command imports the file
// itself while holding the bridge's lock, so no bridge can start and import it at the same time.
#include <chrono>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>

#include "core/app/activity_log.h"
#include "core/sync/import_pipeline.h"
#include "host/cli/bridge_client.h"
#include "host/cli/cli.h"
#include "host/cli/local_actions.h"

namespace vx::cli {

namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

// The file as an absolute, lexically normal path (the spelling the watcher uses for the files
// of its directory), when it names an existing regular file; else the reason on stderr. Links
// are followed to check the kind, not resolved in the path, so the watcher's and the command's
// imports of one file meet under one name.
std::optional<std::string> checked_file(const std::string& argument) {
  std::error_code error;
  fs::path path = fs::absolute(argument, error).lexically_normal();
  if (error) {
    std::cerr << "Der Pfad kann nicht gelesen werden: " << argument << "\n";
    return std::nullopt;
  }
  fs::file_status status = fs::status(path, error);
  if (!fs::exists(status)) {
    std::cerr << "Die Datei gibt es nicht: " << path.string() << "\n";
    return std::nullopt;
  }
  if (!fs::is_regular_file(status)) {
    std::cerr << "Keine gewöhnliche Datei (Verzeichnis, Gerät oder Pipe): " << path.string() << "\n";
    return std::nullopt;
  }
  return path.string();
}

std::string failure_text(const std::string& error) {
  if (error == core::kMissingPatientDataError) return "Patientennummer oder Nachname fehlen in der GDT-Datei.";
  return error.empty() ? std::string("unbekannter Fehler") : error;
}

}  // namespace

int run_import(const Args& args) {
  if (args.size() != 1 || args[0].empty()) return usage_error("Aufruf: velantrix-bridge import DATEI");
  auto path = checked_file(args[0]);
  if (!path) return 1;
  const Json request{{"action", "import"}, {"path", *path}};

  Json answer;
  try {
    if (auto bridge = connect_to_bridge()) {
      answer = bridge->request(request);
    } else if (auto local = import_locally(request)) {
      answer = std::move(*local);
    } else {
      return 2;
    }
  } catch (const std::exception& e) {
    std::cerr << "Die Bridge hat den Import nicht beantwortet (" << e.what() << ").\n";
    return 1;
  }
  if (!answer.is_object() || !answer.value("ok", false)) {
    std::cerr << answer.value("error", std::string("Die Bridge hat den Import abgelehnt.")) << "\n";
    return 1;
  }
  for (const Json& entry : answer.value("log", Json::array()))
    std::cout << core::logLine(core::LogEntry::fromJson(entry)) << "\n";
  const Json& result = answer.value("result", Json::object());
  std::cout << result.dump(-1, ' ', false, Json::error_handler_t::replace) << std::endl;
  if (result.value("success", false)) return 0;
  std::cerr << "Der Import ist fehlgeschlagen: " << failure_text(result.value("error", std::string())) << "\n";
  return 1;
}

}  // namespace vx::cli
