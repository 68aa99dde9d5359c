/*
 * Turns a received treatment into the inputs that result records are built from. Findings are
 * filled in from the sections, then from summary texts, then from a default. Sender and receiver
 * ids are chosen past the placeholder. A paste text is joined from findings, diagnoses and billing
 * codes. The date and ICD switches are settled per section or for an unsectioned export.
 * exportPasteText reads only what is already in findings, so fallback lines appear in it only if
 * applyFindingsFallback ran first.
 */
#include "core/sync/export_treatment.h"

#include "core/gdt/gdt_text.h"
#include "core/gdt/json_text.h"
#include "core/gdt/result_record.h"

namespace vx::core {

namespace {

// Splits on '\n' and strips a trailing '\r', so CRLF text gives the same lines as LF text. Each
// line is trimmed and dropped when empty, and the text after the last newline is kept too. For
// example, "a\r\n\n b " gives "a" and "b".
void appendTrimmedLines(std::string_view text, std::vector<std::string>& lines) {
  while (true) {
    std::size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = gdt::trimGdtWhiteSpace(line);
    if (!line.empty()) lines.emplace_back(line);
    if (lf == std::string_view::npos) return;
    text.remove_prefix(lf + 1);
  }
}

// The separator goes only between items, so an empty list gives an empty string and one item gives
// that item alone.
std::string joined(const std::vector<std::string>& items, std::string_view separator) {
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) text += separator;
    text += items[i];
  }
  return text;
}

}  // namespace

void applyFindingsFallback(gdt::GdtTreatmentPayload& treatment, const nlohmann::json& treatmentJson,
                           const nlohmann::json& payload) {
  // A non-empty list is kept as it is, even if some of its entries are blank.
  if (treatment.findings && !treatment.findings->empty()) return;

  std::vector<std::string> findings;
  if (treatment.sections) {
    for (const auto& section : *treatment.sections) {
      if (!section.findings) continue;
      for (const auto& finding : *section.findings) {
        std::string_view trimmed = gdt::trimGdtWhiteSpace(finding);
        if (!trimmed.empty()) findings.emplace_back(trimmed);
      }
    }
  }
  // The pairs are tried in order and the first truthy value ends the search. If that value is not
  // a string, nothing is appended, a later string is not tried, and the default finding follows.
  if (findings.empty()) {
    const nlohmann::json* fallback = nullptr;
    for (auto [source, key] : {std::pair{&treatmentJson, "summary"}, std::pair{&treatmentJson, "reportText"},
                               std::pair{&payload, "summary"}, std::pair{&payload, "report"}}) {
      if (!source->is_object()) continue;
      auto it = source->find(key);
      if (it != source->end() && gdt::jsonIsTruthy(*it)) {
        fallback = &*it;
        break;
      }
    }
    if (fallback && fallback->is_string()) appendTrimmedLines(fallback->get_ref<const std::string&>(), findings);
  }
  // After this, findings is always a non-empty list.
  if (findings.empty()) findings.emplace_back(gdt::kDefaultFinding);
  treatment.findings = std::move(findings);
}

std::string effectiveSenderId(std::optional<std::string_view> configured) {
  if (configured && !configured->empty() && *configured != kPvsPlaceholderId) return std::string(*configured);
  return gdt::kDefaultSenderId;
}

std::string effectiveReceiverId(std::optional<std::string_view> patientSenderId,
                                std::optional<std::string_view> configured) {
  // A non-empty id from the patient wins even when it equals the placeholder; only the configured
  // value is checked against it.
  if (patientSenderId && !patientSenderId->empty()) return std::string(*patientSenderId);
  if (configured && !configured->empty() && *configured != kPvsPlaceholderId) return std::string(*configured);
  return gdt::kDefaultReceiverId;
}

std::optional<std::string> exportPasteText(const gdt::GdtTreatmentPayload& treatment) {
  std::vector<std::string> lines;
  if (treatment.findings) lines = *treatment.findings;
  // An empty diagnoses list still adds a line, with nothing after "Diagnosen: ".
  const bool omitIcd = treatment.omitIcdCodes && gdt::jsonIsTruthy(*treatment.omitIcdCodes);
  if (treatment.diagnoses && !gdt::switchIsNo(treatment.includeIcdCodes) && !omitIcd)
    lines.push_back("Diagnosen: " + joined(*treatment.diagnoses, ", "));
  if (treatment.billingCodes) lines.push_back("Abrechnungsziffern: " + joined(*treatment.billingCodes, ", "));
  // There is no text only when findings are absent or empty, no diagnoses line was added and no
  // billing codes are present.
  if (lines.empty()) return std::nullopt;
  return joined(lines, "\n");
}

gdt::GdtTreatmentPayload sectionTreatment(const gdt::GdtSectionPayload& section,
                                          const gdt::GdtTreatmentPayload& treatment) {
  gdt::GdtTreatmentPayload out;
  out.date = section.date;
  out.findings = section.findings;
  out.billingCodes = section.billingCodes;
  out.diagnoses = section.diagnoses;
  // An engaged optional in the section wins, whatever value it holds; only a missing one falls
  // back to the treatment's switch.
  out.includeDate = section.includeDate ? section.includeDate : treatment.includeDate;
  out.omitDate = section.omitDate ? section.omitDate : treatment.omitDate;
  out.includeIcdCodes = section.includeIcdCodes ? section.includeIcdCodes : treatment.includeIcdCodes;
  out.omitIcdCodes = section.omitIcdCodes ? section.omitIcdCodes : treatment.omitIcdCodes;
  return out;
}

gdt::GdtTreatmentPayload unsectionedTreatment(gdt::GdtTreatmentPayload treatment) {
  // The date needs an explicit yes and no yes to omit it. ICD codes only need the absence of a no.
  // For example, includeDate yes with omitDate yes gives no date.
  const bool withDate = gdt::switchIsYes(treatment.includeDate) && !gdt::switchIsYes(treatment.omitDate);
  const bool withIcd = !gdt::switchIsNo(treatment.includeIcdCodes) && !gdt::switchIsYes(treatment.omitIcdCodes);
  // Only the two include switches are rewritten as plain booleans; the omit switches keep the
  // values they came with.
  treatment.includeDate = nlohmann::json(withDate);
  treatment.includeIcdCodes = nlohmann::json(withIcd);
  return treatment;
}

}  // namespace vx::core
