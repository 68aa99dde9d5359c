/*
 * Turns the controller's AppState into two JSON documents. stateDocument is the full page view: it
 * is built in fixed key order, carries the derived screen name and the caller's log entries, and
 * writes absent values either as JSON null (user, banner) or leaves their keys out (launchAtLogin,
 * liveQueryProblem). statusDocument is the smaller command-line view: it copies its shared keys
 * from a full document and adds the import and export counts and the keyboard notice when one is
 * set.
 */
#include "core/app/app_state.h"

#include "core/app/bridge_info.h"

namespace vx::core {

namespace {

// A missing user becomes JSON null. A present user without an e-mail still gets an "email" key
// holding null, so a signed-in user always has the same two keys.
nlohmann::ordered_json userJson(const std::optional<CloudUser>& user) {
  if (!user) return nullptr;
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["uid"] = user->uid;
  json["email"] = user->email ? nlohmann::ordered_json(*user->email) : nlohmann::ordered_json(nullptr);
  return json;
}

nlohmann::ordered_json bannerJson(const std::optional<std::string>& banner) {
  return banner ? nlohmann::ordered_json(*banner) : nlohmann::ordered_json(nullptr);
}

}  // namespace

// The checks run in order, so authLoading wins over pairing and an unpaired state still shows
// "loading" until the sign-in report arrives. For example, authLoading false, isPaired false and
// showEmailLogin true gives "login".
std::string_view screenOf(const AppState& state) {
  if (state.authLoading) return "loading";
  if (!state.isPaired) return state.showEmailLogin ? "login" : "pairing";
  return "main";
}

nlohmann::ordered_json stateDocument(const AppState& state, nlohmann::ordered_json logs) {
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  doc["screen"] = std::string(screenOf(state));
  doc["authLoading"] = state.authLoading;
  doc["user"] = userJson(state.user);
  doc["isPaired"] = state.isPaired;
  doc["practiceId"] = state.practiceId;
  doc["pairingError"] = state.pairingError;
  doc["pairingLoading"] = state.pairingLoading;
  doc["loginError"] = state.loginError;
  doc["loginLoading"] = state.loginLoading;
  doc["showEmailLogin"] = state.showEmailLogin;
  doc["settings"] = state.settings.toJson();
  doc["configSaved"] = state.configSaved;
  if (state.launchAtLogin) doc["launchAtLogin"] = *state.launchAtLogin;
  doc["staleBannerMessage"] = bannerJson(state.staleBannerMessage);
  doc["isWatching"] = state.isWatching;
  doc["lastExportedAbbreviations"] = state.lastExportedAbbreviations;
  doc["latestTreatmentText"] = state.latestTreatmentText;
  if (state.liveQueryProblem) doc["liveQueryProblem"] = *state.liveQueryProblem;
  doc["logs"] = std::move(logs);
  doc["version"] = kBridgeVersion;
  return doc;
}

nlohmann::ordered_json statusDocument(const AppState& state) {
  // Builds the full document with an empty log list so the shared keys are formatted exactly as on
  // the page; the logs themselves are never copied over.
  const nlohmann::ordered_json full = stateDocument(state, nlohmann::ordered_json::array());
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  for (const char* key : {"isPaired", "practiceId", "user", "isWatching", "settings", "lastExportedAbbreviations",
                          "staleBannerMessage"})
    doc[key] = full[key];
  if (full.contains("launchAtLogin")) doc["launchAtLogin"] = full["launchAtLogin"];
  doc["imports"] = state.importsSinceStart;
  doc["exports"] = state.exportsSinceStart;
  doc["version"] = kBridgeVersion;
  if (!state.keyboardNotice.empty()) doc["keyboardNotice"] = state.keyboardNotice;
  if (state.liveQueryProblem) doc["liveQueryProblem"] = *state.liveQueryProblem;
  return doc;
}

}  // namespace vx::core
