#pragma once

#include <functional>
#include <map>
#include <string>

#include "host/cli/cli.h"

namespace vx::cli {

// What one system's executable runs itself and where the rest goes (Linux: host/app/main.cpp;
// Windows: host/platform/windows/main_windows.cpp).
struct ExecutableCommands {
  // The sub-commands the executable runs itself, by name.
  std::map<std::string, int (*)(const Args&), std::less<>> own;
  // Everything else with the process's arguments (UTF-8): the window (no argument,
  // --automation), --headless and the sub-commands that are not in `own`.
  std::function<int(int argc, char** argv)> elsewhere;
};

// The executable's command line, the same on every system: --help, -h, help [BEFEHL],
// --version and BEFEHL --help answer from the help texts alone; an unknown sub-command is a usage
// error (exit 2); a known one runs from `commands.own`, else `commands.elsewhere`.
int run_command_line(int argc, char** argv, const ExecutableCommands& commands);

}  // namespace vx::cli
