#include "host/paste/paste_tools.h"

namespace vx::host {

// Windows takes both steps with the system's own calls (paste_steps.cpp): no programs.
PasteTools platform_paste_tools() { return PasteTools{}; }

}  // namespace vx::host
