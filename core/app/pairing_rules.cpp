/*
 * Turns a typed pairing PIN into the pair request and reads the backend's answer. cleanPin and
 * maskedPin prepare the PIN, pairRequestBody builds the JSON body, pairingRefusal decides from the
 * response whether and why the pairing failed, and pairingGrant extracts the ids of an accepted
 * answer.
 */
#include "core/app/pairing_rules.h"

#include "core/cloud/session_records.h"

namespace vx::core {

namespace {

// As a web page would test the value in a condition.
bool truthy(const nlohmann::json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number_integer() || value.is_number_unsigned()) return value.get<long long>() != 0;
  if (value.is_number_float()) {
    double d = value.get<double>();
    // d == d is false only for NaN, so both NaN and 0.0 count as false.
    return d == d && d != 0.0;
  }
  if (value.is_string()) return !value.get_ref<const std::string&>().empty();
  return value.is_object() || value.is_array();
}

std::optional<std::string> nonEmptyText(const nlohmann::json& data, const char* key) {
  auto text = jsonText(data, key);
  if (!text || text->empty()) return std::nullopt;
  return text;
}

}  // namespace

std::string cleanPin(std::string_view typed) {
  std::string clean;
  for (char c : typed)
    if (c >= '0' && c <= '9') clean += c;
  return clean;
}

// A PIN shorter than two digits shows only what is there: "7" gives "7****".
std::string maskedPin(std::string_view clean) { return std::string(clean.substr(0, 2)) + "****"; }

nlohmann::json pairRequestBody(const std::string& clean, Workstation workstation) {
  nlohmann::json body = nlohmann::json::object();
  body["pin"] = clean;
  body["deviceId"] = kSessionDeviceId;
  body["platform"] = pairingPlatform(workstation);
  return body;
}

std::optional<std::string> pairingRefusal(const PvsApiResponse& response) {
  const nlohmann::json& data = response.data;
  // An answer is accepted only when the transport reports ok and `success` is truthy; an ok answer
  // with `success` false or missing still falls through to the refusal texts.
  bool accepted = response.ok && data.is_object() && data.contains("success") && truthy(data["success"]);
  if (accepted) return std::nullopt;
  if (auto error = nonEmptyText(data, "error")) return error;
  // Example: status 404 without an error text gives kPinRefusedText; status 500 without one gives
  // "Kopplung fehlgeschlagen (HTTP 500)."
  if (response.status == 404) return std::string(kPinRefusedText);
  return "Kopplung fehlgeschlagen (HTTP " + std::to_string(response.status) + ").";
}

std::optional<PairingGrant> pairingGrant(const nlohmann::json& data) {
  auto practiceId = nonEmptyText(data, "practiceId");
  auto userId = nonEmptyText(data, "userId");
  if (!practiceId || !userId) return std::nullopt;
  return PairingGrant{*practiceId, *userId, nonEmptyText(data, "practiceKey"), nonEmptyText(data, "customToken")};
}

}  // namespace vx::core
