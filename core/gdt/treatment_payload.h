#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace vx::core::gdt {

// A yes/no switch of the export payload as it was received: nullopt when the key is absent,
// otherwise the JSON value (null included: a section that names a switch with null still
// overrides the treatment's). Only a real boolean counts as yes or no.
using GdtSwitch = std::optional<nlohmann::json>;

inline bool switchIsYes(const GdtSwitch& s) { return s && s->is_boolean() && s->get<bool>(); }
inline bool switchIsNo(const GdtSwitch& s) { return s && s->is_boolean() && !s->get<bool>(); }

// A list of texts of the payload. nullopt when the key is absent or not a list. Entries are
// kept as text; null, false, 0 and "" entries become empty texts, which the writer skips.
using GdtTextList = std::optional<std::vector<std::string>>;

// One report section of a completed treatment.
struct GdtSectionPayload {
  std::string code;  // the section's abbreviation, explicit code for field 8402
  std::optional<std::string> title;
  GdtTextList findings;
  GdtTextList billingCodes;
  GdtTextList diagnoses;
  std::optional<std::string> date;
  GdtSwitch includeDate;
  GdtSwitch omitDate;
  GdtSwitch includeIcdCodes;
  GdtSwitch omitIcdCodes;
};

// The treatment block of an export payload.
struct GdtTreatmentPayload {
  std::optional<std::string> date;
  GdtTextList findings;
  GdtTextList billingCodes;
  GdtTextList diagnoses;
  // Fallback sources of the findings; only a text counts (a number here is no report).
  std::optional<std::string> summary;
  std::optional<std::string> reportText;
  std::optional<std::vector<GdtSectionPayload>> sections;
  std::optional<std::string> deviceCode;  // session-level code for field 8402
  std::optional<std::string> code;        // its older name, second choice
  GdtSwitch includeDate;
  GdtSwitch omitDate;
  GdtSwitch includeIcdCodes;
  GdtSwitch omitIcdCodes;
};

// Tolerant reading: a value of the wrong kind counts as absent (a list entry of the wrong kind
// is turned into text), so a loosely written payload still yields a record. Writing emits only
// the fields that are set.
void from_json(const nlohmann::json& json, GdtSectionPayload& section);
void to_json(nlohmann::json& json, const GdtSectionPayload& section);
void from_json(const nlohmann::json& json, GdtTreatmentPayload& treatment);
void to_json(nlohmann::json& json, const GdtTreatmentPayload& treatment);

}  // namespace vx::core::gdt
