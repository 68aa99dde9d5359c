#pragma once

#include <optional>
#include <string>

namespace vx::host {

// The operator's notice for a Wayland session: the global hotkey and the paste keystroke go
// through X11, so there they reach only programs that run on XWayland. Nothing in an X11
// session.
inline constexpr const char* kWaylandKeyboardNotice =
    "Diese Sitzung läuft unter Wayland: Der globale Hotkey Strg+Alt+V und die Tastatursimulation erreichen dort nur "
    "Programme, die über X11 (XWayland) laufen. Für ein anderes Praxisprogramm melden Sie sich in einer X11-Sitzung an "
    "(z. B. „GNOME unter Xorg“ im Anmeldebildschirm) oder fügen den Text dort selbst mit Strg+V ein.";

// The notice when the session is Wayland (XDG_SESSION_TYPE is "wayland" or WAYLAND_DISPLAY is
// set; the values of both variables, nullptr when unset).
std::optional<std::string> wayland_keyboard_notice(const char* session_type, const char* wayland_display);

// The same for this process's environment.
std::optional<std::string> wayland_keyboard_notice();

}  // namespace vx::host
