#pragma once

namespace vx::host {

// Opens the window module and runs the desktop application from it. A module that cannot be
// found or opened ends the start with a German message (and the loader's reason) and exit
// code 1; everything else as run_desktop.
int run_desktop_from_module();

}  // namespace vx::host
