/*
 * Dispatches the executable's arguments. `--help`, `-h`, `help [BEFEHL]`, `--version` and `BEFEHL
 * --help` are answered from the help texts alone. No argument, `--automation` and `--headless` go
 * to `elsewhere`. Any other first argument must have a help text, and an unknown one is a usage
 * error. A known one then runs from `own` if it is there, else from `elsewhere`.
 */
#include "host/cli/command_line.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "core/app/bridge_info.h"
#include "host/cli/cli_help.h"

namespace vx::cli {

int usage_error(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  return 2;
}

int run_command_line(int argc, char** argv, const ExecutableCommands& commands) {
  // `rest` is every argument after the first; std::min keeps the start at argv + argc when argc is
  // 0 or 1, so `rest` is empty then.
  Args rest(argv + std::min(argc, 2), argv + argc);
  std::string first = argc > 1 ? argv[1] : "";

  // Help and the version come from the executable alone, for every sub-command.
  if (first == "--help" || first == "-h" || (first == "help" && rest.empty())) {
    std::fputs(main_help().c_str(), stdout);
    return 0;
  }
  if (first == "help") {
    const bool itself = rest.size() == 1 && (rest[0] == "--help" || rest[0] == "-h");
    // `help --help` and `help -h` show the help of `help` itself; two or more arguments give no
    // text and fall through to the usage line.
    auto text = rest.size() == 1 ? command_help(itself ? "help" : rest[0]) : std::nullopt;
    if (!text) {
      return usage_error(rest.size() == 1 ? unknown_command_text(rest[0])
                                          : std::string("Aufruf: velantrix-bridge help [BEFEHL]"));
    }
    std::fputs(text->c_str(), stdout);
    return 0;
  }
  if (first == "--version") {
    std::printf("%s\n", core::kBridgeVersion);
    return 0;
  }
  // The window (no argument; WebKitWebDriver starts it with --automation) and --headless.
  if (first.empty() || first == "--automation" || first == "--headless") return commands.elsewhere(argc, argv);

  auto help = command_help(first);
  if (!help) return usage_error(unknown_command_text(first));
  if (asks_for_help(rest)) {
    std::fputs(help->c_str(), stdout);
    return 0;
  }
  if (auto it = commands.own.find(first); it != commands.own.end()) return it->second(rest);
  return commands.elsewhere(argc, argv);
}

}  // namespace vx::cli
