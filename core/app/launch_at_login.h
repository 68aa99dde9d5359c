#pragma once

#include <optional>
#include <string>

namespace vx::core {

// Whether the window opens when the operator logs in to the desktop. The host keeps this
// (on Linux: the autostart entry of the user's desktop session); the controller shows it as the
// switch "Beim Anmelden starten" and changes it on the operator's word.
class LaunchAtLogin {
 public:
  virtual ~LaunchAtLogin() = default;
  // Whether the window starts at the next login, as the desktop will see it now.
  virtual bool enabled() const = 0;
  // Turns it on or off. Nothing when that worked, else the reason for the operator (German).
  virtual std::optional<std::string> setEnabled(bool on) = 0;
};

}  // namespace vx::core
