#include "host/control/control_user.h"

#include "host/platform/windows/user_sid.h"
#include "host/platform/windows/wide_text.h"

namespace vx::host {

ControlUser current_control_user() { return ControlUser{to_utf8(current_user_sid())}; }

}  // namespace vx::host
