#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/runtime/clock.h"

namespace vx::core::gdt {

// The patient identity read from a patient-data record (6301), and the patient block of the
// session payloads.
struct PvsPatientContext {
  std::string id;           // 3000, else 3001; empty when there is none
  std::string lastName;     // 3101, repaired
  std::string firstName;    // 3102, repaired
  std::string dateOfBirth;  // DDMMYYYY from 3103 / 3104; empty when neither occurs
  std::string gender = "U";  // "M", "F", "D" or "U"
  std::optional<std::string> recordType;  // 8000
  std::optional<std::string> deviceCode;  // 8402
  std::optional<std::string> version;     // 9218
  std::optional<std::string> senderId;    // 8316, the PVS's own GDT id
  bool operator==(const PvsPatientContext&) const = default;
};

// What the reader yields: the patient and the attachment paths in line order.
struct GdtPatientRecord {
  PvsPatientContext patient;
  std::vector<std::string> filePaths;
};

inline constexpr const char* kDefaultRecordType = "6301";
inline constexpr const char* kDefaultReaderDeviceCode = "VELANT";
inline constexpr const char* kDefaultGdtVersion = "02.10";
inline constexpr const char* kDefaultReaderSenderId = "TOMEDO";

// Repairs a name from the PVS: drops « » " ', turns the six letters that code page 850 shows
// for Windows-1252 accented letters back into those letters (Ú→é, Þ→è, Û→ê, Ô→â, Ó→à, þ→ç)
// and trims white space.
std::string sanitizeGdtString(std::optional<std::string_view> input);

// Reads the decoded text of a patient-data record. Never fails: unreadable lines are skipped.
GdtPatientRecord parseGdt6301(std::string_view content, const Clock& clock);

// JSON form with the keys in the order of the struct; the optional fields only when set.
// Reading is tolerant: missing keys keep their defaults, non-text values are turned into text
// as the cloud product's client does (a number id 1234 becomes "1234"), null counts as absent.
void to_json(nlohmann::json& json, const PvsPatientContext& patient);
void to_json(nlohmann::ordered_json& json, const PvsPatientContext& patient);
void from_json(const nlohmann::json& json, PvsPatientContext& patient);

void to_json(nlohmann::ordered_json& json, const GdtPatientRecord& record);

}  // namespace vx::core::gdt
