#include "host/desktop_app.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "host/desktop_window.h"
#include "host/host_commands.h"
#include "host/host_state.h"
#include "host/main_loop_executor.h"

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
    fatal("Das Fenster kann nicht geöffnet werden, weil keine grafische Anzeige vorhanden ist (DISPLAY ist nicht "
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
  // The host state lives until the process ends; threads started below keep references to it.
  // 1. last_posted_text, empty.
  static HostState state;

  // 3. The command dispatcher (commands run on the main loop, one at a time) and the asset
  //    table (compiled in).
  static MainLoopExecutor executor;
  static const CommandSurface commands = make_host_commands(state);

  // 4. The event loop. The hotkey and the paste keystroke need X11, also inside a Wayland session.
  g_set_prgname("velantrix-bridge");
  g_set_application_name(kWindowTitle);
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) window_system_failed();

  // 5. The window "main" with its web view and the page.
  const char* inspector = std::getenv("WEBKIT_INSPECTOR_SERVER");
  static DesktopWindow window(commands, executor, {.automation = inspector && *inspector});
  state.events = [](const std::string& name, const Json& payload) { window.emit(name, payload); };
  g_signal_connect(window.window(), "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  window.show();

  // 7. Run until the window is closed; the process ends with it, and with the process every
  //    thread of the host.
  gtk_main();
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace vx::host
