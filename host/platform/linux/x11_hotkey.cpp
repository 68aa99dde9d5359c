// Ctrl+Alt+V as a passive key grab on the root window of an X display of our own.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <sys/socket.h>

#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "host/exec/run_on_loop.h"
#include "host/paste/hotkey.h"

namespace vx::host {

namespace {

constexpr unsigned kChordModifiers = ControlMask | Mod1Mask;
constexpr std::chrono::milliseconds kReleasePollInterval{20};
constexpr std::chrono::milliseconds kReleaseWaitLimit{3000};

// The modifier bit that NumLock sits on, or 0 when the keyboard has none.
unsigned num_lock_mask(Display* display) {
  unsigned mask = 0;
  const KeyCode num_lock = XKeysymToKeycode(display, XK_Num_Lock);
  XModifierKeymap* map = XGetModifierMapping(display);
  if (!map) return 0;
  for (int modifier = 0; modifier < 8 && num_lock != 0; ++modifier) {
    for (int k = 0; k < map->max_keypermod; ++k) {
      if (map->modifiermap[modifier * map->max_keypermod + k] == num_lock) mask = 1u << modifier;
    }
  }
  XFreeModifiermap(map);
  return mask;
}

// The chord under every state of the lock keys, so the hotkey works with CapsLock or NumLock on.
std::vector<unsigned> grab_variants(Display* display) {
  const unsigned num_lock = num_lock_mask(display);
  std::vector<unsigned> variants{kChordModifiers, kChordModifiers | LockMask};
  if (num_lock != 0) {
    variants.push_back(kChordModifiers | num_lock);
    variants.push_back(kChordModifiers | LockMask | num_lock);
  }
  return variants;
}

// A grab that another client holds fails asynchronously with BadAccess, which only an error
// handler sees. The handler is process-wide, so registrations take turns and pass every other
// error on to the handler that was installed before.
std::mutex grab_check_mutex;
Display* grab_check_display = nullptr;
bool grab_check_failed = false;
XErrorHandler previous_error_handler = nullptr;

int record_grab_error(Display* display, XErrorEvent* error) {
  if (display == grab_check_display && error->error_code == BadAccess) {
    grab_check_failed = true;
    return 0;
  }
  return previous_error_handler ? previous_error_handler(display, error) : 0;
}

bool grab_chord(Display* display, KeyCode key, const std::vector<unsigned>& variants) {
  std::lock_guard lock(grab_check_mutex);
  const Window root = DefaultRootWindow(display);
  XSync(display, False);
  grab_check_display = display;
  grab_check_failed = false;
  previous_error_handler = XSetErrorHandler(record_grab_error);
  for (unsigned modifiers : variants) XGrabKey(display, key, modifiers, root, True, GrabModeAsync, GrabModeAsync);
  XSync(display, False);
  XSetErrorHandler(previous_error_handler);
  grab_check_display = nullptr;
  if (grab_check_failed) {
    for (unsigned modifiers : variants) XUngrabKey(display, key, modifiers, root);
    XSync(display, False);
  }
  return !grab_check_failed;
}

// Losing the X server (the session ended) must only end the hotkey: Xlib's default reaction is
// to end the whole process, and the bridge has more to do than the hotkey. The I/O error
// handler is process-wide, so it lets our connections fail quietly (Xlib then treats them as
// dead) and passes every other connection on to the handler installed before.
std::mutex own_displays_mutex;
std::set<Display*> own_displays;
XIOErrorHandler previous_io_error_handler = nullptr;

int on_io_error(Display* display) {
  {
    std::lock_guard lock(own_displays_mutex);
    if (own_displays.contains(display)) return 0;
  }
  return previous_io_error_handler ? previous_io_error_handler(display) : 0;
}

Display* open_own_display() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return nullptr;
  std::lock_guard lock(own_displays_mutex);
  XIOErrorHandler current = XSetIOErrorHandler(on_io_error);
  if (current != on_io_error) previous_io_error_handler = current;
  XSetIOErrorExitHandler(
      display, [](Display*, void*) {}, nullptr);
  own_displays.insert(display);
  return display;
}

void close_own_display(Display* display) {
  XCloseDisplay(display);
  std::lock_guard lock(own_displays_mutex);
  own_displays.erase(display);
}

class X11Hotkey final : public GlobalHotkey {
 public:
  X11Hotkey(Display* display, KeyCode key, std::vector<unsigned> variants, Handler on_press)
      : display_(display), key_(key), variants_(std::move(variants)), on_press_(std::move(on_press)) {}

  // Not on the loop's thread: waits until the loop has let go of the connection.
  ~X11Hotkey() override {
    if (connection_) {
      run_on_loop(*loop_, [this] {
        asio::error_code ignored;
        connection_->cancel(ignored);
        // The descriptor is Xlib's: XCloseDisplay closes it.
        connection_->release();
        connection_.reset();
      });
      // A loop that had stopped already let go of it by itself.
      if (connection_) connection_->release();
    }
    const Window root = DefaultRootWindow(display_);
    for (unsigned modifiers : variants_) XUngrabKey(display_, key_, modifiers, root);
    close_own_display(display_);
  }

  void serve(asio::io_context& loop) override {
    loop_ = &loop;
    connection_.emplace(loop, ConnectionNumber(display_));
    // Events that Xlib already read into its queue would not wake the descriptor.
    asio::post(loop, [this] {
      drain();
      wait_for_events();
    });
  }

 private:
  // The X server has closed the connection (or it failed): it stays readable for ever, so the
  // wait must end rather than spin.
  bool connection_closed() const {
    char byte;
    const ssize_t n = ::recv(ConnectionNumber(display_), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
  }

  // On the loop.
  void wait_for_events() {
    connection_->async_wait(asio::posix::stream_descriptor::wait_read, [this](const asio::error_code& error) {
      // Cancelled (the hotkey goes), or the X server is gone: the hotkey ends, the bridge runs on.
      if (error || connection_closed()) return;
      drain();
      wait_for_events();
    });
  }

  void drain() {
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      // While the grab is active every key event comes here. Only V going down with the chord's
      // modifiers is a press; its auto-repeats (presses without a release of V in between) are
      // not, even when they are read only after a paste that blocked this loop.
      if (event.type == KeyPress && event.xkey.keycode == key_ &&
          (event.xkey.state & kChordModifiers) == kChordModifiers && !key_down_) {
        key_down_ = true;
        on_press_();
      } else if (event.type == KeyRelease && event.xkey.keycode == key_) {
        key_down_ = false;
      }
    }
  }

  Display* display_;
  KeyCode key_;
  std::vector<unsigned> variants_;
  Handler on_press_;
  bool key_down_ = false;
  // The display's connection as the loop waits on it; set by serve().
  asio::io_context* loop_ = nullptr;
  std::optional<asio::posix::stream_descriptor> connection_;
};

}  // namespace

std::unique_ptr<GlobalHotkey> register_global_hotkey(GlobalHotkey::Handler on_press) {
  XInitThreads();
  Display* display = open_own_display();
  if (!display) return nullptr;
  const KeyCode key = XKeysymToKeycode(display, XK_v);
  std::vector<unsigned> variants = grab_variants(display);
  if (key == 0 || !grab_chord(display, key, variants)) {
    close_own_display(display);
    return nullptr;
  }
  // Held keys then repeat as presses only, not as release/press pairs.
  XkbSetDetectableAutoRepeat(display, True, nullptr);
  XFlush(display);
  return std::make_unique<X11Hotkey>(display, key, std::move(variants), std::move(on_press));
}

void wait_until_hotkey_released() {
  Display* display = open_own_display();
  if (!display) return;
  std::vector<KeyCode> keys;
  for (KeySym sym :
       {XK_v, XK_Control_L, XK_Control_R, XK_Alt_L, XK_Alt_R, XK_Meta_L, XK_Meta_R, XK_Shift_L, XK_Shift_R}) {
    if (KeyCode code = XKeysymToKeycode(display, sym)) keys.push_back(code);
  }
  const auto deadline = std::chrono::steady_clock::now() + kReleaseWaitLimit;
  for (;;) {
    char state[32];
    XQueryKeymap(display, state);
    bool held = false;
    for (KeyCode code : keys) held = held || (state[code / 8] & (1 << (code % 8)));
    if (!held || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(kReleasePollInterval);
  }
  close_own_display(display);
}

}  // namespace vx::host
