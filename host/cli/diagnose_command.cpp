// `velantrix-bridge diagnose [FILE]`: one file a practice's technician can send to support, with
// what is needed to see why a bridge does not do its job — and nothing secret: no practice key,
// token, password or PIN is ever read for it (the keyring is only asked whether it is unlocked,
// the settings are the known keys without the practice keys, log lines never hold secrets).
#include <dlfcn.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

#include "core/app/activity_log.h"
#include "core/cloud/pvs_api.h"
#include "host/app/module_loader.h"
#include "host/archive/tar_gz_module.h"
#include "host/cli/bridge_client.h"
#include "host/cli/cli.h"
#include "host/cli/diagnose_probes.h"
#include "host/commands/system_error.h"
#include "host/logfiles/log_files.h"
#include "host/loopback/loopback_server.h"

namespace vx::cli {

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Lines taken from the end of the newest log file.
constexpr std::size_t kLogLines = 1000;
// 1 << 20 bytes (1 MiB); a policy file above this is only named in the README, not copied.
constexpr std::uintmax_t kPolicyFileLimit = 1 << 20;

// The host name as it may stand in a file name.
std::string host_name() {
  char name[256] = {};
  // Passing one byte less than the buffer keeps a terminating zero even if the name is cut; a
  // failed call or an empty name gives "rechner".
  if (::gethostname(name, sizeof name - 1) != 0 || !*name) return "rechner";
  std::string text = name;
  // Every byte but letters, digits, '-' and '.' becomes '_', so "praxis pc/1" turns into
  // "praxis_pc_1" and stays a single file-name component.
  for (char& c : text)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.') c = '_';
  return text;
}

std::string local_time(const char* format) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char text[64] = {};
  std::strftime(text, sizeof text, format, &local);
  return text;
}

// The most recently written log file in the bridge's log directory, if any.
std::optional<fs::path> log_file() {
  std::optional<fs::path> newest;
  fs::file_time_type newest_time;
  std::error_code error;
  // The error_code overloads make a missing or unreadable log directory end the loop quietly, so
  // the result is then empty.
  for (const auto& entry : fs::directory_iterator(host::log_directory(), error)) {
    if (!entry.is_regular_file(error) || entry.path().extension() != ".log") continue;
    auto time = entry.last_write_time(error);
    // An entry whose time cannot be read is skipped; the first readable one seeds `newest`, later
    // ones replace it only when strictly newer.
    if (!error && (!newest || time > newest_time)) {
      newest = entry.path();
      newest_time = time;
    }
  }
  return newest;
}

std::string read_whole(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string bridge_log(host::ControlClient& bridge) {
  Json logs = bridge.request(Json{{"action", "getState"}}).value("logs", Json::array());
  std::string text;
  // Walks the state's `logs` array from its end, so the text lists the entries in the reverse of
  // the array's order, one line each.
  for (auto it = logs.rbegin(); it != logs.rend(); ++it) text += core::logLine(core::LogEntry::fromJson(*it)) + "\n";
  return text;
}

// The archive's content as (name, bytes) pairs; `add` prefixes each name with the stem, so
// unpacking puts every member into one folder.
struct Bundle {
  std::string stem;
  std::vector<std::pair<std::string, std::string>> members;
  void add(const std::string& name, std::string content) {
    members.emplace_back(stem + "/" + name, std::move(content));
  }
};

// Builds the members and, in `index`, one README note per member. A failing status or settings
// query becomes an error member instead of ending the run.
Bundle collect(const std::string& stem, const VxArchiveModule& archive) {
  Bundle bundle{stem, {}};
  std::string index = "Velantrix PVS Bridge – Diagnose vom " + local_time("%d.%m.%Y %H:%M:%S") +
                      "\nEnthält keine Praxisschlüssel, Tokens, Passwörter oder PINs.\n\n";
  auto note = [&](const std::string& name, const std::string& what) { index += name + ": " + what + "\n"; };

  // Connected once: the same client serves the settings and the live log; without a bridge,
  // current_config falls back to the settings file.
  auto bridge = connect_to_bridge();
  try {
    // No status means no bridge runs (`running: false`); an exception means one was found but
    // failed to answer, recorded as running with the error.
    std::optional<Json> status = bridge_status();
    bundle.add(
        "status.json",
        (status ? *status : Json{{"running", false}}).dump(2, ' ', false, Json::error_handler_t::replace) + "\n");
  } catch (const std::exception& e) {
    bundle.add("status.json", Json{{"running", true}, {"error", e.what()}}.dump(2) + "\n");
  }
  note("status.json", "Zustand (wie velantrix-bridge status --json)");

  try {
    bundle.add("settings.json",
               host::config_to_json(current_config(bridge)).dump(2, ' ', false, Json::error_handler_t::replace) + "\n");
  } catch (const std::exception& e) {
    bundle.add("settings.json", Json{{"error", e.what()}}.dump(2) + "\n");
  }
  note("settings.json", "Einstellungen mit wirksamem Wert (\"default\": eingebauter Standardwert)");

  // The live log is added only when a bridge was found; the log file is added independently, so
  // the bundle can hold both.
  if (bridge) {
    try {
      bundle.add("log.txt", bridge_log(*bridge));
      note("log.txt", "Aktivitätenprotokoll der laufenden Bridge");
    } catch (const std::exception&) {
      // The bridge ended meanwhile; its log file below still tells.
    }
  }
  const std::optional<fs::path> file = log_file();
  if (file) {
    bundle.add("log-file.txt", last_lines(*file, kLogLines));
    note("log-file.txt", "die letzten " + std::to_string(kLogLines) + " Zeilen von " + file->string());
  }
  if (!bridge && !file)
    note("(kein Protokoll)", "keine Bridge läuft und keine Protokolldatei in " + host::log_directory().string());

  bundle.add("versions.txt", library_versions() + "libarchive: " + archive.version() + "\n");
  note("versions.txt", "Versionen der Bridge, des Systems und der Bibliotheken");
  bundle.add("port.txt", port_holders(host::loopback_options({}).peers.port));
  note("port.txt", "wer den Port des Loopback-Endpunkts belegt");
  bundle.add("inotify.txt", inotify_limits());
  note("inotify.txt", "inotify-Grenzen des Kernels");
  bundle.add("session.txt", session_type());
  note("session.txt", "Sitzungsart (X11/Wayland)");
  bundle.add("keyring.txt", keyring_state());
  note("keyring.txt", "ob der Schlüsselbund antwortet und entsperrt ist");
  bundle.add("backend.txt", backend_reachability(core::getApiBaseUrl()));
  note("backend.txt", "ob das Praxis-Backend antwortet");

  std::error_code error;
  for (const auto& policy : browser_policy_files()) {
    // The policy's absolute path is appended, e.g. /etc/firefox/policies/policies.json becomes the
    // member browser-policies/etc/firefox/policies/policies.json.
    const std::string name = "browser-policies" + policy.string();
    // On error std::filesystem::file_size returns static_cast<uintmax_t>(-1), which exceeds the
    // limit, so a file whose size cannot be read is also only noted.
    if (fs::file_size(policy, error) > kPolicyFileLimit) {
      note(name, "zu groß, nicht aufgenommen");
      continue;
    }
    bundle.add(name, read_whole(policy));
    note(name, "Browser-Richtlinie");
  }
  // The README goes in last, once every note is written, but at the front so it leads the archive.
  bundle.members.emplace(bundle.members.begin(), stem + "/README.txt", index);
  return bundle;
}

}  // namespace

int run_diagnose(const Args& args) {
  // Zero or one argument; an empty path counts as a usage error rather than a file name.
  if (args.size() > 1 || (args.size() == 1 && args[0].empty()))
    return usage_error("Aufruf: velantrix-bridge diagnose [DATEI]");
  const std::string stem = "velantrix-diagnose-" + host_name() + "-" + local_time("%Y%m%d-%H%M%S");
  std::error_code error;
  // Without an argument the bundle is STEM.tar.gz in the current directory; made absolute so the
  // path printed at the end is complete.
  const fs::path file = fs::absolute(args.empty() ? fs::path(stem + ".tar.gz") : fs::path(args[0]), error);
  if (error) {
    std::cerr << "Der Pfad kann nicht bestimmt werden: " << error.message() << "\n";
    return 1;
  }

  std::string reasons;
  // The archive module is loaded at run time; `reasons` collects why it could not be found or
  // opened, printed below.
  void* entry = host::open_module_entry({kArchiveModuleFileName, "VELANTRIX_ARCHIVE_MODULE", kArchiveModuleEntry},
                                        RTLD_LOCAL, reasons);
  if (!entry) {
    std::cerr << "Das Archivmodul " << kArchiveModuleFileName << " kann nicht geladen werden; das Diagnosepaket "
              << "wurde nicht geschrieben." << (reasons.empty() ? "\n  nicht gefunden" : reasons) << "\n";
    return 1;
  }
  // The entry point returns the module's table, used both for libarchive's version in versions.txt
  // and for writing the bundle.
  const VxArchiveModule& archive = *reinterpret_cast<decltype(&vx_archive_module)>(entry)();
  Bundle bundle = collect(stem, archive);
  // Written under a temporary name beside the target: an interrupted run leaves no half bundle
  // under the name the technician sends.
  const fs::path part = file.string() + ".part";
  std::string failure;
  // On failure the partial file is removed, so nothing named `.part` is left behind.
  if (!archive.write_tar_gz(part.c_str(), bundle.members, failure)) {
    fs::remove(part, error);
    std::cerr << "Das Diagnosepaket konnte nicht geschrieben werden: " << failure << "\n";
    return 1;
  }
  // std::rename replaces an existing bundle of that name; on failure the `.part` file is removed
  // and the system's error text is shown.
  if (std::rename(part.c_str(), file.c_str()) != 0) {
    std::cerr << "Das Diagnosepaket konnte nicht geschrieben werden: " << file.string() << ": "
              << host::system_error_text(errno) << "\n";
    fs::remove(part, error);
    return 1;
  }
  // Only the path goes to stdout, so a script can capture where the bundle was written.
  std::cout << file.string() << "\n";
  return 0;
}

}  // namespace vx::cli
