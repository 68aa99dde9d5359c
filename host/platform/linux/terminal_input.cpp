/*
 * Detects whether stdin is a terminal and reads one line without echo.
 */
#include "host/cli/terminal_input.h"

#include <termios.h>
#include <unistd.h>

#include <iostream>

namespace vx::cli {

bool input_is_terminal() { return ::isatty(STDIN_FILENO); }

std::string read_hidden_line() {
  std::string line;
  termios saved{};
  ::tcgetattr(STDIN_FILENO, &saved);
  termios quiet = saved;
  quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
  ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
  std::getline(std::cin, line);
  ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  return line;
}

}  // namespace vx::cli
