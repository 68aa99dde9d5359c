#pragma once

#include <memory>

#include "core/ports/ports.h"
#include "core/runtime/core_runtime.h"
#include "host/app/host_ports.h"
#include "host/loopback/loopback_server.h"
#include "host/paste/hotkey.h"
#include "host/stores/settings_store.h"

namespace vx::host {

// The bridge without a window, running: the loopback endpoint (port and origins from the
// environment and the settings), the host's ports with the command table on a serial executor,
// the core thread, and the global hotkey when there is a display.
class HeadlessApp {
 public:
  HeadlessApp();
  // Calls stop().
  ~HeadlessApp();
  HeadlessApp(const HeadlessApp&) = delete;
  HeadlessApp& operator=(const HeadlessApp&) = delete;

  // Stops taking presses and requests, ends the watcher and the core thread, and then ends the
  // command executor; commands still queued are dropped (their caller, the core, is gone). Only
  // then are the ports destroyed. Safe to call more than once.
  void stop();

  core::CoreRuntime& core() { return core_runtime_; }
  core::Ports ports() { return host_.ports(); }
  SettingsStore& settings() { return settings_; }
  // Until stop().
  const LoopbackServer* loopback() const { return loopback_.get(); }

 private:
  // The core thread outlives everything below: host threads hand it events and command replies
  // until they are stopped.
  core::CoreRuntime core_runtime_;
  HostPorts host_;
  SettingsStore settings_;
  std::unique_ptr<LoopbackServer> loopback_;
  std::unique_ptr<GlobalHotkey> hotkey_;
};

// `velantrix-bridge --headless`: HeadlessApp until the stop (stop_signals.h). With
// `status_indicator` (the default start on Windows) the desktop shows the bridge's state
// (status_indicator.h). Returns the process exit code.
int run_headless(bool status_indicator = false);

}  // namespace vx::host
