#pragma once

#include <string>
#include <string_view>

#include "core/runtime/http_client.h"

namespace vx::core {

inline constexpr const char* kAuthNetworkErrorText =
    "Keine Verbindung zum Anmeldedienst. Bitte Internetverbindung prüfen.";
inline constexpr const char* kAuthSessionEndedText = "Die Cloud-Anmeldung ist abgelaufen. Bitte erneut anmelden.";

// The code of the sign-in service's error answer ({"error":{"message":"EMAIL_NOT_FOUND : …"}}),
// without the detail after " : "; empty when the body is no such answer.
std::string authErrorCode(std::string_view body);

// The operator's German text for a code of the sign-in service. Unknown codes name the code
// (never the answer's JSON).
std::string authErrorText(std::string_view code);

// The operator's text for a sign-in request that did not succeed (no answer, or an error answer).
std::string authFailureText(const HttpResult& result);

// True for the codes with which the service says that a stored sign-in is over for good:
// the refresh token expired or was revoked, the user was disabled or deleted.
bool isDefinitiveRefreshFailure(std::string_view code);

}  // namespace vx::core
