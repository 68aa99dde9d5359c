#pragma once

#include <functional>
#include <memory>

// GLib's main context, named without GLib's headers: Windows has no GLib.
typedef struct _GMainContext GMainContext;

namespace vx::host {

// The global hotkey "CommandOrControl+Alt+V" (Ctrl+Alt+V on X11, Command+Option+V on macOS).
// Presses are delivered either from a GLib main context (the window's main loop) or from a
// thread of the hotkey's own (headless bridge); call exactly one of attach() and start_thread().
// On Windows presses always come from the hotkey's own thread (the message loop of its window),
// and attach() does what start_thread() does.
// Destroying the object releases the combination.
class GlobalHotkey {
 public:
  using Handler = std::function<void()>;
  virtual ~GlobalHotkey() = default;

  // Delivers presses from `context` (nullptr: the default context). Call on that context's thread.
  virtual void attach(GMainContext* context) = 0;
  // Delivers presses from a thread of the hotkey's own.
  virtual void start_thread() = 0;
};

// Registers the combination. nullptr when the platform offers no global hotkey (no display) or
// another program already holds the combination; the bridge then simply runs without it.
std::unique_ptr<GlobalHotkey> register_global_hotkey(GlobalHotkey::Handler on_press);

// Returns once the keys of the combination are up again (checked every 20 ms, for at most 3 s),
// so that a synthetic paste keystroke neither reaches our own grab nor arrives together with
// the combination's modifiers. Returns at once where that cannot happen.
void wait_until_hotkey_released();

}  // namespace vx::host
