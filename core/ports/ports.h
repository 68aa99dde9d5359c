#pragma once

#include "core/ports/directory_watch.h"
#include "core/ports/host_files.h"
#include "core/ports/paste.h"

namespace vx::core {

// The machine as the core reaches it: the host's ports of one process. Each must outlive whoever
// holds this.
struct Ports {
  HostFiles& files;
  DirectoryWatch& watch;
  Paste& paste;
};

}  // namespace vx::core
