#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vx::cli {

// The help of the command line, in German like every text the operator sees. Part of the
// executable itself: `--help`, `help` and `BEFEHL --help` answer without opening the runtime
// module.

// The summary of all modes and sub-commands (`--help`, `help`).
std::string main_help();

// The help of one sub-command; nothing for a name that is none.
std::optional<std::string> command_help(std::string_view command);

// Every sub-command's name, in the order the summary lists them.
const std::vector<std::string_view>& command_names();

// "Unbekannter Befehl „X“. Bekannte Befehle: a, b, …" followed by where to find help.
std::string unknown_command_text(std::string_view command);

// True when `args` (the arguments after a sub-command's name) ask for its help: the first one is
// --help or -h, or any one is --help.
bool asks_for_help(const std::vector<std::string>& args);

}  // namespace vx::cli
