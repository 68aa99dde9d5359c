#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/gdt/treatment_payload.h"

// How the treatment of a completed session becomes what the result records are built from:
// the findings fall-backs, the effective sender and receiver, the paste text and the treatment
// of each section.
namespace vx::core {

inline constexpr const char* kPvsPlaceholderId = "PVS";

// Fills `treatment.findings` when it is absent or an empty list: the findings of the sections
// (trimmed, in order, empty ones dropped); else the first non-empty of the treatment's
// `summary`, its `reportText`, the payload's `summary`, its `report`, split into trimmed
// non-empty lines when it is a text; else the default finding. `treatmentJson` and `payload`
// are the treatment and the payload as received.
void applyFindingsFallback(gdt::GdtTreatmentPayload& treatment, const nlohmann::json& treatmentJson,
                           const nlohmann::json& payload);

// The configured sender id unless it is empty or exactly "PVS"; else "VELANT".
std::string effectiveSenderId(std::optional<std::string_view> configured);
// The PVS's own id from the payload when given; else the configured receiver unless it is
// empty or exactly "PVS"; else "TOMEDO".
std::string effectiveReceiverId(std::optional<std::string_view> patientSenderId,
                                std::optional<std::string_view> configured);

// The text the paste test sends: the findings, then "Diagnosen: …" (unless ICD codes are
// switched off), then "Abrechnungsziffern: …", one per line. Nothing when there is no line.
std::optional<std::string> exportPasteText(const gdt::GdtTreatmentPayload& treatment);

// The treatment of one section's record: its date, findings, billing codes and diagnoses, and
// each of the four switches from the section when it names it (null included), else from the
// treatment.
gdt::GdtTreatmentPayload sectionTreatment(const gdt::GdtSectionPayload& section,
                                          const gdt::GdtTreatmentPayload& treatment);

// The treatment of an export without sections: unchanged but for the two switches, which become
// plain yes/no: the date when asked for and not refused, the ICD codes unless refused.
gdt::GdtTreatmentPayload unsectionedTreatment(gdt::GdtTreatmentPayload treatment);

}  // namespace vx::core
