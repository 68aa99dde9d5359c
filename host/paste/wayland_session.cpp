/*
 * Decides from two environment variables whether the session is Wayland, and if so yields the
 * fixed notice text.
 */
#include "host/paste/wayland_session.h"

#include <cstdlib>
#include <string_view>

namespace vx::host {

std::optional<std::string> wayland_keyboard_notice(const char* session_type, const char* wayland_display) {
  // An empty WAYLAND_DISPLAY counts as unset, and a null pointer fails its test: (nullptr, "")
  // gives no notice, (nullptr, "wayland-0") gives it.
  const bool wayland =
      (session_type && std::string_view(session_type) == "wayland") || (wayland_display && *wayland_display);
  if (!wayland) return std::nullopt;
  return std::string(kWaylandKeyboardNotice);
}

std::optional<std::string> wayland_keyboard_notice() {
  return wayland_keyboard_notice(std::getenv("XDG_SESSION_TYPE"), std::getenv("WAYLAND_DISPLAY"));
}

}  // namespace vx::host
