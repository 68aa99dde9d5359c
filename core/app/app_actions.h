#pragma once

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

namespace vx::core {

class App;

// Performs one operator action of the page or the control channel on the controller and yields
// its answer: {"ok":true}, or {"ok":false,"error":text} for an action that is not understood;
// "getState" yields the state document and "status" the status document. Failures of the flows
// themselves (a refused PIN, a wrong password) show in the state, not in the answer. Operations
// that await (pairing, sign-in, sign-out, paste test) are answered once they have ended. A pairing
// or sign-in asked for while one runs is refused ("Eine Kopplung läuft bereits." / "Eine
// Anmeldung läuft bereits."); a sign-in that holds only until the bridge ends is answered with
// its "warning". Core thread only; never throws.
//
// Actions: getState, status, pair {pin}, login {email, password}, logout, disconnect,
// setSetting {key, value}, saveConfig {settings?}, showEmailLogin {value}, setLaunchAtLogin {value},
// dismissBanner, clearLog, testPaste, import {path} (one GDT file imported now; answered once the
// import has ended with {"ok":true,"result":{"success","sessionId","fileDeleted"|"error"},
// "log":[the import's log entries, oldest first]}, or refused when none ran).
asio::awaitable<nlohmann::ordered_json> performAction(App& app, nlohmann::json action);

}  // namespace vx::core
