#pragma once

#include <functional>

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
//
// "raise" (a second start of the window) calls `raise` and answers {"ok":true}; without one (the
// headless bridge) it is refused like any unknown action, so the second start knows that no
// window came to the front.
ControlHandler make_bridge_control_handler(core::CoreRuntime& runtime, core::App& app,
                                           const core::StorageLike& settings,
                                           const LoopbackServer* loopback = nullptr,
                                           std::function<void()> raise = {});

}  // namespace vx::host
