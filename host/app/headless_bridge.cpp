#include "host/app/headless_bridge.h"

#include <optional>

#include "host/app/bridge.h"
#include "host/app/single_bridge.h"
#include "host/app/stop_signals.h"

namespace vx::host {

int run_headless(bool status_indicator) {
  // Before any thread exists, so the two signals reach only the wait below.
  StopSignals stop_signals;

  // One bridge per user: a second one would import the same directory.
  bool held_elsewhere = false;
  std::optional<InstanceLock> instance = claim_single_bridge(held_elsewhere);
  if (!instance) {
    if (!held_elsewhere) return 1;
    report_bridge_already_running();
    return kBridgeAlreadyRunningExitCode;
  }

  Bridge bridge(BridgeOptions{.log_to_stdout = true, .status_indicator = status_indicator});
  bridge.start();
  // Everything is running; from here on SIGINT and SIGTERM end the bridge cleanly.
  stop_signals.wait();
  bridge.stop();
  return 0;
}

}  // namespace vx::host
