/*
 * On Linux the platform's paste tools are the X11 ones.
 */
#include "host/paste/paste_tools.h"

namespace vx::host {

PasteTools platform_paste_tools() { return x11_paste_tools(); }

}  // namespace vx::host
