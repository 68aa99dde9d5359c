#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app/bridge_settings.h"
#include "core/cloud/hosted_services.h"

namespace vx::core {

inline constexpr const char* kInitialPasteText = "Velantrix AI: Befundbericht per Tastatursimulation uebertragen.";

// The controller's state as the screens show it. Secrets and form values (PIN, e-mail form,
// password, keys, tokens) are never part of it.
struct AppState {
  bool authLoading = true;             // no report from the sign-in observer yet
  std::optional<CloudUser> user;       // the signed-in user of the hosted authentication
  bool isPaired = false;
  std::string practiceId;
  std::string userId;
  std::string deviceId;                // the installation's own id, fixed for the run
  std::string pairingError;
  bool pairingLoading = false;
  std::string loginError;
  bool loginLoading = false;
  bool showEmailLogin = false;
  BridgeSettings settings;             // as typed (and stored)
  bool configSaved = false;            // the "saved" indicator
  std::optional<bool> launchAtLogin;   // the window starts at login; none: no such switch here
  std::optional<std::string> staleBannerMessage;
  bool isWatching = false;
  std::vector<std::string> lastExportedAbbreviations;
  std::string latestTreatmentText = kInitialPasteText;  // the paste text
  std::uint64_t importsSinceStart = 0;
  std::uint64_t exportsSinceStart = 0;
  std::string keyboardNotice;  // the workstation's keyboard notice, empty when none
  // Why the session feed's live query does not run (completed sessions then come through the
  // poll alone); none while it runs or none is due.
  std::optional<std::string> liveQueryProblem;
};

// "loading" while no sign-in report arrived, "login" or "pairing" while unpaired (as chosen),
// "main" once paired.
std::string_view screenOf(const AppState& state);

// The state document the page renders (compact JSON, fixed key order), with the activity log's
// entries as `logs`.
nlohmann::ordered_json stateDocument(const AppState& state, nlohmann::ordered_json logs);

// The status for the command line: pairing, sign-in, watcher, settings, codes, banner, the
// counts of imports and exports since the start, and `keyboardNotice` and `liveQueryProblem` when
// there is one.
nlohmann::ordered_json statusDocument(const AppState& state);

}  // namespace vx::core
