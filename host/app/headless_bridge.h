#pragma once

namespace vx::host {

// `velantrix-bridge --headless`: takes the one-bridge lock, runs the Bridge (bridge.h) until the
// stop (stop_signals.h) and stops it. With `status_indicator` (the default start on Windows) the
// desktop shows the bridge's state (status_indicator.h). Returns the process exit code.
int run_headless(bool status_indicator = false);

}  // namespace vx::host
