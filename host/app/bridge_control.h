#pragma once

#include "core/app/app_controller.h"
#include "core/app/storage_like.h"
#include "core/runtime/core_runtime.h"
#include "host/control/control_server.h"
#include "host/loopback/loopback_server.h"

namespace vx::host {

// Serves the control channel from the controller: every action of the page (and "status") is
// performed on the core thread and answered with its result; "subscribeLog" answers the log's
// lines, oldest first, and then every new entry as it is added, until the peer goes; "config"
// answers {"ok":true,"config":[{"key","value","default"}…]}, every known settings key with the
// value this bridge works with (config_keys.h). The "status" answer carries the loopback
// endpoint's state as "loopback" when `loopback` is given. The runtime, the controller, the
// settings store and the endpoint must outlive the server.
ControlHandler make_bridge_control_handler(core::CoreRuntime& runtime, core::App& app,
                                           const core::StorageLike& settings,
                                           const LoopbackServer* loopback = nullptr);

}  // namespace vx::host
