#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string>

#include "core/app/bridge_info.h"
#include "host/app/runtime_loader.h"
#include "host/cli/cli.h"
#include "host/cli/cli_help.h"

namespace vx::cli {

int usage_error(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  return 2;
}

}  // namespace vx::cli

int main(int argc, char** argv) {
  vx::cli::Args rest(argv + std::min(argc, 2), argv + argc);
  std::string first = argc > 1 ? argv[1] : "";

  // Help and the version come from the executable alone, for every sub-command.
  if (first == "--help" || first == "-h" || (first == "help" && rest.empty())) {
    std::fputs(vx::cli::main_help().c_str(), stdout);
    return 0;
  }
  if (first == "help") {
    const bool itself = rest.size() == 1 && (rest[0] == "--help" || rest[0] == "-h");
    auto text = rest.size() == 1 ? vx::cli::command_help(itself ? "help" : rest[0]) : std::nullopt;
    if (!text) {
      return vx::cli::usage_error(rest.size() == 1 ? vx::cli::unknown_command_text(rest[0])
                                                   : std::string("Aufruf: velantrix-bridge help [BEFEHL]"));
    }
    std::fputs(text->c_str(), stdout);
    return 0;
  }
  if (first == "--version") {
    std::printf("%s\n", vx::core::kBridgeVersion);
    return 0;
  }
  // The window (no argument; WebKitWebDriver starts it with --automation) and --headless.
  if (first.empty() || first == "--automation" || first == "--headless")
    return vx::host::run_from_runtime_module(argc, argv);

  auto help = vx::cli::command_help(first);
  if (!help) return vx::cli::usage_error(vx::cli::unknown_command_text(first));
  if (vx::cli::asks_for_help(rest)) {
    std::fputs(help->c_str(), stdout);
    return 0;
  }

  // The sub-commands the executable runs itself: they need the command table alone, so they
  // start without opening the runtime module and the network, keyring and X11 libraries it maps.
  const std::map<std::string, int (*)(const vx::cli::Args&)> subcommands = {
      {"invoke", vx::cli::run_invoke},
      {"watch", vx::cli::run_watch},
  };
  if (auto it = subcommands.find(first); it != subcommands.end()) return it->second(rest);
  // The other sub-commands run in the runtime module.
  return vx::host::run_from_runtime_module(argc, argv);
}
