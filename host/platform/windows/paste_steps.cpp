// The paste steps with the system's own calls: the text goes on the clipboard as CF_UNICODETEXT,
// the keystroke Ctrl+V is injected with SendInput.
#include <windows.h>

#include <array>
#include <cstring>
#include <thread>
#include <vector>

#include "host/paste/paste_steps.h"
#include "host/platform/windows/wide_text.h"
#include "host/platform/windows/windows_error.h"

namespace vx::host {

namespace {

// Another program may hold the clipboard open for a moment (a clipboard manager reading it).
constexpr int kOpenAttempts = 20;
constexpr std::chrono::milliseconds kOpenRetryPause{10};

// A message-only window that owns the clipboard while it is filled: with no owner, the system
// may refuse SetClipboardData after EmptyClipboard.
class ClipboardOwner {
 public:
  ClipboardOwner()
      : window_(CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr),
                                nullptr)) {}
  ~ClipboardOwner() {
    if (window_) DestroyWindow(window_);
  }
  ClipboardOwner(const ClipboardOwner&) = delete;
  ClipboardOwner& operator=(const ClipboardOwner&) = delete;
  HWND window() const { return window_; }

 private:
  HWND window_;
};

struct OpenClipboardGuard {
  ~OpenClipboardGuard() { CloseClipboard(); }
};

INPUT key(WORD virtual_key, bool up) {
  INPUT input{};
  input.type = INPUT_KEYBOARD;
  input.ki.wVk = virtual_key;
  input.ki.wScan = static_cast<WORD>(MapVirtualKeyW(virtual_key, MAPVK_VK_TO_VSC));
  input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
  // The right-hand keys and the Windows keys sit on the extended part of the keyboard.
  if (virtual_key == VK_RCONTROL || virtual_key == VK_RMENU || virtual_key == VK_LWIN || virtual_key == VK_RWIN)
    input.ki.dwFlags |= KEYEVENTF_EXTENDEDKEY;
  return input;
}

bool held(int virtual_key) { return (GetAsyncKeyState(virtual_key) & 0x8000) != 0; }

// Key-ups for every modifier the user still holds (the hotkey's Ctrl+Alt, say), so the
// keystroke reaches the application as Ctrl+V and not as Ctrl+Alt+V.
void release_held_modifiers(std::vector<INPUT>& inputs) {
  struct Sides {
    WORD either, left, right;
  };
  for (const Sides sides : {Sides{VK_CONTROL, VK_LCONTROL, VK_RCONTROL}, Sides{VK_MENU, VK_LMENU, VK_RMENU},
                            Sides{VK_SHIFT, VK_LSHIFT, VK_RSHIFT}}) {
    const bool left = held(sides.left), right = held(sides.right);
    if (left) inputs.push_back(key(sides.left, true));
    if (right) inputs.push_back(key(sides.right, true));
    if (!left && !right && held(sides.either)) inputs.push_back(key(sides.either, true));
  }
  for (WORD windows_key : {VK_LWIN, VK_RWIN}) {
    if (held(windows_key)) inputs.push_back(key(windows_key, true));
  }
}

}  // namespace

std::optional<std::string> put_on_clipboard(const PasteTools&, const std::string& text) {
  const std::wstring wide = to_wide(text);
  ClipboardOwner owner;
  bool opened = false;
  for (int attempt = 0; attempt < kOpenAttempts && !opened; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(kOpenRetryPause);
    opened = OpenClipboard(owner.window()) != 0;
  }
  if (!opened) return windows_error_text(GetLastError());
  OpenClipboardGuard close;
  if (!EmptyClipboard()) return windows_error_text(GetLastError());
  const size_t bytes = (wide.size() + 1) * sizeof(wchar_t);
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes);
  if (!memory) return windows_error_text(GetLastError());
  void* target = GlobalLock(memory);
  if (!target) {
    const DWORD error = GetLastError();
    GlobalFree(memory);
    return windows_error_text(error);
  }
  std::memcpy(target, wide.c_str(), bytes);
  GlobalUnlock(memory);
  // On success the clipboard owns the memory.
  if (!SetClipboardData(CF_UNICODETEXT, memory)) {
    const DWORD error = GetLastError();
    GlobalFree(memory);
    return windows_error_text(error);
  }
  return std::nullopt;
}

std::optional<std::string> send_paste_keystroke(const PasteTools&) {
  std::vector<INPUT> inputs;
  release_held_modifiers(inputs);
  for (INPUT input : {key(VK_CONTROL, false), key('V', false), key('V', true), key(VK_CONTROL, true)})
    inputs.push_back(input);
  const UINT sent = SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
  if (sent == inputs.size()) return std::nullopt;
  // Input blocked by a program of higher integrity sets no error code: it is refused access.
  const DWORD error = GetLastError();
  return windows_error_text(error != 0 ? error : ERROR_ACCESS_DENIED);
}

}  // namespace vx::host
