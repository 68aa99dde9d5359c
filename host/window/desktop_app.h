#pragma once

namespace vx::host {

// `velantrix-bridge` (and `velantrix-bridge --automation`, as WebKitWebDriver starts it): the
// desktop application. Runs until the window is closed and then ends the process with
// everything in it; returns only the exit code of a fatal start-up failure.
int run_desktop();

}  // namespace vx::host
