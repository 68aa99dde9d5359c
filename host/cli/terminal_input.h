#pragma once

#include <string>

namespace vx::cli {

// Whether stdin is a terminal (a console on Windows), where a person types: then a prompt is
// shown, else the input comes from a pipe or a file.
bool input_is_terminal();

// One line typed at the terminal without showing it (echo off meanwhile), as UTF-8, without
// its line end. Linux: host/platform/linux/terminal_input.cpp; Windows:
// host/platform/windows/terminal_input.cpp.
std::string read_hidden_line();

}  // namespace vx::cli
