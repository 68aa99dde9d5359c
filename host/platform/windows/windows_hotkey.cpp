// Ctrl+Alt+V with RegisterHotKey on a message-only window, served by a thread of its own: the
// window's message loop receives WM_HOTKEY.
#include <windows.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "host/paste/hotkey.h"

namespace vx::host {

namespace {

constexpr int kHotkeyId = 1;
constexpr std::chrono::milliseconds kReleasePollInterval{20};
constexpr std::chrono::milliseconds kReleaseWaitLimit{3000};
constexpr const wchar_t* kWindowClass = L"VelantrixPasteHotkey";

class WindowsHotkey final : public GlobalHotkey {
 public:
  explicit WindowsHotkey(Handler on_press) : on_press_(std::move(on_press)) {}

  // Ends the message loop (the window unregisters the combination as it closes) and waits for
  // the thread; a press being handled is finished first.
  ~WindowsHotkey() override {
    if (thread_.joinable()) {
      PostMessageW(window_, WM_CLOSE, 0, 0);
      thread_.join();
    }
  }

  // Starts the thread, creates the window and registers the combination there (a hotkey belongs
  // to the thread of its window); false when the combination is taken or no window can be made.
  bool start() {
    std::promise<bool> registered;
    std::future<bool> outcome = registered.get_future();
    thread_ = std::thread([this, registered = std::move(registered)]() mutable { serve(registered); });
    if (outcome.get()) return true;
    thread_.join();
    return false;
  }

  // Presses come from the hotkey's own thread (hotkey.h says why); from now on they are delivered.
  void serve(asio::io_context&) override { deliver_.store(true); }

 private:
  static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* self = reinterpret_cast<WindowsHotkey*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    switch (message) {
      case WM_HOTKEY:
        if (self && wparam == kHotkeyId && self->deliver_.load()) self->on_press_();
        return 0;
      case WM_CLOSE:
        UnregisterHotKey(window, kHotkeyId);
        DestroyWindow(window);
        return 0;
      case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
      default:
        return DefWindowProcW(window, message, wparam, lparam);
    }
  }

  static bool register_window_class() {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = window_procedure;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = kWindowClass;
    return RegisterClassExW(&window_class) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
  }

  void serve(std::promise<bool>& registered) {
    HWND window = register_window_class() ? CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                                            GetModuleHandleW(nullptr), nullptr)
                                          : nullptr;
    if (!window) {
      registered.set_value(false);
      return;
    }
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    // MOD_NOREPEAT: a held combination is one press, not one per key repeat.
    if (!RegisterHotKey(window, kHotkeyId, MOD_CONTROL | MOD_ALT | MOD_NOREPEAT, 'V')) {
      DestroyWindow(window);
      registered.set_value(false);
      return;
    }
    window_ = window;
    registered.set_value(true);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }

  Handler on_press_;
  std::atomic<bool> deliver_{false};
  HWND window_ = nullptr;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<GlobalHotkey> register_global_hotkey(GlobalHotkey::Handler on_press) {
  auto hotkey = std::make_unique<WindowsHotkey>(std::move(on_press));
  if (!hotkey->start()) return nullptr;
  return hotkey;
}

void wait_until_hotkey_released() {
  const auto deadline = std::chrono::steady_clock::now() + kReleaseWaitLimit;
  for (;;) {
    bool held = false;
    for (int key : {int{'V'}, VK_CONTROL, VK_MENU, VK_SHIFT, VK_LWIN, VK_RWIN})
      held = held || (GetAsyncKeyState(key) & 0x8000) != 0;
    if (!held || std::chrono::steady_clock::now() >= deadline) return;
    std::this_thread::sleep_for(kReleasePollInterval);
  }
}

}  // namespace vx::host
