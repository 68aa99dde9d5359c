#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/tray/tray_status.h"

namespace vx::host {

// The bridge's icon in the notification area (Shell_NotifyIcon) with its menu: the status lines
// (greyed), "Aktivitätenprotokoll öffnen", "Exportverzeichnis öffnen" and "Beenden". The icon
// lives on a thread of its own with a hidden window and its message loop; it comes back when
// Explorer restarts (TaskbarCreated), and the session ending counts as "Beenden".
class TrayIcon {
 public:
  // Run on the icon's thread; they must not block it for long.
  struct Actions {
    std::function<void()> open_log;
    std::function<void()> open_export_directory;
    std::function<void()> quit;
  };
  // The menu's entries as shown, for the tests: the status lines, then the three actions.
  enum class Command { open_log = 1, open_export_directory, quit };

  // Shows the icon. Throws std::system_error when the desktop has no notification area (no
  // interactive session): the caller runs on without an icon.
  explicit TrayIcon(Actions actions);
  // Removes the icon and ends its thread.
  ~TrayIcon();
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  // Any thread.
  void show(const TrayStatus& status);
  // A balloon notice (any thread).
  void notify(const std::string& text);

  // The menu as it would open now: its item texts, "-" for a separator (any thread).
  std::vector<std::string> menu_texts() const;
  // The hidden window that receives the icon's messages (for the tests, which post to it).
  void* window() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vx::host
