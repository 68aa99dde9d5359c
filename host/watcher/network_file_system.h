#pragma once

#include <string>

namespace vx::host {

// True when `directory` lies on a network file system (NFS, SMB/CIFS): writes of other machines
// there reach no change notifier of this machine. False when it cannot be told.
bool is_network_file_system(const std::string& directory);

}  // namespace vx::host
