/*
 * Turns one operator request, a JSON object that names an "action", into calls on the App
 * controller and a JSON answer. performAction checks the envelope and first tries the actions that
 * finish without waiting, through performAtOnce. Otherwise it awaits the pairing, sign-in,
 * sign-out, paste-test or import coroutine before it answers. Every answer is built from done or
 * refused, and the refusal texts are German, passed to the operator as they stand.
 */
#include "core/app/app_actions.h"

#include <optional>
#include <string>

#include "core/app/app_controller.h"
#include "core/runtime/json_fields.h"

namespace vx::core {

namespace {

// This is the base of every success answer; callers add fields such as "warning" or "result" to
// it.
nlohmann::ordered_json done() {
  nlohmann::ordered_json answer = nlohmann::ordered_json::object();
  answer["ok"] = true;
  return answer;
}

nlohmann::ordered_json refused(std::string error) {
  nlohmann::ordered_json answer = nlohmann::ordered_json::object();
  answer["ok"] = false;
  answer["error"] = std::move(error);
  return answer;
}

constexpr const char* kNotAFlagText = "Ungültige Anfrage: Feld \"value\" fehlt oder ist kein Wahrheitswert.";

std::string missing(const char* key) { return std::string("Ungültige Anfrage: Feld \"") + key + "\" fehlt oder ist kein Text."; }

// The actions that complete at once. Nothing when `name` is none of them.
std::optional<nlohmann::ordered_json> performAtOnce(App& app, const std::string& name, const nlohmann::json& action) {
  // getState and status answer with the document itself, not with {"ok":true}.
  if (name == "getState") return app.stateDocument();
  if (name == "status") return app.statusDocument();
  if (name == "disconnect") {
    app.handleDisconnect();
    return done();
  }
  if (name == "setSetting") {
    // Both fields are read before either is checked, but "key" is checked first. A request that
    // lacks both is refused for "key", and an unknown setting name is refused only once both are
    // present.
    auto key = jsonText(action, "key");
    auto value = jsonText(action, "value");
    if (!key) return refused(missing("key"));
    if (!value) return refused(missing("value"));
    auto setting = settingFromName(*key);
    if (!setting) return refused("Unbekannte Einstellung: " + *key);
    app.setSetting(*setting, std::move(*value));
    return done();
  }
  if (name == "saveConfig") {
    const nlohmann::json* settings = jsonField(action, "settings");
    // A missing or null "settings" saves the current values. An object is read by
    // BridgeSettings::fromJson, with the current settings as its second argument, and any other
    // JSON value is refused.
    if (!settings || settings->is_null()) {
      app.saveConfig();
    } else {
      if (!settings->is_object()) return refused("Ungültige Anfrage: \"settings\" ist kein Objekt.");
      app.saveConfig(BridgeSettings::fromJson(*settings, app.state().settings));
    }
    return done();
  }
  if (name == "showEmailLogin") {
    auto value = jsonFlag(action, "value");
    if (!value) return refused(kNotAFlagText);
    app.setShowEmailLogin(*value);
    return done();
  }
  if (name == "setLaunchAtLogin") {
    auto value = jsonFlag(action, "value");
    if (!value) return refused(kNotAFlagText);
    // False means this bridge has no launch-at-login service. A host change that fails still
    // answers ok, because the controller logs it and the state shows the outcome.
    if (!app.setLaunchAtLogin(*value))
      return refused("\"Beim Anmelden starten\" gibt es für diese Bridge nicht.");
    return done();
  }
  if (name == "dismissBanner") {
    app.dismissBanner();
    return done();
  }
  if (name == "clearLog") {
    app.clearLog();
    return done();
  }
  // Unknown names go back to performAction, which handles the awaiting actions and refuses the
  // rest.
  return std::nullopt;
}

// {"ok":true,"result":{"success",…},"log":[entries, oldest first]}, or the refusal.
nlohmann::ordered_json importAnswer(const App::FileImportReport& report) {
  // A refusal means no import ran, so the answer carries neither result nor log.
  if (report.refusal) return refused(*report.refusal);
  nlohmann::ordered_json result = nlohmann::ordered_json::object();
  result["success"] = report.result.success;
  // On success the answer carries sessionId and fileDeleted; on failure it carries only error.
  if (report.result.success) {
    result["sessionId"] = report.result.sessionId;
    result["fileDeleted"] = report.result.fileDeleted;
  } else {
    result["error"] = report.result.error;
  }
  nlohmann::ordered_json log = nlohmann::ordered_json::array();
  for (const LogEntry& entry : report.log) log.push_back(entry.toJson());
  nlohmann::ordered_json answer = done();
  answer["result"] = std::move(result);
  answer["log"] = std::move(log);
  return answer;
}

}  // namespace

asio::awaitable<nlohmann::ordered_json> performAction(App& app, nlohmann::json action) {
  // The envelope is checked before any field is read, so a JSON array or string is refused with
  // its own text.
  if (!action.is_object()) co_return refused("Ungültige Anfrage: erwartet wird ein Objekt mit \"action\".");
  auto name = jsonText(action, "action");
  if (!name) co_return refused(missing("action"));
  // The actions that finish at once return here; any other name goes on to the awaiting branches
  // below.
  if (auto answer = performAtOnce(app, *name, action)) co_return std::move(*answer);
  if (*name == "pair") {
    auto pin = jsonText(action, "pin");
    if (!pin) co_return refused(missing("pin"));
    // Whoever asks while a pairing runs learns so, instead of taking that pairing's outcome for
    // their own.
    if ((co_await app.handlePair(std::move(*pin))).busy) co_return refused(kPairingBusyText);
  } else if (*name == "login") {
    auto email = jsonText(action, "email");
    auto password = jsonText(action, "password");
    if (!email) co_return refused(missing("email"));
    if (!password) co_return refused(missing("password"));
    // Sign-in answers with its own object so that a warning can travel with {"ok":true}.
    FlowCall call = co_await app.handleLogin(std::move(*email), std::move(*password));
    if (call.busy) co_return refused(kLoginBusyText);
    nlohmann::ordered_json answer = done();
    if (!call.warning.empty()) answer["warning"] = call.warning;
    co_return answer;
  } else if (*name == "logout") {
    // The controller only logs a sign-out failure, so logout always answers ok.
    co_await app.handleLogout();
  } else if (*name == "testPaste") {
    co_await app.handleTestPaste();
  } else if (*name == "import") {
    auto path = jsonText(action, "path");
    if (!path) co_return refused(missing("path"));
    co_return importAnswer(co_await app.importFile(std::move(*path)));
  } else {
    co_return refused("Unbekannte Aktion: " + *name);
  }
  // This is the shared success answer for pair, logout and testPaste; a pairing's outcome is found
  // in the state.
  co_return done();
}

}  // namespace vx::core
