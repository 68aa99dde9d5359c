#pragma once

#include "core/app/workstation.h"

namespace vx::host {

// This machine as the controller needs to know it; the kind chooses the built-in setting
// defaults and the pairing platform. Linux (host/app/bridge_services.cpp): the operator's home
// directory ($HOME, else the password database) and the Wayland keyboard notice; Windows
// (host/platform/windows/workstation.cpp): the profile folder, no notice.
core::WorkstationProfile this_workstation();

}  // namespace vx::host
