#include "host/control/control_paths.h"

#include "host/platform/windows/user_sid.h"
#include "host/stores/settings_store.h"

namespace vx::host {

std::filesystem::path control_directory() { return settings_directory(); }

// Named pipes share one namespace for the whole machine: the user's SID keeps each user's
// bridge apart (the pipe's DACL and the peer checks keep the others out).
std::filesystem::path control_socket_path() {
  return std::filesystem::path(L"\\\\.\\pipe\\velantrix-bridge-" + current_user_sid());
}

std::filesystem::path instance_lock_path() { return control_directory() / L"velantrix-bridge.lock"; }

}  // namespace vx::host
