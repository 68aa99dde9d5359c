#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "core/app/app_controller.h"
#include "core/runtime/core_runtime.h"
#include "core/runtime/subscription.h"
#include "host/app/bridge_services.h"
#include "host/app/host_ports.h"
#include "host/app/status_indicator.h"
#include "host/commands/event_sink.h"
#include "host/control/control_server.h"
#include "host/exec/command_executor.h"
#include "host/exec/host_loop.h"
#include "host/logfiles/persistent_log.h"
#include "host/loopback/loopback_server.h"
#include "host/paste/hotkey.h"
#include "host/stores/settings_store.h"

namespace vx::host {

// What differs between the window and the headless bridge; everything else is the same bridge.
struct BridgeOptions {
  // Where host commands run, one at a time in arrival order, whether the page or the core sends
  // them: the window passes its GTK main loop (MainLoopExecutor), which must outlive the bridge.
  // Without one the bridge runs them on a serial executor of its own.
  CommandExecutor* command_executor = nullptr;
  // The control channel's "raise" (a second start of the window): brings the window to the
  // front. Without it "raise" is refused, so the second start knows no window came up.
  std::function<void()> raise;
  // The headless bridge: a start line and every log entry on stdout (with the journal's
  // priority prefix under systemd).
  bool log_to_stdout = false;
  // The desktop's status indicator (the tray on Windows; status_indicator.h).
  bool status_indicator = false;
};

// The running bridge, composed once for both front ends: the host loop (host_loop.h), the
// settings, this machine's ports (host_ports.h: the host state, the page's command table and the
// core's typed ports on one command executor), the loopback endpoint, the core thread, the controller with its services (BridgeServices), the
// activity log's files, the control channel, the global hotkey and the status indicator.
//
// The loopback endpoint, the control channel and the hotkey's X connection are served by the host
// loop; what they hand on goes to the command executor (pastes, hotkey presses), to the control
// channel's request thread (requests, which wait for the core) or to the core thread (events).
// In the window the host loop meets GTK at one point: the command executor is the GTK main loop
// (MainLoopExecutor), and the window's "raise" is posted there as well.
//
// Construction binds the loopback endpoint and builds the rest; nothing reaches the controller
// before start(). Between the two the window connects its page (connect_page) and subscribes to
// the controller. stop() takes everything down in one order, so that nothing still running can
// reach what is already gone and nothing taken in is lost.
//
// The caller holds the one-bridge lock for the bridge's whole life (single_bridge.h).
class Bridge {
 public:
  explicit Bridge(BridgeOptions options = {});
  // Calls stop().
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // Host events then go to the core's listeners and after them to `page`, under their names.
  // Before start().
  void connect_page(NamedEventSink page);

  // Opens the control channel (a bridge without it runs on, said on stderr), starts the core
  // thread and the controller, writes the activity log to its files (and stdout), reports an
  // endpoint that cannot serve in the log, registers the hotkey and shows the status indicator.
  void start();

  // In this order: no more control requests, hotkey presses and loopback requests (a paste under
  // way finishes); the watcher ends (no more events towards the core); the core thread ends (no
  // more commands from the core); the command executor ends (commands still queued are dropped:
  // their caller is gone); the host loop ends; the indicator goes; the log files write their
  // last lines. Only then are the ports destroyed. Safe to call more than once; not from a task of the bridge.
  void stop();

  core::CoreRuntime& core() { return core_; }
  core::App& app() { return services_.app(); }
  core::Ports ports() { return host_.ports(); }
  SettingsStore& settings() { return settings_; }
  const CommandSurface& commands() const { return host_.commands(); }
  CommandExecutor& command_executor() { return host_.executor(); }
  // The loop that serves the host's descriptors; a directory watcher belongs on it
  // (create_directory_watcher).
  asio::io_context& host_loop() { return loop_.context(); }
  // Until stop().
  const LoopbackServer* loopback() const { return loopback_.get(); }
  // Writes what the log files still hold (the window ends the process without unwinding).
  void flush_log();

 private:
  BridgeOptions options_;
  // The core thread outlives everything below: host threads hand it events and command replies
  // until they are stopped.
  core::CoreRuntime core_;
  // Outlives everything it serves.
  HostLoop loop_;
  SettingsStore settings_;
  // File commands read and write whole files and pastes run child processes: they block, so
  // they run on the command executor and never on the host loop.
  HostPorts host_;
  std::unique_ptr<LoopbackServer> loopback_;
  BridgeServices services_;
  std::unique_ptr<PersistentLog> log_files_;
  core::Subscription log_output_;
  std::optional<ControlServer> control_;
  std::unique_ptr<GlobalHotkey> hotkey_;
  std::unique_ptr<StatusIndicator> indicator_;
  bool stopped_ = false;
};

}  // namespace vx::host
