#pragma once

#include <sys/types.h>

#include <optional>

#include "host/control/control_user.h"

namespace vx::host {

// The peer's user id of a connected Unix socket (SO_PEERCRED), or nothing.
std::optional<uid_t> peer_uid(int fd);

// `uid` as the control channel names users.
ControlUser control_user_of(uid_t uid);

}  // namespace vx::host
