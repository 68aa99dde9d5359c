/*
 * Maps error answers of the sign-in service to German operator texts. authErrorCode pulls a code
 * out of the answer body, authErrorText looks that code up in a fixed table, and authFailureText
 * combines both with the transport outcome and the HTTP status. isDefinitiveRefreshFailure singles
 * out the codes after which a stored sign-in cannot be renewed.
 */
#include "core/cloud/auth_error_text.h"

#include <array>
#include <nlohmann/json.hpp>
#include <utility>

namespace vx::core {

namespace {

// Searched linearly by exact code; TOKEN_EXPIRED and INVALID_REFRESH_TOKEN share the session-ended
// text.
constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kTexts{{
    {"INVALID_PASSWORD", "Das Passwort ist falsch."},
    {"EMAIL_NOT_FOUND", "Zu dieser E-Mail-Adresse gibt es kein Konto."},
    {"INVALID_LOGIN_CREDENTIALS", "E-Mail-Adresse oder Passwort ist falsch."},
    {"TOO_MANY_ATTEMPTS_TRY_LATER", "Zu viele Anmeldeversuche. Bitte später erneut versuchen."},
    {"USER_DISABLED", "Dieses Konto ist gesperrt."},
    {"INVALID_EMAIL", "Die E-Mail-Adresse ist ungültig."},
    {"MISSING_EMAIL", "Bitte die E-Mail-Adresse eingeben."},
    {"MISSING_PASSWORD", "Bitte das Passwort eingeben."},
    {"INVALID_CUSTOM_TOKEN", "Der Anmeldeschlüssel aus der Kopplung ist ungültig."},
    {"CREDENTIAL_MISMATCH", "Der Anmeldeschlüssel aus der Kopplung gehört zu einem anderen Projekt."},
    {"TOKEN_EXPIRED", kAuthSessionEndedText},
    {"INVALID_REFRESH_TOKEN", kAuthSessionEndedText},
    {"USER_NOT_FOUND", "Das Konto gibt es nicht mehr. Bitte erneut anmelden."},
    {"OPERATION_NOT_ALLOWED", "Diese Anmeldeart ist für das Cloud-Projekt nicht freigeschaltet."},
    {"API_KEY_INVALID", "Die Cloud-Anmeldung ist auf diesem Rechner falsch eingerichtet (API-Schlüssel)."},
    {"QUOTA_EXCEEDED", "Der Anmeldedienst ist überlastet. Bitte später erneut versuchen."},
}};

}  // namespace

std::string authErrorCode(std::string_view body) {
  // Parsed without exceptions: a body that is not JSON yields a discarded value, which is no
  // object, so the result is empty.
  auto json = nlohmann::json::parse(body, nullptr, false);
  if (!json.is_object() || !json.contains("error") || !json["error"].is_object()) return {};
  const auto& error = json["error"];
  // An invalid API key answers with a sentence; its reason names it.
  if (auto details = error.find("details"); details != error.end() && details->is_array()) {
    for (const auto& detail : *details)
      if (detail.is_object() && detail.value("reason", "") == "API_KEY_INVALID") return "API_KEY_INVALID";
  }
  std::string message = error.value("message", "");
  // Example: "TOO_MANY_ATTEMPTS_TRY_LATER : Access disabled" is cut to
  // "TOO_MANY_ATTEMPTS_TRY_LATER".
  auto cut = message.find(" : ");
  if (cut != std::string::npos) message.resize(cut);
  // Only upper-case letters, digits and underscores pass, so a free sentence yields empty; an
  // absent or empty message skips the loop and is returned empty as well.
  for (char c : message)
    if (!((c >= 'A' && c <= 'Z') || c == '_' || (c >= '0' && c <= '9'))) return {};
  return message;
}

std::string authErrorText(std::string_view code) {
  for (const auto& [known, text] : kTexts)
    if (known == code) return std::string(text);
  return "Anmeldung fehlgeschlagen (" + std::string(code) + ").";
}

std::string authFailureText(const HttpResult& result) {
  if (!result.response) return kAuthNetworkErrorText;
  // Any 5xx status is reported as the service not answering, before the body is looked at.
  if (result.response->status >= 500) return "Der Anmeldedienst antwortet nicht. Bitte später erneut versuchen.";
  std::string code = authErrorCode(result.response->body);
  if (!code.empty()) return authErrorText(code);
  return "Anmeldung fehlgeschlagen (HTTP " + std::to_string(result.response->status) + ").";
}

bool isDefinitiveRefreshFailure(std::string_view code) {
  return code == "TOKEN_EXPIRED" || code == "INVALID_REFRESH_TOKEN" || code == "USER_DISABLED" ||
         code == "USER_NOT_FOUND";
}

}  // namespace vx::core
