#pragma once

#include "core/app/app_controller.h"
#include "core/app/storage_like.h"
#include "core/runtime/core_runtime.h"
#include "host/control/control_server.h"

namespace vx::host {

// Serves the control channel from the controller: every action of the page (and "status") is
// performed on the core thread and answered with its result; "subscribeLog" answers the log's
// lines, oldest first, and then every new entry as it is added, until the peer goes; "config"
// answers {"ok":true,"config":[{"key","value","default"}…]}, every known settings key with the
// value this bridge works with (config_keys.h). The runtime, the controller and the settings
// store must outlive the server.
ControlHandler make_bridge_control_handler(core::CoreRuntime& runtime, core::App& app,
                                           const core::StorageLike& settings);

}  // namespace vx::host
