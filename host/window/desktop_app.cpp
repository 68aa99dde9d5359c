#include "host/window/desktop_app.h"

#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "core/app/app_actions.h"
#include "core/runtime/core_runtime.h"
#include "host/app/bridge_control.h"
#include "host/app/bridge_core.h"
#include "host/app/host_ports.h"
#include "host/app/host_state.h"
#include "host/app/single_bridge.h"
#include "host/commands/system_error.h"
#include "host/control/control_paths.h"
#include "host/exec/main_loop_executor.h"
#include "host/logfiles/persistent_log.h"
#include "host/loopback/loopback_endpoint.h"
#include "host/loopback/loopback_server.h"
#include "host/paste/paste_hotkey.h"
#include "host/paste/paste_sequence.h"
#include "host/paste/paste_tools.h"
#include "host/stores/settings_store.h"
#include "host/window/desktop_window.h"

namespace vx::host {

namespace {

[[noreturn]] void fatal(const std::string& german, const std::string& english) {
  std::cerr << "Velantrix PVS Bridge: " << german << "\nVelantrix PVS Bridge: " << english << "\n";
  std::fflush(nullptr);
  std::_Exit(1);
}

[[noreturn]] void window_system_failed() {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) {
    fatal(
        "Das Fenster kann nicht geöffnet werden, weil keine grafische Anzeige vorhanden ist (DISPLAY ist nicht "
        "gesetzt). Ohne Anzeige starten Sie die Bridge mit --headless.",
        "cannot open the window: there is no graphical display (DISPLAY is not set). Without a display, start "
        "the bridge with --headless.");
  }
  fatal(std::string("Das Fenster kann nicht geöffnet werden, weil die grafische Anzeige „") + display +
            "“ nicht erreichbar ist.",
        std::string("cannot open the window: the display \"") + display + "\" cannot be reached.");
}

// Parts of the running application are made once and never destroyed: the loopback, watcher
// and core threads use them until the process ends. That also holds when a library ends the
// process with exit() (GTK does when the display goes away), where statics would be destroyed in
// reverse order while those threads still run against them.
template <class T, class... Args>
T& for_the_whole_process(Args&&... args) {
  return *new T(std::forward<Args>(args)...);
}

}  // namespace

int run_desktop() {
  // Everything below lives until the process ends: the loopback, watcher and core threads keep
  // references to it, and closing the window ends the process without unwinding them.

  // 0. One bridge per user: a second one would import the same directory. Starting the window
  //    again (from the menu, say) brings the running one to the front instead.
  bool held_elsewhere = false;
  static std::optional<InstanceLock>& instance =
      for_the_whole_process<std::optional<InstanceLock>>(claim_single_bridge(held_elsewhere));
  if (!instance) {
    if (!held_elsewhere) return 1;
    if (raise_running_window()) return 0;
    report_bridge_already_running();  // the headless bridge runs: it has no window to show
    return kBridgeAlreadyRunningExitCode;
  }

  // 1. The host's ports: the host state (last_posted_text empty, no watcher), the command table
  //    and the core's ports over the same work, all run on the main loop one at a time, whether
  //    the page or the core sends them.
  static MainLoopExecutor& executor = for_the_whole_process<MainLoopExecutor>();
  static core::CoreRuntime& core = for_the_whole_process<core::CoreRuntime>();
  static HostPorts& host = for_the_whole_process<HostPorts>(core.executor(), executor);
  static HostState& state = host.state();

  // 2. The loopback endpoint on a thread of its own. A port that cannot be bound leaves it
  //    absent (the activity log and the status say so); a thread that cannot be created stops
  //    the host.
  static SettingsStore& settings = for_the_whole_process<SettingsStore>();
  static const PasteSequence& paste = host.paste_sequence();
  static LoopbackServer* loopback =
      start_loopback_server(
          state.last_posted_text, [](const std::optional<std::string>& text) { paste.run(text); },
          loopback_options(allowed_web_origins(settings)))
          .release();

  // 3. The command dispatcher and the asset table (compiled in); the controller with the loops
  //    of a paired bridge.
  static const CommandSurface& commands = host.commands();
  static BridgeCore& bridge = for_the_whole_process<BridgeCore>(core, host.ports(), settings, true);
  // The activity log's files on disk (none when switched off).
  static PersistentLog* log_files = open_persistent_log(core::system_clock()).release();

  // 4. The event loop. The hotkey and the paste keystroke need X11, also inside a Wayland session.
  g_set_prgname("velantrix-bridge");
  g_set_application_name(kWindowTitle);
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) window_system_failed();

  // 5. The window "main" with its web view and the page. From here on every host event reaches
  //    the core's listeners and the page.
  const char* inspector = std::getenv("WEBKIT_INSPECTOR_SERVER");
  static DesktopWindow& window = for_the_whole_process<DesktopWindow>(
      commands, executor, DesktopWindow::Options{.automation = inspector && *inspector});
  host.send_events_to_page([](const std::string& name, const Json& payload) { window.emit(name, payload); });
  // The page's actions go to the controller; every change of its state goes to the page.
  window.set_action_handler([](Json action, std::function<void(Json)> answer) {
    core.spawn(
        [](Json action, std::function<void(Json)> answer) -> asio::awaitable<void> {
          answer(Json(co_await core::performAction(bridge.app(), std::move(action))));
        }(std::move(action), std::move(answer)),
        "page action");
  });
  static const core::ObserverSubscription state_to_page = bridge.app().subscribeState(
      [](const nlohmann::ordered_json& document) { window.emit("bridge-state", Json(document)); });
  g_signal_connect(window.window(), "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  window.show();

  // The control channel: the command line reaches this bridge as it reaches a headless one.
  try {
    // A second start of the window asks for this one ("raise"): it comes to the front on the
    // GTK main loop.
    auto raise = [] {
      g_main_context_invoke(
          nullptr,
          [](gpointer) -> gboolean {
            gtk_window_present(window.window());
            return G_SOURCE_REMOVE;
          },
          nullptr);
    };
    for_the_whole_process<ControlServer>(control_socket_path(),
                                         make_bridge_control_handler(core, bridge.app(), settings, loopback, raise),
                                         current_control_user());
  } catch (const std::system_error& e) {
    std::cerr << "Velantrix PVS Bridge: Der Steuerkanal kann nicht geöffnet werden (" << system_error_message(e)
              << "); die Bridge läuft ohne ihn." << std::endl;
  } catch (const std::exception& e) {
    std::cerr << "Velantrix PVS Bridge: Der Steuerkanal kann nicht geöffnet werden (" << e.what()
              << "); die Bridge läuft ohne ihn." << std::endl;
  }
  core.start();
  core.post([] {
    static const core::ObserverSubscription log_to_files = bridge.app().subscribeLog([](const core::LogEntry& entry) {
      if (log_files) log_files->append(entry);
    });
    bridge.app().start();
    if (auto notice = loopback_notice(loopback->status())) bridge.app().addLog(*notice, core::LogLevel::error);
  });

  // 6. The global hotkey; without it (held by another program) the bridge runs on silently.
  static GlobalHotkey* hotkey = register_paste_hotkey(state, executor, paste).release();
  if (hotkey) hotkey->attach(nullptr);

  // 7. Run until the window is closed; the process ends with it, and with the process every
  //    thread of the host.
  gtk_main();
  if (log_files) log_files->flush();
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace vx::host
