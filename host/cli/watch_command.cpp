#include <cstdio>
#include <mutex>

#include "host/app/stop_signals.h"
#include "host/cli/cli.h"
#include "host/commands/gdt_paths.h"
#include "host/commands/host_commands.h"

namespace vx::cli {

// Shows a technician what the bridge sees: every path the watcher reports, one per line, until
// Ctrl+C or SIGTERM.
int run_watch(const Args& args) {
  if (args.size() != 1) return usage_error("Aufruf: velantrix-bridge watch VERZEICHNIS");

  // Before any thread exists, so the signals arrive only at the wait below.
  host::StopSignals stop_signals;

  std::mutex output;
  host::HostState state;
  state.events.gdt_file_created = [&output](const std::string& path) {
    std::lock_guard lock(output);
    std::fputs((path + "\n").c_str(), stdout);
    std::fflush(stdout);
  };
  {
    std::lock_guard lock(output);
    std::fprintf(stderr, "Überwache %s (beenden mit Strg+C)\n", host::resolve_gdt_directory(args[0]).c_str());
  }

  host::CommandSurface surface = host::make_host_commands(state);
  auto result = surface.dispatch("start_directory_watcher", host::Json{{"path", args[0]}});
  if (!result.ok()) {
    std::fprintf(stderr, "Die Verzeichnisüberwachung konnte nicht gestartet werden: %s\n", result.error().c_str());
    return 1;
  }

  stop_signals.wait();
  return 0;
}

}  // namespace vx::cli
