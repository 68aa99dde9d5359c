// Ctrl+Alt+V as a passive key grab on the root window of an X display of our own.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <glib-unix.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "host/hotkey.h"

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

class X11Hotkey final : public GlobalHotkey {
 public:
  X11Hotkey(Display* display, KeyCode key, std::vector<unsigned> variants, Handler on_press)
      : display_(display), key_(key), variants_(std::move(variants)), on_press_(std::move(on_press)) {}

  ~X11Hotkey() override {
    if (source_) {
      g_source_destroy(source_);
      g_source_unref(source_);
    }
    if (thread_.joinable()) {
      const char stop = 1;
      [[maybe_unused]] auto written = write(stop_pipe_[1], &stop, 1);
      thread_.join();
    }
    for (int fd : stop_pipe_) {
      if (fd >= 0) close(fd);
    }
    const Window root = DefaultRootWindow(display_);
    for (unsigned modifiers : variants_) XUngrabKey(display_, key_, modifiers, root);
    XCloseDisplay(display_);
  }

  void attach(GMainContext* context) override {
    source_ = g_unix_fd_source_new(ConnectionNumber(display_), G_IO_IN);
    g_source_set_callback(source_, G_SOURCE_FUNC(on_readable), this, nullptr);
    g_source_attach(source_, context);
    // Events that Xlib already read into its queue would not wake the fd.
    drain();
  }

  void start_thread() override {
    if (pipe2(stop_pipe_.data(), O_CLOEXEC) != 0) return;
    thread_ = std::thread([this] { serve(); });
  }

 private:
  static gboolean on_readable(gint, GIOCondition, gpointer self) {
    static_cast<X11Hotkey*>(self)->drain();
    return G_SOURCE_CONTINUE;
  }

  void drain() {
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type == KeyPress) on_press_();
    }
  }

  void serve() {
    for (;;) {
      drain();
      pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
      if (poll(fds, 2, -1) < 0 && errno != EINTR) return;
      if (fds[1].revents) return;
      if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return;
    }
  }

  Display* display_;
  KeyCode key_;
  std::vector<unsigned> variants_;
  Handler on_press_;
  GSource* source_ = nullptr;
  std::array<int, 2> stop_pipe_{-1, -1};
  std::thread thread_;
};

}  // namespace

std::unique_ptr<GlobalHotkey> register_global_hotkey(GlobalHotkey::Handler on_press) {
  XInitThreads();
  Display* display = XOpenDisplay(nullptr);
  if (!display) return nullptr;
  const KeyCode key = XKeysymToKeycode(display, XK_v);
  std::vector<unsigned> variants = grab_variants(display);
  if (key == 0 || !grab_chord(display, key, variants)) {
    XCloseDisplay(display);
    return nullptr;
  }
  // Held keys then repeat as presses only, not as release/press pairs.
  XkbSetDetectableAutoRepeat(display, True, nullptr);
  XFlush(display);
  return std::make_unique<X11Hotkey>(display, key, std::move(variants), std::move(on_press));
}

void wait_until_hotkey_released() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return;
  std::vector<KeyCode> keys;
  for (KeySym sym : {XK_v, XK_Control_L, XK_Control_R, XK_Alt_L, XK_Alt_R, XK_Meta_L, XK_Meta_R, XK_Shift_L,
                     XK_Shift_R}) {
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
  XCloseDisplay(display);
}

}  // namespace vx::host
