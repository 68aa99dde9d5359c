#pragma once

#include <string>

namespace vx::host {

// A user of this system as the control channel checks its peers: the numeric user id in decimal
// on Linux, the SID in its text form ("S-1-5-21-…") on Windows.
struct ControlUser {
  std::string id;
  bool operator==(const ControlUser&) const = default;
};

// The user this process runs as: its effective user id (Linux), its token's user (Windows).
// Throws std::system_error when the system does not tell (Windows).
ControlUser current_control_user();

}  // namespace vx::host
