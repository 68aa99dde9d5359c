#pragma once

#include <memory>

#include "core/app/launch_at_login.h"

namespace vx::host {

// This user's start of the bridge at login as the platform keeps it: the desktop's autostart
// entry on Linux (xdg_autostart.h), the Run value on Windows (run_key_autostart.h).
std::unique_ptr<core::LaunchAtLogin> make_system_autostart();

}  // namespace vx::host
