#pragma once

#include <string>

#include "core/app/storage_like.h"

namespace vx::core {

inline constexpr const char* kInstallationIdKey = "pvs_bridge_device_id";

// The installation's own id, which identifies the bridge in the heartbeat: the stored value
// when it is a UUID text (either case, kept as it is); otherwise a new lowercase version-4 UUID,
// written back. A write that fails is reported on the diagnostic output; the new id is used for
// this run all the same.
std::string loadInstallationId(StorageLike& store);

}  // namespace vx::core
