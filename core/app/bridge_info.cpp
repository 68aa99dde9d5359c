#include "core/app/bridge_info.h"

#include <string_view>

// The version shown in the window, the heartbeat and the loopback status document must agree.
static_assert(std::string_view(vx::core::kBridgeVersion) == "2.6.0");
