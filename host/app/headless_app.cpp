#include "host/app/headless_app.h"

#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <optional>

#include "core/runtime/core_runtime.h"
#include "core/runtime/host_api.h"
#include "host/app/bridge_control.h"
#include "host/app/bridge_core.h"
#include "host/app/core_host_port.h"
#include "host/app/host_state.h"
#include "host/app/single_bridge.h"
#include "host/app/stop_signals.h"
#include "host/commands/host_commands.h"
#include "host/control/control_paths.h"
#include "host/exec/serial_executor.h"
#include "host/loopback/loopback_server.h"
#include "host/paste/paste_hotkey.h"
#include "host/paste/paste_sequence.h"
#include "host/stores/settings_store.h"

namespace vx::host {

int run_headless() {
  // Before any thread exists, so the two signals reach only the wait below.
  StopSignals stop_signals;

  // One bridge per user: a second one would import the same directory.
  std::optional<InstanceLock> instance = claim_single_bridge();
  if (!instance) return 1;

  // The core thread outlives everything below: host threads hand it events and command replies
  // until they are stopped.
  core::CoreRuntime core_runtime;
  HostState state;
  SettingsStore settings;
  const PasteSequence paste(platform_paste_tools());
  auto loopback = start_loopback_server(
      state.last_posted_text, [paste](const std::optional<std::string>& text) { paste.run(text); },
      loopback_options(allowed_web_origins(settings)));

  SerialExecutor executor;
  CommandSurface commands = make_host_commands(state);
  CoreHostPort core_port(commands, executor);
  core::HostApi host_api(core_port, core_runtime.executor());
  state.events = make_core_event_sink(host_api.events());
  BridgeCore bridge(core_runtime, host_api, settings, true);
  std::optional<ControlServer> control;
  try {
    control.emplace(control_socket_path(), make_bridge_control_handler(core_runtime, bridge.app()), ::geteuid());
  } catch (const std::exception& e) {
    std::cerr << "Velantrix PVS Bridge: Der Steuerkanal kann nicht geöffnet werden (" << e.what()
              << "); die Bridge läuft ohne ihn." << std::endl;
  }
  core_runtime.start();
  std::unique_ptr<GlobalHotkey> hotkey;
  if (std::getenv("DISPLAY")) {
    hotkey = register_paste_hotkey(state, executor, paste);
    if (hotkey) hotkey->start_thread();
  }

  // Everything is running; from here on SIGINT and SIGTERM end the bridge cleanly. The activity
  // log goes to stdout (the journal under systemd), one line per entry with time and level.
  core::ObserverSubscription log_output;
  core_runtime.run_on_core([&] {
    std::cout << "Velantrix PVS Bridge " VX_BRIDGE_VERSION " läuft ohne Fenster. Beenden mit Strg+C." << std::endl;
    log_output = bridge.app().subscribeLog([](const core::LogEntry& entry) { std::cout << core::logLine(entry) << std::endl; });
    bridge.app().start();
  });

  stop_signals.wait();
  // Stop taking requests, presses and events first; the executor then finishes what is queued.
  control.reset();
  hotkey.reset();
  loopback.reset();
  state.watcher.replace(nullptr);  // no more events towards the core
  core_runtime.stop();
  return 0;
}

}  // namespace vx::host
