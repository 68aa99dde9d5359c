#include "core/gdt/treatment_payload.h"

#include "core/gdt/json_text.h"

namespace vx::core::gdt {

namespace {

GdtTextList readList(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_array()) return std::nullopt;
  std::vector<std::string> texts;
  texts.reserve(it->size());
  for (const auto& entry : *it) texts.push_back(jsonIsTruthy(entry) ? jsonToText(entry) : std::string());
  return texts;
}

// A date may arrive as a number (19470529); formatGdtDate reads its digits.
std::optional<std::string> readText(const nlohmann::json& object, const char* key) {
  return jsonTextField(object, key);
}

// Summaries and report texts count only when they are text.
std::optional<std::string> readStringOnly(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

GdtSwitch readSwitch(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  return *it;
}

void putText(nlohmann::json& json, const char* key, const std::optional<std::string>& value) {
  if (value) json[key] = *value;
}
void putList(nlohmann::json& json, const char* key, const GdtTextList& value) {
  if (value) json[key] = *value;
}
void putSwitch(nlohmann::json& json, const char* key, const GdtSwitch& value) {
  if (value) json[key] = *value;
}

}  // namespace

void from_json(const nlohmann::json& json, GdtSectionPayload& section) {
  section = GdtSectionPayload{};
  if (!json.is_object()) return;
  section.code = jsonTextField(json, "code").value_or("");
  section.title = readText(json, "title");
  section.findings = readList(json, "findings");
  section.billingCodes = readList(json, "billingCodes");
  section.diagnoses = readList(json, "diagnoses");
  section.date = readText(json, "date");
  section.includeDate = readSwitch(json, "includeDate");
  section.omitDate = readSwitch(json, "omitDate");
  section.includeIcdCodes = readSwitch(json, "includeIcdCodes");
  section.omitIcdCodes = readSwitch(json, "omitIcdCodes");
}

void to_json(nlohmann::json& json, const GdtSectionPayload& section) {
  json = nlohmann::json::object();
  json["code"] = section.code;
  putText(json, "title", section.title);
  putList(json, "findings", section.findings);
  putList(json, "billingCodes", section.billingCodes);
  putList(json, "diagnoses", section.diagnoses);
  putText(json, "date", section.date);
  putSwitch(json, "includeDate", section.includeDate);
  putSwitch(json, "omitDate", section.omitDate);
  putSwitch(json, "includeIcdCodes", section.includeIcdCodes);
  putSwitch(json, "omitIcdCodes", section.omitIcdCodes);
}

void from_json(const nlohmann::json& json, GdtTreatmentPayload& treatment) {
  treatment = GdtTreatmentPayload{};
  if (!json.is_object()) return;
  treatment.date = readText(json, "date");
  treatment.findings = readList(json, "findings");
  treatment.billingCodes = readList(json, "billingCodes");
  treatment.diagnoses = readList(json, "diagnoses");
  treatment.summary = readStringOnly(json, "summary");
  treatment.reportText = readStringOnly(json, "reportText");
  if (auto it = json.find("sections"); it != json.end() && it->is_array()) {
    std::vector<GdtSectionPayload> sections;
    for (const auto& entry : *it) sections.push_back(entry.get<GdtSectionPayload>());
    treatment.sections = std::move(sections);
  }
  treatment.deviceCode = readText(json, "deviceCode");
  treatment.code = readText(json, "code");
  treatment.includeDate = readSwitch(json, "includeDate");
  treatment.omitDate = readSwitch(json, "omitDate");
  treatment.includeIcdCodes = readSwitch(json, "includeIcdCodes");
  treatment.omitIcdCodes = readSwitch(json, "omitIcdCodes");
}

void to_json(nlohmann::json& json, const GdtTreatmentPayload& treatment) {
  json = nlohmann::json::object();
  putText(json, "date", treatment.date);
  putList(json, "findings", treatment.findings);
  putList(json, "billingCodes", treatment.billingCodes);
  putList(json, "diagnoses", treatment.diagnoses);
  putText(json, "summary", treatment.summary);
  putText(json, "reportText", treatment.reportText);
  if (treatment.sections) json["sections"] = *treatment.sections;
  putText(json, "deviceCode", treatment.deviceCode);
  putText(json, "code", treatment.code);
  putSwitch(json, "includeDate", treatment.includeDate);
  putSwitch(json, "omitDate", treatment.omitDate);
  putSwitch(json, "includeIcdCodes", treatment.includeIcdCodes);
  putSwitch(json, "omitIcdCodes", treatment.omitIcdCodes);
}

}  // namespace vx::core::gdt
