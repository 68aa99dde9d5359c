#include <cstdio>

#include "host/cli/cli.h"
#include "host/commands/host_commands.h"

namespace vx::cli {

int run_invoke(const Args& args) {
  if (args.size() != 2) return usage_error("Aufruf: velantrix-bridge invoke BEFEHL JSON");

  host::HostState state;
  state.events = host::named_event_targets([](const std::string& name, const host::Json& payload) {
    std::fprintf(stderr, "event %s %s\n", name.c_str(), payload.dump().c_str());
  });
  host::CommandSurface surface = host::make_host_commands(state);
  // An unknown name is the caller's mistake, not an answer of a command: the page keeps the
  // surface's own text for it, the technician gets the names to choose from.
  if (!surface.has(args[0])) {
    std::string names;
    for (const std::string& name : surface.names()) names += (names.empty() ? "" : ", ") + name;
    return usage_error("Unbekannter Host-Befehl \u201E" + args[0] + "\u201C. Bekannte Befehle: " + names + ".");
  }
  auto parsed = host::Json::parse(args[1], nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return usage_error("Die Argumente sind kein gültiges JSON: " + args[1]);

  auto result = surface.dispatch(args[0], parsed);
  if (!result.ok()) {
    std::fprintf(stderr, "%s\n", result.error().c_str());
    return 1;
  }
  std::printf("%s\n", result.value().dump(-1, ' ', false, host::Json::error_handler_t::replace).c_str());
  return 0;
}

}  // namespace vx::cli
