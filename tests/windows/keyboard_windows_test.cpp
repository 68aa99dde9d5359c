// The keyboard path on Windows in a real window (Wine under Xvfb): the paste sequence puts the
// text on the clipboard and sends Ctrl+V into a focused edit control, also while the user still
// holds Ctrl and Alt; the global hotkey Ctrl+Alt+V (keys injected with SendInput, as the X server
// reaches Wine's hotkeys only while a Wine window has the focus) runs its handler and pastes the
// last posted text; stopping it ends its thread at once.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "host/exec/serial_executor.h"
#include "host/paste/paste_hotkey.h"

#include <asio/io_context.hpp>
#include "host/paste/paste_sequence.h"
#include "host/platform/windows/wide_text.h"

namespace vx::host {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

const std::string kText = "Grüße € 42 ÄÖÜ";

void inject(std::initializer_list<std::pair<WORD, bool>> keys) {
  std::vector<INPUT> inputs;
  for (auto [key, up] : keys) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = key;
    input.ki.wScan = static_cast<WORD>(MapVirtualKeyW(key, MAPVK_VK_TO_VSC));
    input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    inputs.push_back(input);
  }
  ASSERT_EQ(SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT)), inputs.size());
}

bool held(int key) { return (GetAsyncKeyState(key) & 0x8000) != 0; }

// Handles this thread's messages until `done` holds or `limit` passes; whether it holds.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
}

// A top-level window with an edit control that has the keyboard focus.
class EditWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window_ = CreateWindowExW(0, L"STATIC", L"vx-paste-target", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 400, 120,
                              nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_TRUE(window_);
    edit_ = CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE | WS_BORDER | ES_AUTOHSCROLL, 5, 5, 380, 30, window_,
                            nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_TRUE(edit_);
    ShowWindow(window_, SW_SHOW);
    SetForegroundWindow(window_);
    SetFocus(edit_);
    ASSERT_TRUE(pump_until([&] { return GetFocus() == edit_ && GetForegroundWindow() == window_; }))
        << "the edit control did not get the focus";
  }
  void TearDown() override {
    // Whatever a failed test left held is let go, so the next one starts with no key down.
    inject({{VK_CONTROL, true}, {VK_MENU, true}, {'V', true}});
    if (window_) DestroyWindow(window_);
    pump_until([] { return false; }, 100ms);
  }

  std::string edit_text() const {
    wchar_t text[512] = {};
    SendMessageW(edit_, WM_GETTEXT, std::size(text), reinterpret_cast<LPARAM>(text));
    return to_utf8(text);
  }

  // The paste runs on a thread of its own, as the endpoint's and the hotkey's do, while this
  // thread serves the window.
  PasteOutcome paste_while_pumping(const std::optional<std::string>& text) {
    std::promise<PasteOutcome> outcome;
    std::future<PasteOutcome> result = outcome.get_future();
    std::thread paster([&] { outcome.set_value(PasteSequence(platform_paste_tools(), 50ms).run(text)); });
    pump_until([&] { return result.wait_for(0s) == std::future_status::ready; });
    paster.join();
    return result.get();
  }

  HWND window_ = nullptr;
  HWND edit_ = nullptr;
};

TEST_F(EditWindowTest, TheTextArrivesWhileCtrlAndAltAreStillHeld) {
  // The user still holds the hotkey's modifiers: without their release the keystroke would
  // arrive as Ctrl+Alt+V, which an edit control does not take for a paste.
  inject({{VK_LCONTROL, false}, {VK_LMENU, false}});
  ASSERT_TRUE(pump_until([] { return held(VK_CONTROL) && held(VK_MENU); }));

  const PasteOutcome outcome = paste_while_pumping(kText);
  EXPECT_TRUE(outcome.ok) << outcome.error;
  EXPECT_TRUE(pump_until([&] { return edit_text() == kText; })) << "the field holds: " << edit_text();
  EXPECT_FALSE(held(VK_CONTROL));
  EXPECT_FALSE(held(VK_MENU));

  // The clipboard holds the text as CF_UNICODETEXT.
  ASSERT_TRUE(OpenClipboard(nullptr));
  HANDLE data = GetClipboardData(CF_UNICODETEXT);
  ASSERT_TRUE(data);
  EXPECT_EQ(to_utf8(static_cast<const wchar_t*>(GlobalLock(data))), kText);
  GlobalUnlock(data);
  CloseClipboard();

  // No text, or a blank one: the clipboard stays, only the keystroke goes out.
  for (const std::optional<std::string>& blank : {std::optional<std::string>(), std::optional<std::string>(" \t")}) {
    SendMessageW(edit_, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L""));
    EXPECT_TRUE(paste_while_pumping(blank).ok);
    EXPECT_TRUE(pump_until([&] { return edit_text() == kText; })) << "the field holds: " << edit_text();
  }
}

TEST_F(EditWindowTest, TheHotkeyPastesTheLastPostedTextAndStopsAtOnce) {
  HostState state;
  std::mutex mutex;
  std::vector<std::string> events;
  state.events = named_event_targets([&](const std::string& name, const Json& payload) {
    std::lock_guard lock(mutex);
    events.push_back(name + " " + payload.dump());
  });
  SerialExecutor executor;
  auto hotkey = register_paste_hotkey(state, executor, PasteSequence(platform_paste_tools(), 50ms));
  ASSERT_TRUE(hotkey);
  asio::io_context idle;  // presses come from the hotkey's own thread on Windows (hotkey.h)
  hotkey->serve(idle);

  // Held by this bridge: a second registration of the combination is refused, as on Linux.
  EXPECT_EQ(register_global_hotkey([] {}), nullptr);

  state.last_posted_text.set(kText);
  inject({{VK_CONTROL, false}, {VK_MENU, false}, {'V', false}, {'V', true}, {VK_MENU, true}, {VK_CONTROL, true}});
  EXPECT_TRUE(pump_until([&] { return edit_text() == kText; })) << "the field holds: " << edit_text();
  {
    std::lock_guard lock(mutex);
    EXPECT_THAT(events, ElementsAre("trigger-paste-shortcut null"));
  }

  const auto before = std::chrono::steady_clock::now();
  hotkey.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
  executor.stop();

  // Released: the combination can be registered again, and no press reaches the old handler.
  std::atomic<int> presses{0};
  auto again = register_global_hotkey([&] { ++presses; });
  ASSERT_TRUE(again);
  again->serve(idle);
  inject({{VK_CONTROL, false}, {VK_MENU, false}, {'V', false}, {'V', true}, {VK_MENU, true}, {VK_CONTROL, true}});
  EXPECT_TRUE(pump_until([&] { return presses.load() == 1; }));
  std::lock_guard lock(mutex);
  EXPECT_EQ(events.size(), 1u);
}

}  // namespace
}  // namespace vx::host
