/*
 * Keeps a notification-area icon on a dedicated thread that owns a hidden window and its message
 * loop. Other threads never call the shell themselves: show and notify store the status or queue a
 * notice under the mutex, then post a private message that the window procedure turns into a
 * Shell_NotifyIcon call on the icon's thread. The constructor waits until that thread has created
 * the window and added the icon, and throws with the failing code otherwise. The destructor posts
 * a removal message whose window destruction deletes the icon and ends the loop, then joins the
 * thread.
 */
#include "host/platform/windows/tray_icon.h"

#include <windows.h>
// shellapi.h needs windows.h first.
#include <shellapi.h>

#include <future>
#include <mutex>
#include <system_error>
#include <thread>

#include "host/platform/windows/wide_text.h"

namespace vx::host {

namespace {

// Private message numbers above WM_APP; the icon's callback and the three requests posted from
// other threads must stay distinct.
constexpr UINT kIconMessage = WM_APP + 1;  // the icon's mouse events
constexpr UINT kShowStatus = WM_APP + 2;
constexpr UINT kShowNotice = WM_APP + 3;
constexpr UINT kRemove = WM_APP + 4;  // the destructor's end, unlike WM_CLOSE, quits nothing
constexpr UINT kIconId = 1;
constexpr const wchar_t* kWindowClass = L"VelantrixPvsBridgeTray";

// Copies `text` into a fixed field of the notification data, shortened with "…" where it does not
// fit (never inside a surrogate pair).
template <std::size_t N>
void copy_into(wchar_t (&field)[N], const std::string& text) {
  std::wstring wide = to_wide(text);
  // Example: szTip holds 128 units, so a 200-unit text keeps 126 units plus the ellipsis plus the
  // terminator, exactly 128; a high surrogate at the cut is dropped too, giving 127.
  if (wide.size() >= N) {
    std::size_t keep = N - 2;
    if (keep > 0 && IS_HIGH_SURROGATE(wide[keep - 1])) --keep;
    wide.resize(keep);
    wide.push_back(L'\u2026');
  }
  wide.copy(field, wide.size());
  field[wide.size()] = L'\0';
}

}  // namespace

// State shared between the icon's thread and callers: status and notices are written by other
// threads and read by the window procedure, always under the mutex.
struct TrayIcon::Impl {
  Actions actions;
  std::thread thread;
  HWND window = nullptr;
  UINT taskbar_created = 0;

  mutable std::mutex mutex;
  TrayStatus status;
  std::vector<std::string> notices;

  NOTIFYICONDATAW icon_data() const {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof(data);
    data.hWnd = window;
    data.uID = kIconId;
    return data;
  }

  bool add_icon() {
    NOTIFYICONDATAW data = icon_data();
    data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    data.uCallbackMessage = kIconMessage;
    data.hIcon = ::LoadIconW(nullptr, IDI_APPLICATION);
    {
      std::lock_guard lock(mutex);
      // Before any status has been shown, the tooltip falls back to a fixed name.
      copy_into(data.szTip, status.tooltip.empty() ? std::string("Velantrix PVS Bridge") : status.tooltip);
    }
    return ::Shell_NotifyIconW(NIM_ADD, &data) != FALSE;
  }

  void update_tooltip() {
    NOTIFYICONDATAW data = icon_data();
    data.uFlags = NIF_TIP;
    {
      std::lock_guard lock(mutex);
      copy_into(data.szTip, status.tooltip);
    }
    ::Shell_NotifyIconW(NIM_MODIFY, &data);
  }

  void show_notices() {
    std::vector<std::string> pending;
    {
      std::lock_guard lock(mutex);
      // Swapping keeps the lock short; several queued notices can go out on one message, and the
      // later posted messages then find the queue empty.
      pending.swap(notices);
    }
    for (const auto& text : pending) {
      NOTIFYICONDATAW data = icon_data();
      data.uFlags = NIF_INFO;
      data.dwInfoFlags = NIIF_ERROR;
      copy_into(data.szInfoTitle, "Velantrix PVS Bridge");
      copy_into(data.szInfo, text);
      ::Shell_NotifyIconW(NIM_MODIFY, &data);
    }
  }

  // Status lines first, then a fixed tail of five entries; open_menu relies on that tail length.
  std::vector<std::string> menu_texts() const {
    std::vector<std::string> texts;
    {
      std::lock_guard lock(mutex);
      texts = status.lines;
    }
    for (const char* text : {"-", "Aktivitätenprotokoll öffnen", "Exportverzeichnis öffnen", "-", "Beenden"})
      texts.emplace_back(text);
    return texts;
  }

  void open_menu() {
    HMENU menu = ::CreatePopupMenu();
    if (!menu) return;
    std::vector<std::string> texts = menu_texts();
    // Example: two status lines give seven texts and status_lines = 2, so indices 0 and 1 become
    // greyed items with id 0.
    const std::size_t status_lines = texts.size() - 5;
    // Tail items that are not separators take consecutive ids from open_log, so their order must
    // match the Command enum: open_log 1, open_export_directory 2, quit 3.
    UINT next_command = static_cast<UINT>(Command::open_log);
    for (std::size_t i = 0; i < texts.size(); ++i) {
      // A "-" among the status lines is shown as greyed text, not as a separator.
      if (texts[i] == "-" && i >= status_lines) {
        ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
      } else if (i < status_lines) {
        ::AppendMenuW(menu, MF_STRING | MF_GRAYED, 0, to_wide(texts[i]).c_str());
      } else {
        ::AppendMenuW(menu, MF_STRING, next_command++, to_wide(texts[i]).c_str());
      }
    }
    POINT at{};
    ::GetCursorPos(&at);
    // Without the foreground the menu would stay open after a click elsewhere.
    ::SetForegroundWindow(window);
    ::TrackPopupMenu(menu, TPM_RIGHTBUTTON | TPM_BOTTOMALIGN, at.x, at.y, 0, window, nullptr);
    ::PostMessageW(window, WM_NULL, 0, 0);
    ::DestroyMenu(menu);
  }

  void run_command(WPARAM id) {
    // An id outside the enum, such as 0, matches no case and does nothing.
    switch (static_cast<Command>(LOWORD(id))) {
      case Command::open_log:
        if (actions.open_log) actions.open_log();
        break;
      case Command::open_export_directory:
        if (actions.open_export_directory) actions.open_export_directory();
        break;
      case Command::quit:
        if (actions.quit) actions.quit();
        break;
    }
  }

  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam) {
    // RegisterWindowMessageW gives 0 on failure; without the second test, the WM_NULL posted after
    // each menu would re-add the icon.
    if (message == taskbar_created && taskbar_created != 0) {
      add_icon();  // Explorer restarted and forgot every icon
      return 0;
    }
    switch (message) {
      case kIconMessage:
        // The callback carries the mouse event in the low word of lparam; a release of either
        // button opens the menu.
        if (LOWORD(lparam) == WM_RBUTTONUP || LOWORD(lparam) == WM_LBUTTONUP || LOWORD(lparam) == WM_CONTEXTMENU)
          open_menu();
        return 0;
      case kShowStatus:
        update_tooltip();
        return 0;
      case kShowNotice:
        show_notices();
        return 0;
      case WM_COMMAND:
        run_command(wparam);
        return 0;
      // Closing the window asks the application to quit instead of destroying the window; only
      // kRemove destroys it.
      case WM_CLOSE:
        if (actions.quit) actions.quit();
        return 0;
      case WM_ENDSESSION:
        // wparam is nonzero only when the session really ends, not when the end was only queried.
        if (wparam && actions.quit) actions.quit();
        return 0;
      case kRemove:
        ::DestroyWindow(window);
        return 0;
      // Reached from kRemove or a failed add_icon; it deletes the icon and posts the quit that
      // ends run's message loop.
      case WM_DESTROY: {
        NOTIFYICONDATAW data = icon_data();
        ::Shell_NotifyIconW(NIM_DELETE, &data);
        ::PostQuitMessage(0);
        return 0;
      }
      default:
        return ::DefWindowProcW(window, message, wparam, lparam);
    }
  }

  static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    // The Impl pointer passed to CreateWindowExW arrives here and is stored before handle sees
    // anything; messages sent before WM_NCCREATE find no pointer and go to DefWindowProcW.
    if (message == WM_NCCREATE) {
      auto* self = static_cast<Impl*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
      self->window = window;
      ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<Impl*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    return self ? self->handle(message, wparam, lparam) : ::DefWindowProcW(window, message, wparam, lparam);
  }

  // The icon's thread: the window, the icon, then the messages until the window is destroyed.
  void run(std::promise<DWORD>& started) {
    HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof(window_class);
    window_class.lpfnWndProc = window_proc;
    window_class.hInstance = instance;
    window_class.lpszClassName = kWindowClass;
    ::RegisterClassExW(&window_class);  // a second icon in the same process finds it registered
    taskbar_created = ::RegisterWindowMessageW(L"TaskbarCreated");
    // A hidden top-level window, not a message-only one: only top-level windows hear
    // TaskbarCreated and the end of the session.
    if (!::CreateWindowExW(0, kWindowClass, L"Velantrix PVS Bridge", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr,
                           instance, this)) {
      started.set_value(::GetLastError());
      return;
    }
    if (!add_icon()) {
      DWORD error = ::GetLastError();
      ::DestroyWindow(window);
      // A failure without a code becomes ERROR_NOT_SUPPORTED, since 0 would mean success to the
      // constructor.
      started.set_value(error != 0 ? error : ERROR_NOT_SUPPORTED);
      return;
    }
    started.set_value(0);
    MSG message;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
  }
};

TrayIcon::TrayIcon(Actions actions) : impl_(std::make_unique<Impl>()) {
  impl_->actions = std::move(actions);
  std::promise<DWORD> started;
  std::future<DWORD> result = started.get_future();
  // `started` is captured by reference, which holds because the constructor stays in result.get()
  // until run has set the value.
  impl_->thread = std::thread([impl = impl_.get(), &started] { impl->run(started); });
  if (DWORD error = result.get(); error != 0) {
    impl_->thread.join();
    throw std::system_error(static_cast<int>(error), std::system_category(), "Shell_NotifyIcon");
  }
}

// The window exists here because the constructor returns only after it was created; the join waits
// for WM_DESTROY to end the loop.
TrayIcon::~TrayIcon() {
  ::PostMessageW(impl_->window, kRemove, 0, 0);
  impl_->thread.join();
}

void TrayIcon::show(const TrayStatus& status) {
  {
    std::lock_guard lock(impl_->mutex);
    // menu_texts reads the lines directly, so the next menu shows them even before the posted
    // tooltip update is handled.
    impl_->status = status;
  }
  ::PostMessageW(impl_->window, kShowStatus, 0, 0);
}

void TrayIcon::notify(const std::string& text) {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->notices.push_back(text);
  }
  ::PostMessageW(impl_->window, kShowNotice, 0, 0);
}

std::vector<std::string> TrayIcon::menu_texts() const { return impl_->menu_texts(); }

void* TrayIcon::window() const { return impl_->window; }

}  // namespace vx::host
