#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/app/workstation.h"
#include "core/cloud/pvs_api.h"

namespace vx::core {

inline constexpr const char* kPairEndpoint = "/api/pvs/pair";
inline constexpr const char* kPinFormatText = "Der Kopplungs-PIN muss genau 6 Ziffern enthalten.";
inline constexpr const char* kPinRefusedText = "Ungültiger oder abgelaufener PIN.";
inline constexpr const char* kIncompleteAnswerText = "Server-Antwort unvollständig.";
inline constexpr const char* kPairingConnectionText = "Verbindungsfehler bei der Kopplung.";

// The PIN as typed without everything that is not an ASCII decimal digit ("12 34 56" → "123456").
std::string cleanPin(std::string_view typed);

// The first two digits followed by four asterisks: how a PIN appears in the activity log.
std::string maskedPin(std::string_view clean);

// {"pin", "deviceId": "desktop-bridge-app", "platform"}
nlohmann::json pairRequestBody(const std::string& clean, Workstation workstation);

// The reason shown to the operator when the backend did not accept the pairing: the answer's
// `error` text, else "Ungültiger oder abgelaufener PIN." for 404, else "Kopplung fehlgeschlagen
// (HTTP {status})."; nothing when the answer is `ok` with a true-valued `success`.
std::optional<std::string> pairingRefusal(const PvsApiResponse& response);

// What an accepted pairing delivers. `practiceKey` and `customToken` are nothing when absent or
// empty.
struct PairingGrant {
  std::string practiceId;
  std::string userId;
  std::optional<std::string> practiceKey;
  std::optional<std::string> customToken;
};

// The grant of an accepted answer; nothing when the practice id or the user id is absent or
// empty (or not a text).
std::optional<PairingGrant> pairingGrant(const nlohmann::json& data);

}  // namespace vx::core
