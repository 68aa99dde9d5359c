/*
 * Converts the export payload's treatment block and its sections between JSON and the structs the
 * record writer reads. Both blocks share one set of fields, so readShared and writeShared handle
 * those for either type, and each from_json and to_json adds the fields only its block has.
 * Reading a treatment reaches each section through the section's from_json, and writing reaches it
 * through the section's to_json.
 */
#include "core/gdt/treatment_payload.h"

#include "core/gdt/json_text.h"
#include "core/runtime/json_fields.h"

namespace vx::core::gdt {

namespace {

GdtTextList readList(const nlohmann::json& object, const char* key) {
  const nlohmann::json* list = jsonField(object, key);
  if (!list || !list->is_array()) return std::nullopt;
  std::vector<std::string> texts;
  texts.reserve(list->size());
  // One text per entry, so the list keeps the payload's length and order even where entries are
  // blank.
  for (const auto& entry : *list) texts.push_back(jsonIsTruthy(entry) ? jsonToText(entry) : std::string());
  return texts;
}

// A date may arrive as a number (19470529); formatGdtDate reads its digits.
std::optional<std::string> readText(const nlohmann::json& object, const char* key) {
  return jsonTextField(object, key);
}

GdtSwitch readSwitch(const nlohmann::json& object, const char* key) {
  const nlohmann::json* value = jsonField(object, key);
  if (!value) return std::nullopt;
  // A present null is kept as a JSON null here rather than turned into nullopt.
  return *value;
}

void putText(nlohmann::json& json, const char* key, const std::optional<std::string>& value) {
  if (value) json[key] = *value;
}
void putList(nlohmann::json& json, const char* key, const GdtTextList& value) {
  if (value) json[key] = *value;
}
// An engaged switch holding JSON null is written back as null, so a read-then-write keeps its
// override.
void putSwitch(nlohmann::json& json, const char* key, const GdtSwitch& value) {
  if (value) json[key] = *value;
}

// The fields a section shares with the treatment block.
template <typename Block>
void readShared(const nlohmann::json& json, Block& block) {
  block.date = readText(json, "date");
  block.findings = readList(json, "findings");
  block.billingCodes = readList(json, "billingCodes");
  block.diagnoses = readList(json, "diagnoses");
  block.includeDate = readSwitch(json, "includeDate");
  block.omitDate = readSwitch(json, "omitDate");
  block.includeIcdCodes = readSwitch(json, "includeIcdCodes");
  block.omitIcdCodes = readSwitch(json, "omitIcdCodes");
}

template <typename Block>
void writeShared(nlohmann::json& json, const Block& block) {
  putText(json, "date", block.date);
  putList(json, "findings", block.findings);
  putList(json, "billingCodes", block.billingCodes);
  putList(json, "diagnoses", block.diagnoses);
  putSwitch(json, "includeDate", block.includeDate);
  putSwitch(json, "omitDate", block.omitDate);
  putSwitch(json, "includeIcdCodes", block.includeIcdCodes);
  putSwitch(json, "omitIcdCodes", block.omitIcdCodes);
}

}  // namespace

void from_json(const nlohmann::json& json, GdtSectionPayload& section) {
  // Resetting first means a non-object input, or a key that is absent, leaves the default rather
  // than a value left over from an object being reused.
  section = GdtSectionPayload{};
  if (!json.is_object()) return;
  // The code is a plain string, so an absent or non-text code becomes "".
  section.code = jsonTextField(json, "code").value_or("");
  section.title = readText(json, "title");
  readShared(json, section);
}

void to_json(nlohmann::json& json, const GdtSectionPayload& section) {
  // Replacing the whole value drops any keys the target already held.
  json = nlohmann::json::object();
  json["code"] = section.code;
  putText(json, "title", section.title);
  writeShared(json, section);
}

void from_json(const nlohmann::json& json, GdtTreatmentPayload& treatment) {
  treatment = GdtTreatmentPayload{};
  if (!json.is_object()) return;
  readShared(json, treatment);
  // Summaries and report texts count only when they are text.
  treatment.summary = jsonText(json, "summary");
  treatment.reportText = jsonText(json, "reportText");
  if (const nlohmann::json* list = jsonField(json, "sections"); list && list->is_array()) {
    std::vector<GdtSectionPayload> sections;
    // Each entry goes through the section from_json above, so a non-object entry becomes an empty
    // section instead of failing the read.
    for (const auto& entry : *list) sections.push_back(entry.get<GdtSectionPayload>());
    treatment.sections = std::move(sections);
  }
  treatment.deviceCode = readText(json, "deviceCode");
  treatment.code = readText(json, "code");
}

void to_json(nlohmann::json& json, const GdtTreatmentPayload& treatment) {
  json = nlohmann::json::object();
  writeShared(json, treatment);
  putText(json, "summary", treatment.summary);
  putText(json, "reportText", treatment.reportText);
  // Each section is written through its own to_json, so its unset fields are left out too.
  if (treatment.sections) json["sections"] = *treatment.sections;
  putText(json, "deviceCode", treatment.deviceCode);
  putText(json, "code", treatment.code);
}

}  // namespace vx::core::gdt
