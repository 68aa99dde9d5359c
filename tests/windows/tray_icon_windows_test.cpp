/*
 * Tests TrayIcon by driving its window with posted messages instead of clicks. A WM_COMMAND
 * carrying a Command id runs the matching one of the three callbacks given to the constructor, and
 * WM_ENDSESSION runs the quit callback as well. The test thread never pumps messages, so the
 * callbacks run elsewhere; the counters are atomics and wait_for polls them. The menu is checked
 * as the status lines followed by a separator, the two open actions, another separator and the
 * quit entry.
 */
#include "host/platform/windows/tray_icon.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace vx::host {
namespace {

using namespace std::chrono_literals;

// Polls every 10 ms for up to 5 s and returns true as soon as the counter equals value, false on
// timeout.
bool wait_for(const std::atomic<int>& counter, int value) {
  for (auto until = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < until;) {
    if (counter == value) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST(TrayIcon, ShowsTheStateInItsMenuAndRunsItsActions) {
  std::atomic<int> logs{0}, exports{0}, quits{0};
  auto started = std::chrono::steady_clock::now();
  {
    TrayIcon tray({[&] { ++logs; }, [&] { ++exports; }, [&] { ++quits; }});
    TrayStatus status;
    status.lines = {"Gekoppelt", "Überwachung läuft", "Fehler: Das Exportverzeichnis ist nicht beschreibbar"};
    status.tooltip = "Velantrix PVS Bridge – Fehler";
    status.error = true;
    tray.show(status);
    // 400 characters; the call must neither throw nor block.
    tray.notify(std::string(400, 'x'));  // longer than a notice holds: shortened, not refused
    EXPECT_EQ(tray.menu_texts(),
              (std::vector<std::string>{"Gekoppelt", "Überwachung läuft",
                                        "Fehler: Das Exportverzeichnis ist nicht beschreibbar", "-",
                                        "Aktivitätenprotokoll öffnen", "Exportverzeichnis öffnen", "-", "Beenden"}));

    auto window = static_cast<HWND>(tray.window());
    ::PostMessageW(window, WM_COMMAND, static_cast<WPARAM>(TrayIcon::Command::open_log), 0);
    ::PostMessageW(window, WM_COMMAND, static_cast<WPARAM>(TrayIcon::Command::open_export_directory), 0);
    ::PostMessageW(window, WM_COMMAND, static_cast<WPARAM>(TrayIcon::Command::quit), 0);
    // Posted messages to one window arrive in posting order, so once quit has run, the log and
    // export commands posted before it have run too.
    EXPECT_TRUE(wait_for(quits, 1));
    EXPECT_EQ(logs, 1);
    EXPECT_EQ(exports, 1);
    // The session ending asks the bridge to end, as "Beenden" does.
    ::PostMessageW(window, WM_ENDSESSION, TRUE, 0);
    EXPECT_TRUE(wait_for(quits, 2));
  }
  // Removing the icon quits nothing and does not wait.
  EXPECT_EQ(quits, 2);
  // Destroying the tray must neither fire quit again nor hang; 10 s covers both waits plus
  // teardown.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

TEST(TrayIcon, TwoIconsInOneProcessStandSideBySide) {
  TrayIcon first({});
  TrayIcon second({});
  // Each icon gets its own window, so commands posted to one never reach the other.
  EXPECT_NE(first.window(), second.window());
}

}  // namespace
}  // namespace vx::host
