#pragma once

namespace vx::host {

// `velantrix-bridge --headless`: the bridge without a window. Runs until SIGINT or SIGTERM and
// returns the process exit code.
int run_headless();

}  // namespace vx::host
