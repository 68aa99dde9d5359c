/*
 * Tests TrayStatusModel, which builds the tray's menu lines and tooltip from AppState through
 * on_state and takes in log entries through on_log. on_log returns the text to raise as a desktop
 * notice, or nullopt. An error adds a Fehler line and changes the tooltip until a success entry
 * clears it. The same error text within kRepeatQuiet updates the menu without a second notice.
 */
#include "host/tray/tray_status.h"

#include <gtest/gtest.h>

namespace vx::host {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

// Builds a log entry with only its level and text set.
core::LogEntry entry(core::LogLevel level, std::string text) {
  core::LogEntry e;
  e.type = level;
  e.text = std::move(text);
  return e;
}

TEST(TrayStatus, LinesAndTooltipFollowTheState) {
  struct Case {
    bool paired, watching;
    Lines lines;
    std::string tooltip;
  };
  // When unpaired the tooltip names the pairing state, and when paired it names the watching
  // state.
  const Case cases[] = {
      {false, false, {"Nicht gekoppelt", "Überwachung angehalten"}, "Velantrix PVS Bridge – Nicht gekoppelt"},
      {true, false, {"Gekoppelt", "Überwachung angehalten"}, "Velantrix PVS Bridge – Überwachung angehalten"},
      {true, true, {"Gekoppelt", "Überwachung läuft"}, "Velantrix PVS Bridge – Überwachung läuft"},
  };
  for (const auto& c : cases) {
    TrayStatusModel model;
    core::AppState state;
    state.isPaired = c.paired;
    state.isWatching = c.watching;
    model.on_state(state);
    EXPECT_EQ(model.status().lines, c.lines);
    EXPECT_EQ(model.status().tooltip, c.tooltip);
    EXPECT_FALSE(model.status().error);
  }
}

TEST(TrayStatus, AnErrorStandsUntilTheNextSuccessAndIsNoticedOncePerQuietSpell) {
  TrayStatusModel model;
  core::AppState state;
  state.isPaired = state.isWatching = true;
  model.on_state(state);
  const auto t0 = std::chrono::steady_clock::now();

  // Info entries raise no notice and leave the status without an error.
  EXPECT_EQ(model.on_log(entry(core::LogLevel::info, "Datei erkannt"), t0), std::nullopt);
  EXPECT_EQ(model.on_log(entry(core::LogLevel::error, "Export fehlgeschlagen"), t0), "Export fehlgeschlagen");
  EXPECT_TRUE(model.status().error);
  EXPECT_EQ(model.status().lines.back(), "Fehler: Export fehlgeschlagen");
  EXPECT_EQ(model.status().tooltip, "Velantrix PVS Bridge – Fehler");

  // The same text again soon: in the menu, not on the desktop again; another text is a notice.
  EXPECT_EQ(model.on_log(entry(core::LogLevel::error, "Export fehlgeschlagen"), t0 + 1min), std::nullopt);
  // A different text is noticed at once, even inside the quiet spell.
  EXPECT_EQ(model.on_log(entry(core::LogLevel::error, "Import fehlgeschlagen"), t0 + 2min), "Import fehlgeschlagen");
  EXPECT_EQ(model.status().lines.back(), "Fehler: Import fehlgeschlagen");
  // At t0 + kRepeatQuiet the first text yields a notice again.
  EXPECT_EQ(model.on_log(entry(core::LogLevel::error, "Export fehlgeschlagen"), t0 + TrayStatusModel::kRepeatQuiet),
            "Export fehlgeschlagen");

  // A warning leaves the error standing; a success clears it.
  model.on_log(entry(core::LogLevel::warning, "Langsam"), t0 + 11min);
  EXPECT_TRUE(model.status().error);
  model.on_log(entry(core::LogLevel::success, "Export erfolgreich"), t0 + 12min);
  EXPECT_FALSE(model.status().error);
  EXPECT_EQ(model.status().lines, (Lines{"Gekoppelt", "Überwachung läuft"}));
}

}  // namespace
}  // namespace vx::host
