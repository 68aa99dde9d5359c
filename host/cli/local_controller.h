#pragma once

#include "core/app/app_controller.h"
#include "core/runtime/core_runtime.h"
#include "host/app/bridge_services.h"
#include "host/app/host_ports.h"
#include "host/stores/settings_store.h"

namespace vx::cli {

// The controller on the stores of this user, for a command that acts while no bridge runs
// (pairing, unpairing, a one-off import). It runs no loops, observes no sign-in and creates no
// directory; the bridge started later reads what it stored.
class LocalController {
 public:
  // `withImports`: the loops are made but never started, so importFile() of the controller has
  // the watcher's import road.
  explicit LocalController(bool withImports = false);
  ~LocalController();
  core::CoreRuntime& runtime() { return runtime_; }
  core::App& app() { return bridge_->app(); }

 private:
  core::CoreRuntime runtime_;
  host::SettingsStore settings_;
  host::HostPorts host_{runtime_.executor()};
  std::unique_ptr<host::BridgeServices> bridge_;
};

}  // namespace vx::cli
