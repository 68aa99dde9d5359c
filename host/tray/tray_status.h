#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/app/activity_log.h"
#include "core/app/app_state.h"

namespace vx::host {

// What the tray shows of a running bridge: the menu's status lines, the icon's tooltip, and
// which log entries become a notice the operator sees without opening anything.
struct TrayStatus {
  std::vector<std::string> lines;  // "Gekoppelt" / "Nicht gekoppelt", "Überwachung läuft" / …, "Fehler: …"
  std::string tooltip;             // the view shortens it to what the system shows
  bool error = false;
};

// Follows the controller (state and log entries, on the core thread) and says what the tray
// shows. An error entry stands in the menu until the next success entry (a later import or
// export that worked); each error entry is a notice, except the same text again within
// kRepeatQuiet, so a directory that stays unwritable does not flood the desktop.
class TrayStatusModel {
 public:
  static constexpr std::chrono::minutes kRepeatQuiet{10};

  void on_state(const core::AppState& state);
  // The notice to show for `entry`, if any.
  std::optional<std::string> on_log(const core::LogEntry& entry, std::chrono::steady_clock::time_point now);
  TrayStatus status() const;

 private:
  bool paired_ = false;
  bool watching_ = false;
  std::optional<std::string> error_;
  std::map<std::string, std::chrono::steady_clock::time_point> noticed_;
};

}  // namespace vx::host
