#include "host/window/desktop_app.h"

#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>

#include "core/app/app_actions.h"
#include "core/runtime/subscription.h"
#include "host/app/bridge.h"
#include "host/app/single_bridge.h"
#include "host/exec/main_loop_executor.h"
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

}  // namespace

int run_desktop() {
  // 0. One bridge per user: a second one would import the same directory. Starting the window
  //    again (from the menu, say) brings the running one to the front instead. The lock is held
  //    until the process ends.
  bool held_elsewhere = false;
  std::optional<InstanceLock> instance = claim_single_bridge(held_elsewhere);
  if (!instance) {
    if (!held_elsewhere) return 1;
    if (raise_running_window()) return 0;
    report_bridge_already_running();  // the headless bridge runs: it has no window to show
    return kBridgeAlreadyRunningExitCode;
  }

  // 1. The bridge: host state, settings, the loopback endpoint, the command table on the GTK main
  //    loop (commands run there one at a time, whether the page or the core sends them), the core
  //    thread and the controller with the loops of a paired bridge.
  //    Both are made on the heap and never destroyed: closing the window ends the process with
  //    _Exit, and GTK ends it with exit() when the display goes away. Objects with static or
  //    automatic storage would then be destroyed (or, with exit(), left to static destructors)
  //    while the host loop, watcher and core threads still run against them; a bridge that is
  //    never destroyed stays valid for every thread until the process is gone.
  MainLoopExecutor* executor = new MainLoopExecutor();
  // Set once the window exists, which is before the control channel opens (Bridge::start).
  DesktopWindow** shown = new DesktopWindow*(nullptr);
  // A second start of the window asks for this one ("raise"): it comes to the front on the GTK
  // main loop, the one place where the host's threads meet GTK.
  Bridge* bridge = new Bridge(BridgeOptions{.command_executor = executor, .raise = [executor, shown] {
                                              executor->post([shown] { gtk_window_present((*shown)->window()); });
                                            }});

  // 2. The event loop. The hotkey and the paste keystroke need X11, also inside a Wayland session.
  g_set_prgname("velantrix-bridge");
  g_set_application_name(kWindowTitle);
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) window_system_failed();

  // 3. The window "main" with its web view and the page. From here on every host event reaches
  //    the core's listeners and the page.
  const char* inspector = std::getenv("WEBKIT_INSPECTOR_SERVER");
  DesktopWindow* window = *shown =
      new DesktopWindow(bridge->commands(), *executor, DesktopWindow::Options{.automation = inspector && *inspector});
  bridge->connect_page([window](const std::string& name, const Json& payload) { window->emit(name, payload); });
  // The page's actions go to the controller; every change of its state goes to the page.
  window->set_action_handler([bridge](Json action, std::function<void(Json)> answer) {
    bridge->core().spawn(
        [](core::App& app, Json action, std::function<void(Json)> answer) -> asio::awaitable<void> {
          answer(Json(co_await core::performAction(app, std::move(action))));
        }(bridge->app(), std::move(action), std::move(answer)),
        "page action");
  });
  // Kept with the never-destroyed bridge: the page follows the state until the process ends.
  new core::Subscription(bridge->app().subscribeState(
      [window](const nlohmann::ordered_json& document) { window->emit("bridge-state", Json(document)); }));
  g_signal_connect(window->window(), "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  window->show();

  // 4. The control channel, the core thread with the controller, the log files and the global
  //    hotkey (without it, held by another program, the bridge runs on silently).
  bridge->start();

  // 5. Run until the window is closed; the process ends with it, and with the process every
  //    thread of the host.
  gtk_main();
  bridge->flush_log();
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace vx::host
