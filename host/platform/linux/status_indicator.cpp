#include "host/app/status_indicator.h"

namespace vx::host {

// The Linux bridge shows itself in its window; without one, in the journal.
std::unique_ptr<StatusIndicator> show_status_indicator(core::CoreRuntime&, core::App&) { return nullptr; }

}  // namespace vx::host
