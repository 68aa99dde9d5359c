#pragma once

#include <filesystem>
#include <system_error>

namespace vx::host {

// Makes sure `directory` exists. Missing parents are created as any program creates them (0777
// reduced by the umask); `directory` itself, when it has to be created, gets mode 0700, so what
// the bridge keeps there (settings, lock files, the control socket) is never listed to other
// users for a moment. A directory that exists already keeps its mode: the operator may have set
// it on purpose, and every file the bridge puts there is private on its own (0600).
// Returns the error of a failed creation; an existing directory is no error.
std::error_code create_private_directory(const std::filesystem::path& directory);

}  // namespace vx::host
