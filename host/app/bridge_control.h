#pragma once

#include "core/app/app_controller.h"
#include "core/runtime/core_runtime.h"
#include "host/control/control_server.h"

namespace vx::host {

// Serves the control channel from the controller: every action of the page (and "status") is
// performed on the core thread and answered with its result; "subscribeLog" answers the log's
// lines, oldest first, and then every new entry as it is added, until the peer goes. The
// runtime and the controller must outlive the server.
ControlHandler make_bridge_control_handler(core::CoreRuntime& runtime, core::App& app);

}  // namespace vx::host
