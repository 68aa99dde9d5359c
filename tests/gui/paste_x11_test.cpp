// The paste sequence and the global hotkey against a real X server: the real clipboard through
// xclip, the keystroke through xdotool, and a GTK text field that receives the paste.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
// Xlib's macros (None, Bool, ...) would clash with GoogleTest's names if included first.
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <chrono>
#include <thread>

#include "host/exec/host_loop.h"
#include "host/exec/main_loop_executor.h"
#include "host/paste/hotkey.h"
#include "host/paste/paste_hotkey.h"
#include "host/paste/paste_sequence.h"
#include "tests/support/process.h"

namespace vx::host {
namespace {

using ::testing::ElementsAre;

std::string clipboard() { return vx::test::run_process({"xclip", "-o", "-selection", "clipboard"}).out; }

// Starts a program without waiting for it, so the main loop keeps running meanwhile.
void start_async(std::vector<std::string> argv) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  GError* error = nullptr;
  ASSERT_TRUE(g_spawn_async(nullptr, args.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, &error))
      << (error ? error->message : "");
}

template <class Done>
bool pump_until(Done done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

TEST(PasteX11, TheRealClipboardHoldsTheTextByteForByte) {
  const PasteSequence paste(x11_paste_tools());
  const std::string text = "  Befund: Grüße, ÄÖÜ ß € 😀\t\n";
  PasteOutcome outcome = paste.run(text);
  ASSERT_TRUE(outcome.ok) << outcome.error;
  EXPECT_EQ(clipboard(), text);

  // A blank text leaves the clipboard alone but still sends the keystroke.
  EXPECT_TRUE(paste.run(" \u00A0\n").ok);
  EXPECT_EQ(clipboard(), text);
}

// A GTK window with a text field, focused, whose main loop also serves the hotkey — the way
// the desktop application wires it.
class HotkeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), "vx-paste-target");
    entry_ = gtk_entry_new();
    gtk_container_add(GTK_CONTAINER(window_), entry_);
    gtk_widget_show_all(window_);
    gtk_widget_grab_focus(entry_);
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(window_); }));
    pump_until([] { return false; }, std::chrono::milliseconds(200));
    ASSERT_EQ(
        vx::test::run_process({"xdotool", "search", "--name", "vx-paste-target", "windowfocus", "--sync"}).exit_code,
        0);
    ASSERT_TRUE(pump_until([&] { return gtk_window_is_active(GTK_WINDOW(window_)); }));

    state_.events = named_event_targets(
        [this](const std::string& name, const Json& payload) { events_.push_back(name + " " + payload.dump()); });
  }
  void TearDown() override {
    gtk_widget_destroy(window_);
    pump_until([] { return false; }, std::chrono::milliseconds(100));
  }

  std::string entry_text() const { return gtk_entry_get_text(GTK_ENTRY(entry_)); }

  GtkWidget* window_ = nullptr;
  GtkWidget* entry_ = nullptr;
  HostState state_;
  MainLoopExecutor executor_;
  HostLoop loop_;  // after what its handlers reach: it stops first
  std::vector<std::string> events_;
};

TEST_F(HotkeyTest, PressRaisesTheEventAndPastesTheLastPostedText) {
  auto hotkey = register_paste_hotkey(state_, executor_, PasteSequence(x11_paste_tools()));
  ASSERT_TRUE(hotkey);
  hotkey->serve(loop_.context());

  const std::string text = "Befund für Frau Müller: o. B. 😀";
  state_.last_posted_text.set(text);
  start_async({"xdotool", "key", "ctrl+alt+v"});
  ASSERT_TRUE(pump_until([&] { return entry_text() == text; })) << "field holds: " << entry_text();
  EXPECT_THAT(events_, ElementsAre("trigger-paste-shortcut null"));
  EXPECT_EQ(clipboard(), text);

  // Blank: the clipboard stays, only the keystroke goes out, so the same text arrives again.
  state_.last_posted_text.set("  \t");
  start_async({"xdotool", "key", "ctrl+alt+v"});
  ASSERT_TRUE(pump_until([&] { return entry_text() == text + text; })) << "field holds: " << entry_text();
  EXPECT_EQ(events_.size(), 2u);

  // Held for a while (repeats included), then released: one event, one paste, after release.
  gtk_entry_set_text(GTK_ENTRY(entry_), "");
  state_.last_posted_text.set("einmal");
  start_async({"sh", "-c", "xdotool keydown ctrl+alt+v; sleep 0.6; xdotool keyup v alt ctrl"});
  ASSERT_TRUE(pump_until([&] { return entry_text() == "einmal"; })) << "field holds: " << entry_text();
  pump_until([] { return false; }, std::chrono::milliseconds(1000));
  EXPECT_EQ(entry_text(), "einmal");
  EXPECT_EQ(events_.size(), 3u);
}

int keep_other_errors(Display*, XErrorEvent*) { return 0; }

TEST_F(HotkeyTest, ACombinationHeldByAnotherProgramLeavesNoHotkey) {
  Display* other = XOpenDisplay(nullptr);
  ASSERT_TRUE(other);
  const KeyCode v = XKeysymToKeycode(other, XK_v);
  XGrabKey(other, v, ControlMask | Mod1Mask, DefaultRootWindow(other), True, GrabModeAsync, GrabModeAsync);
  XSync(other, False);

  XErrorHandler before = XSetErrorHandler(keep_other_errors);
  EXPECT_FALSE(register_paste_hotkey(state_, executor_, PasteSequence(x11_paste_tools())));
  // The process-wide error handler is back to what it was.
  EXPECT_EQ(XSetErrorHandler(before), keep_other_errors);

  // A press now goes to the other program; nothing happens here.
  start_async({"xdotool", "key", "ctrl+alt+v"});
  pump_until([] { return false; }, std::chrono::milliseconds(800));
  EXPECT_TRUE(events_.empty());

  XUngrabKey(other, v, ControlMask | Mod1Mask, DefaultRootWindow(other));
  XCloseDisplay(other);
  auto hotkey = register_paste_hotkey(state_, executor_, PasteSequence(x11_paste_tools()));
  EXPECT_TRUE(hotkey);
}

}  // namespace
}  // namespace vx::host
