#pragma once

#include <optional>
#include <string>

#include "host/control/instance_lock.h"

namespace vx::host {

inline constexpr const char* kBridgeAlreadyRunningText =
    "Für diesen Benutzer läuft bereits eine Velantrix PVS Bridge. Eine zweite würde dieselben Verzeichnisse "
    "bearbeiten und wird deshalb nicht gestartet. Die laufende Bridge erreichen Sie mit „velantrix-bridge status“.";

// The exit status of a start refused because another bridge of this user runs (the headless
// bridge, or a window that could not bring the running one to the front). The systemd unit does
// not restart on it.
inline constexpr int kBridgeAlreadyRunningExitCode = 4;

// Takes the lock of the one bridge per user: nothing when another process holds it, or, with the
// operator's text in `failure`, when it cannot be taken at all.
std::optional<InstanceLock> try_single_bridge_lock(std::string& failure);

// Takes the lock of the one bridge per user. Nothing when another bridge holds it (`held_elsewhere`
// set; the caller decides what to say) or when the lock cannot be taken at all (said on stderr;
// the caller ends with exit code 1).
std::optional<InstanceLock> claim_single_bridge(bool& held_elsewhere);

// Says on stderr that another bridge of this user runs.
void report_bridge_already_running();

// Asks the running bridge of this user to bring its window to the front; true when a window
// did ("raise" on the control channel).
bool raise_running_window();

}  // namespace vx::host
