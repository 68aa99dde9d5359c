#pragma once

#include <filesystem>

namespace vx::host {

// Where a running bridge is reached.
//
// Linux: $XDG_RUNTIME_DIR (absolute values only, as the XDG rules say; private to the user by its
// own rules), else the settings directory (created 0700).
// Windows: the settings directory; the lock there only names a mutex (host/control/instance_lock.h)
// and the channel is a named pipe, so nothing is made in it.
std::filesystem::path control_directory();

// The control channel's socket, "velantrix-bridge.sock" in the control directory. Windows: the
// user's named pipe, \\.\pipe\velantrix-bridge-<the user's SID>.
std::filesystem::path control_socket_path();

// The lock one running bridge per user holds, "velantrix-bridge.lock" beside the socket.
std::filesystem::path instance_lock_path();

}  // namespace vx::host
