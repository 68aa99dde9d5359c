#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/runtime/clock.h"
#include "core/runtime/json_fields.h"

namespace vx::core {

// The fixed device id of session records (and of pairing); heartbeats carry the installation's
// own id instead.
inline constexpr const char* kSessionDeviceId = "desktop-bridge-app";
inline constexpr const char* kBridgeCapabilities[] = {"sections-v2", "abbr-v2"};

inline constexpr const char* kSessionStatusPending = "pending";
inline constexpr const char* kSessionStatusCompleted = "completed";
inline constexpr const char* kSessionStatusSynced = "synced";
inline constexpr const char* kSessionStatusFailed = "failed";

inline constexpr const char* kFailureExpired = "expired_requires_manual_reexport";
inline constexpr const char* kFailureInvalidSessionJson = "invalid_session_json";
inline constexpr const char* kFailureFileWriteError = "file_write_error";

// One session record as the cloud holds it. Read leniently: a field of the wrong type counts as
// absent, unknown fields are ignored.
struct SessionRecord {
  std::optional<std::string> sessionId;
  std::optional<std::string> deviceId;
  std::optional<std::string> status;
  std::optional<std::string> createdAt;
  std::optional<std::string> updatedAt;
  std::optional<std::string> encryptedSessionData;
  std::optional<nlohmann::json> exportTimestamp;  // a text or a number, as stored
  std::optional<std::vector<std::string>> exportedCodes;
  std::optional<std::string> failureReason;

  static SessionRecord fromJson(const nlohmann::json& json);
  // The fields that are present, in the order of the record's description.
  nlohmann::ordered_json toJson() const;
};

// A fresh session id: a random version-4 UUID in lowercase hexadecimal, 8-4-4-4-12.
std::string makeSessionId();

// A new "pending" record for an import: created and updated now.
SessionRecord makePendingSessionRecord(std::string sessionId, std::string encryptedSessionData, const Clock& clock);

// The instant a time field names, in milliseconds since the Unix epoch: a number is
// milliseconds when above 1e11, otherwise seconds; a text is read as ISO 8601 (see
// parse_iso8601). Anything else: nothing.
std::optional<std::int64_t> readSessionTimeMs(const nlohmann::json& value, const Clock& clock);

// The heartbeat record of one installation.
struct HeartbeatRecord {
  std::string deviceId;
  std::string practiceId;
  std::string status = "online";
  std::string bridgeVersion;
  std::vector<std::string> capabilities;
  std::string lastActive;
  std::string updatedAt;

  nlohmann::ordered_json toJson() const;
};

// A heartbeat stamped now, with this bridge's version and capabilities.
HeartbeatRecord makeHeartbeatRecord(std::string practiceId, std::string deviceId, const Clock& clock);

// The patient of an import payload, as read from the inbound record.
struct ImportPatient {
  std::string id;
  std::string lastName;
  std::string firstName;
  std::string dateOfBirth;
  std::string gender;
  std::string deviceCode;
  std::string recordType;
};

struct ImportFile {
  std::string name;
  std::string storagePath;
  std::string mimeType;
  std::uint64_t sizeBytes = 0;
};

// What the import seals into `encryptedSessionData`.
struct ImportPayload {
  ImportPatient patient;
  std::vector<ImportFile> files;  // left out of the text when empty

  nlohmann::ordered_json toJson() const;
  // Compact, keys in their fixed order.
  std::string toText() const;
};

// The patient of an export payload. Texts of another type count as absent.
struct ExportPatient {
  std::optional<std::string> id;
  std::optional<std::string> lastName;
  std::optional<std::string> firstName;
  std::optional<std::string> dateOfBirth;
  std::optional<std::string> senderId;
  std::optional<std::string> deviceCode;
  std::optional<std::string> version;
};

// What the cloud product seals into a completed record. Every key is optional; unknown keys are
// ignored. The treatment and the top-level fall-back fields are kept as the JSON they are, since
// the export reads them with its own tolerance rules (lists of mixed values, "not a list", …).
struct ExportPayload {
  std::optional<ExportPatient> patient;     // present when `patient` is an object
  std::optional<nlohmann::json> treatment;  // present when the key is there and not null
  std::optional<nlohmann::json> summary;
  std::optional<nlohmann::json> report;
  std::optional<nlohmann::json> deviceCode;

  // `json` is the parsed payload; a value that is not an object has none of the keys.
  static ExportPayload fromJson(const nlohmann::json& json);
};

}  // namespace vx::core
