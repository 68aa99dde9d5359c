#include <cstdio>

#include "host/cli/cli.h"
#include "host/commands/host_commands.h"

namespace vx::cli {

int run_invoke(const Args& args) {
  if (args.size() != 2) return usage_error("Aufruf: velantrix-bridge invoke BEFEHL JSON");
  auto parsed = host::Json::parse(args[1], nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return usage_error("Die Argumente sind kein gültiges JSON: " + args[1]);

  host::HostState state;
  state.events = [](const std::string& name, const host::Json& payload) {
    std::fprintf(stderr, "event %s %s\n", name.c_str(), payload.dump().c_str());
  };
  host::CommandSurface surface = host::make_host_commands(state);
  host::CommandResult result = surface.dispatch(args[0], parsed);
  if (!result.ok()) {
    std::fprintf(stderr, "%s\n", result.error().c_str());
    return 1;
  }
  std::printf("%s\n", result.value().dump(-1, ' ', false, host::Json::error_handler_t::replace).c_str());
  return 0;
}

}  // namespace vx::cli
