// The entry point of the window module (libvelantrix-window.so). Everything GTK and WebKitGTK
// need lives in this module, so the headless bridge and the CLI start without mapping them; the
// executable opens it only when the window is to be shown.
#include "host/window/desktop_app.h"
#include "host/window/window_module.h"

extern "C" __attribute__((visibility("default"))) int vx_window_run_desktop() { return vx::host::run_desktop(); }
