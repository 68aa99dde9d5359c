/*
 * Picks an absolute XDG_STATE_HOME, else HOME/.local/state, else ./.local/state, each followed by
 * velantrix-bridge.
 */
#include <cstdlib>

#include "host/logfiles/log_files.h"

namespace vx::host {

std::filesystem::path log_directory() {
  if (const char* state = std::getenv("XDG_STATE_HOME"); state && state[0] == '/')
    return std::filesystem::path(state) / "velantrix-bridge";
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home && *home ? home : ".") / ".local" / "state" / "velantrix-bridge";
}

}  // namespace vx::host
