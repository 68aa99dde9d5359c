#include "host/app/headless_app.h"

#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string_view>

#include "host/app/bridge_control.h"
#include "host/app/bridge_core.h"
#include "host/app/journal_stream.h"
#include "host/app/single_bridge.h"
#include "host/app/status_indicator.h"
#include "host/app/stop_signals.h"
#include "host/commands/system_error.h"
#include "host/control/control_paths.h"
#include "host/logfiles/persistent_log.h"
#include "host/paste/paste_hotkey.h"

namespace vx::host {

HeadlessApp::HeadlessApp()
    : host_(core_runtime_.executor()),
      loopback_(start_loopback_server(
          host_.state().last_posted_text,
          [paste = host_.paste_sequence()](const std::optional<std::string>& text) { paste.run(text); },
          loopback_options(allowed_web_origins(settings_)))) {
  core_runtime_.start();
  // Nothing where the session has no keyboard of its own (no X display; a Windows service).
  hotkey_ = register_paste_hotkey(host_.state(), host_.executor(), host_.paste_sequence());
  if (hotkey_) hotkey_->start_thread();
}

HeadlessApp::~HeadlessApp() { stop(); }

void HeadlessApp::stop() {
  hotkey_.reset();
  loopback_.reset();
  host_.stop_watching();  // no more events towards the core
  core_runtime_.stop();   // no more commands from the core
  host_.stop_commands();  // no task left that could reach the ports
}

int run_headless(bool status_indicator) {
  // Before any thread exists, so the two signals reach only the wait below.
  StopSignals stop_signals;

  // One bridge per user: a second one would import the same directory.
  bool held_elsewhere = false;
  std::optional<InstanceLock> instance = claim_single_bridge(held_elsewhere);
  if (!instance) {
    if (!held_elsewhere) return 1;
    report_bridge_already_running();
    return kBridgeAlreadyRunningExitCode;
  }

  HeadlessApp app;
  BridgeCore bridge(app.core(), app.ports(), app.settings(), true);
  std::optional<ControlServer> control;
  try {
    control.emplace(control_socket_path(),
                    make_bridge_control_handler(app.core(), bridge.app(), app.settings(), app.loopback()),
                    current_control_user());
  } catch (const std::system_error& e) {
    std::cerr << "Velantrix PVS Bridge: Der Steuerkanal kann nicht geöffnet werden (" << system_error_message(e)
              << "); die Bridge läuft ohne ihn." << std::endl;
  } catch (const std::exception& e) {
    std::cerr << "Velantrix PVS Bridge: Der Steuerkanal kann nicht geöffnet werden (" << e.what()
              << "); die Bridge läuft ohne ihn." << std::endl;
  }

  // Everything is running; from here on SIGINT and SIGTERM end the bridge cleanly. The activity
  // log goes to stdout (the journal under systemd, each line with its priority), one line per
  // entry with time and level, and to the files of the log directory.
  const bool journal = is_journal_stream(STDOUT_FILENO, std::getenv("JOURNAL_STREAM"));
  auto prefix = [journal](core::LogLevel level) {
    return journal ? journal_priority_prefix(level) : std::string_view();
  };
  std::unique_ptr<PersistentLog> log_files = open_persistent_log(core::system_clock());
  core::ObserverSubscription log_output;
  app.core().run_on_core([&] {
    std::cout << prefix(core::LogLevel::info)
              << "Velantrix PVS Bridge " VX_BRIDGE_VERSION " läuft ohne Fenster. Beenden mit Strg+C." << std::endl;
    log_output = bridge.app().subscribeLog([&](const core::LogEntry& entry) {
      std::cout << prefix(entry.type) << core::logLine(entry) << std::endl;
      if (log_files) log_files->append(entry);
    });
    bridge.app().start();
    // A web page cannot reach this bridge: the operator has to know, not find out by trying.
    if (auto notice = loopback_notice(app.loopback()->status())) bridge.app().addLog(*notice, core::LogLevel::error);
  });

  std::unique_ptr<StatusIndicator> indicator =
      status_indicator ? show_status_indicator(app.core(), bridge.app()) : nullptr;

  stop_signals.wait();
  // Stop taking requests first; the app then ends presses, events and the core thread.
  control.reset();
  app.stop();
  indicator.reset();
  log_files.reset();  // writes the last lines
  return 0;
}

}  // namespace vx::host
