#pragma once

#include <memory>

#include "core/app/app_controller.h"
#include "core/runtime/core_runtime.h"

namespace vx::host {

// What the desktop shows of a running bridge that has no window: on Windows the tray icon
// (host/platform/windows/tray_icon.h) with the state, the activity log, the export directory,
// "Beenden" (StopSignals::request) and notices of errors; on Linux nothing (the journal and
// `status` show the headless bridge there).
class StatusIndicator {
 public:
  virtual ~StatusIndicator() = default;
};

// Shows the indicator and follows `app` from the core thread. Nothing where the platform has
// none or the session has no desktop (said on stderr). Destroy it after the core thread has
// ended: its subscriptions belong to that thread.
std::unique_ptr<StatusIndicator> show_status_indicator(core::CoreRuntime& runtime, core::App& app);

}  // namespace vx::host
