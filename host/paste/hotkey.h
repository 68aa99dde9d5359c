#pragma once

#include <functional>
#include <memory>

namespace asio {
class io_context;
}

namespace vx::host {

// The global hotkey "CommandOrControl+Alt+V" (Ctrl+Alt+V on X11, Command+Option+V on macOS).
// Presses are delivered from the loop given to serve() (the host loop, host/exec/host_loop.h).
// On Windows they always come from the hotkey's own thread: RegisterHotKey posts WM_HOTKEY to the
// message queue of the thread that registered it, and Asio has no wait for a message queue, so
// that thread runs a message loop of its own; serve() there only starts the delivery.
// Destroying the object (not on the loop's thread) releases the combination.
class GlobalHotkey {
 public:
  using Handler = std::function<void()>;
  virtual ~GlobalHotkey() = default;

  // Delivers presses from `loop`, which must outlive the hotkey. Once.
  virtual void serve(asio::io_context& loop) = 0;
};

// Registers the combination. nullptr when the platform offers no global hotkey (no display) or
// another program already holds the combination; the bridge then simply runs without it.
std::unique_ptr<GlobalHotkey> register_global_hotkey(GlobalHotkey::Handler on_press);

// Returns once the keys of the combination are up again (checked every 20 ms, for at most 3 s),
// so that a synthetic paste keystroke neither reaches our own grab nor arrives together with
// the combination's modifiers. Returns at once where that cannot happen.
void wait_until_hotkey_released();

}  // namespace vx::host
