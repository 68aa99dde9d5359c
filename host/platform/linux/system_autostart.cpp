/*
 * Supplies launch at login as XDG autostart for the current session.
 */
#include "host/autostart/system_autostart.h"

#include "host/autostart/xdg_autostart.h"

namespace vx::host {

std::unique_ptr<core::LaunchAtLogin> make_system_autostart() {
  return std::make_unique<XdgAutostart>(XdgAutostart::of_this_session());
}

}  // namespace vx::host
