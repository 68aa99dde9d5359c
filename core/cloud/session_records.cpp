/*
 * Converts session, heartbeat, import and export records between their structs and the JSON the
 * cloud documents hold. Reading uses jsonText and jsonField and is lenient: a field of the wrong
 * type stays empty rather than failing. Writing emits only the fields that are present, in a fixed
 * key order through ordered_json. The factories stamp new records with the clock's current instant
 * as ISO UTC text, and readSessionTimeMs turns a stored time, text or number, into epoch
 * milliseconds.
 */
#include "core/cloud/session_records.h"

#include <cmath>
#include <stdexcept>

#include "core/app/bridge_info.h"
#include "core/runtime/uuid.h"

namespace vx::core {

SessionRecord SessionRecord::fromJson(const nlohmann::json& json) {
  SessionRecord r;
  r.sessionId = jsonText(json, "sessionId");
  r.deviceId = jsonText(json, "deviceId");
  r.status = jsonText(json, "status");
  r.createdAt = jsonText(json, "createdAt");
  r.updatedAt = jsonText(json, "updatedAt");
  r.encryptedSessionData = jsonText(json, "encryptedSessionData");
  r.failureReason = jsonText(json, "failureReason");
  // A boolean, object or null here leaves exportTimestamp absent; a string or number is kept as
  // the raw JSON value.
  if (const auto* stamp = jsonField(json, "exportTimestamp"); stamp && (stamp->is_string() || stamp->is_number()))
    r.exportTimestamp = *stamp;
  if (const auto* list = jsonField(json, "exportedCodes"); list && list->is_array()) {
    std::vector<std::string> codes;
    // Entries that are not strings are skipped, so ["A",3,"B"] gives {"A","B"}. An array with no
    // strings still yields an empty list, not an absent one.
    for (const auto& code : *list)
      if (code.is_string()) codes.push_back(code.get<std::string>());
    r.exportedCodes = std::move(codes);
  }
  return r;
}

nlohmann::ordered_json SessionRecord::toJson() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  // An absent optional leaves the key out entirely rather than writing null.
  auto put = [&out](const char* key, const std::optional<std::string>& value) {
    if (value) out[key] = *value;
  };
  put("sessionId", sessionId);
  put("deviceId", deviceId);
  put("status", status);
  put("createdAt", createdAt);
  put("updatedAt", updatedAt);
  put("encryptedSessionData", encryptedSessionData);
  // exportTimestamp holds nlohmann::json while out is ordered_json; dumping and reparsing converts
  // the value between the two types.
  if (exportTimestamp) out["exportTimestamp"] = nlohmann::ordered_json::parse(exportTimestamp->dump());
  if (exportedCodes) out["exportedCodes"] = *exportedCodes;
  put("failureReason", failureReason);
  return out;
}

std::string makeSessionId() { return randomUuidV4(); }

SessionRecord makePendingSessionRecord(std::string sessionId, std::string encryptedSessionData, const Clock& clock) {
  SessionRecord r;
  // One formatted instant serves both createdAt and updatedAt, so a new record has them equal.
  std::string now = format_iso_utc(clock.now());
  r.sessionId = std::move(sessionId);
  r.deviceId = kSessionDeviceId;
  r.status = kSessionStatusPending;
  r.createdAt = now;
  r.updatedAt = now;
  r.encryptedSessionData = std::move(encryptedSessionData);
  return r;
}

std::optional<std::int64_t> readSessionTimeMs(const nlohmann::json& value, const Clock& clock) {
  if (value.is_string()) {
    auto instant = parse_iso8601(value.get_ref<const std::string&>(), clock);
    if (!instant) return std::nullopt;
    return unix_millis(*instant);
  }
  // An integer above 1e11 is already milliseconds and is returned as the integer itself, not
  // through a double.
  if (value.is_number_integer() && value.get<double>() > 1e11) return value.get<std::int64_t>();
  if (!value.is_number()) return std::nullopt;
  double number = value.get<double>();
  // For example 1700000000 is taken as seconds and becomes 1.7e12 ms, while 1.7e12 is kept as is.
  // Negative numbers always count as seconds.
  double millis = number > 1e11 ? number : number * 1000.0;
  // Beyond any date (and keeps the conversion defined).
  if (!std::isfinite(millis) || std::fabs(millis) > 9e18) return std::nullopt;
  // floor rounds toward the earlier instant: 0.0015 s becomes 1.5 ms, then 1, and -1.5 s becomes
  // -1500.
  return static_cast<std::int64_t>(std::floor(millis));
}

nlohmann::ordered_json HeartbeatRecord::toJson() const {
  return nlohmann::ordered_json{{"deviceId", deviceId},           {"practiceId", practiceId},
                                {"status", status},               {"bridgeVersion", bridgeVersion},
                                {"capabilities", capabilities},   {"lastActive", lastActive},
                                {"updatedAt", updatedAt}};
}

HeartbeatRecord makeHeartbeatRecord(std::string practiceId, std::string deviceId, const Clock& clock) {
  HeartbeatRecord h;
  h.deviceId = std::move(deviceId);
  h.practiceId = std::move(practiceId);
  h.bridgeVersion = kBridgeVersion;
  // The capabilities are copied from the fixed table, in its order.
  h.capabilities.assign(std::begin(kBridgeCapabilities), std::end(kBridgeCapabilities));
  h.lastActive = format_iso_utc(clock.now());
  // lastActive and updatedAt carry the same stamp.
  h.updatedAt = h.lastActive;
  return h;
}

nlohmann::ordered_json ImportPayload::toJson() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  // The patient object is always written with all seven keys, empty strings included.
  out["patient"] = nlohmann::ordered_json{{"id", patient.id},
                                          {"lastName", patient.lastName},
                                          {"firstName", patient.firstName},
                                          {"dateOfBirth", patient.dateOfBirth},
                                          {"gender", patient.gender},
                                          {"deviceCode", patient.deviceCode},
                                          {"recordType", patient.recordType}};
  if (!files.empty()) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& f : files)
      list.push_back(nlohmann::ordered_json{
          {"name", f.name}, {"storagePath", f.storagePath}, {"mimeType", f.mimeType}, {"sizeBytes", f.sizeBytes}});
    out["files"] = std::move(list);
  }
  return out;
}

// The compact text of the same ordered JSON, so the keys keep the order built above.
std::string ImportPayload::toText() const { return compactJson(toJson()); }

ExportPayload ExportPayload::fromJson(const nlohmann::json& json) {
  ExportPayload p;
  // A non-object payload yields a record with every member absent.
  if (!json.is_object()) return p;
  if (const auto* it = jsonField(json, "patient"); it && it->is_object()) {
    ExportPatient patient;
    patient.id = jsonText(*it, "id");
    patient.lastName = jsonText(*it, "lastName");
    patient.firstName = jsonText(*it, "firstName");
    patient.dateOfBirth = jsonText(*it, "dateOfBirth");
    patient.senderId = jsonText(*it, "senderId");
    patient.deviceCode = jsonText(*it, "deviceCode");
    patient.version = jsonText(*it, "version");
    p.patient = std::move(patient);
  }
  // Only a missing key or null counts as absent; any other type is kept unchanged for the export
  // to judge.
  auto keep = [&json](const char* key) -> std::optional<nlohmann::json> {
    const nlohmann::json* field = jsonField(json, key);
    if (!field || field->is_null()) return std::nullopt;
    return *field;
  };
  p.treatment = keep("treatment");
  p.summary = keep("summary");
  p.report = keep("report");
  p.deviceCode = keep("deviceCode");
  return p;
}

}  // namespace vx::core
