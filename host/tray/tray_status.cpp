/*
 * Keeps pairing, watching and the standing error from the controller's callbacks and builds the
 * tray's lines and tooltip from them; on_log also decides which error entries become notices,
 * remembering each noticed text with its time.
 */
#include "host/tray/tray_status.h"

namespace vx::host {

void TrayStatusModel::on_state(const core::AppState& state) {
  paired_ = state.isPaired;
  watching_ = state.isWatching;
}

std::optional<std::string> TrayStatusModel::on_log(const core::LogEntry& entry,
                                                   std::chrono::steady_clock::time_point now) {
  // Only a success entry clears the standing error; warnings and other levels leave it.
  if (entry.type == core::LogLevel::success) error_.reset();
  if (entry.type != core::LogLevel::error) return std::nullopt;
  error_ = entry.text;
  // Texts noticed kRepeatQuiet or longer ago are dropped first, so a text seen eleven minutes ago
  // notices again while one seen five minutes ago does not.
  for (auto it = noticed_.begin(); it != noticed_.end();)
    it = now - it->second >= kRepeatQuiet ? noticed_.erase(it) : std::next(it);
  if (!noticed_.emplace(entry.text, now).second) return std::nullopt;
  return entry.text;
}

TrayStatus TrayStatusModel::status() const {
  TrayStatus status;
  status.lines.push_back(paired_ ? "Gekoppelt" : "Nicht gekoppelt");
  status.lines.push_back(watching_ ? "Überwachung läuft" : "Überwachung angehalten");
  // The tooltip names the watching line unless an error stands, or else the bridge is not paired.
  std::string summary = status.lines.back();
  if (error_) {
    status.error = true;
    status.lines.push_back("Fehler: " + *error_);
    summary = "Fehler";
  } else if (!paired_) {
    summary = status.lines.front();
  }
  status.tooltip = "Velantrix PVS Bridge – " + summary;
  return status;
}

}  // namespace vx::host
