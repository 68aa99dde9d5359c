/*
 * Decides which code is written as the entry type of an exported GDT result. Codes are compared
 * trimmed and upper-cased. ROE and SONO pass upper-cased, and the placeholders in
 * GENERIC_DEVICE_CODES are replaced by a value chosen from the receiver. Any other code passes
 * trimmed with its case kept. resolveExportDeviceCode takes the first non-blank of the section and
 * session codes, then the patient code (only in an export session and only when it is not a
 * placeholder), and normalizes it.
 */
#include "core/gdt/device_code.h"

#include <algorithm>

#include "core/gdt/gdt_text.h"

namespace vx::core::gdt {

namespace {

bool isGenericUpper(std::string_view upper) {
  return std::find(GENERIC_DEVICE_CODES.begin(), GENERIC_DEVICE_CODES.end(), upper) != GENERIC_DEVICE_CODES.end();
}

}  // namespace

bool isGenericDeviceCode(std::string_view code) { return isGenericUpper(UpperCased(trimGdtWhiteSpace(code)).view()); }

bool isTomedoTypeReceiver(std::optional<std::string_view> receiverId) {
  if (!receiverId || receiverId->empty()) return true;
  UpperCased upper(*receiverId);
  return upper.view().find("TOMEDO") != std::string_view::npos || upper.view() == "PVS";
}

std::string normalizeGdtDeviceCode(std::optional<std::string_view> code, std::optional<std::string_view> receiverId) {
  std::string_view trimmed = trimGdtWhiteSpace(code.value_or(std::string_view()));
  UpperCased upper(trimmed);
  if (upper.view() == "ROE" || upper.view() == "SONO") return std::string(upper.view());
  // An absent or blank code trims to the placeholder "" and also ends here, which is why
  // resolveExportDeviceCode never returns an empty string.
  if (isGenericUpper(upper.view())) return isTomedoTypeReceiver(receiverId) ? "m" : "BRIEF";
  return std::string(trimmed);
}

std::string resolveExportDeviceCode(std::optional<std::string_view> sectionCode,
                                    std::optional<std::string_view> sessionCode,
                                    std::optional<std::string_view> patientCode,
                                    std::optional<std::string_view> receiverId, bool isExportSession) {
  auto nonBlank = [](std::optional<std::string_view> code) { return code && !trimGdtWhiteSpace(*code).empty(); };
  if (nonBlank(sectionCode)) return normalizeGdtDeviceCode(*sectionCode, receiverId);
  if (nonBlank(sessionCode)) return normalizeGdtDeviceCode(*sessionCode, receiverId);
  // Unlike the section and session codes, which win even when they are placeholders, the patient
  // code is skipped when it is one, falling through to the receiver-based default.
  if (isExportSession && nonBlank(patientCode) && !isGenericDeviceCode(*patientCode)) {
    return normalizeGdtDeviceCode(trimGdtWhiteSpace(*patientCode), receiverId);
  }
  // Normalizing an empty code yields "m" or "BRIEF" depending on the receiver.
  return normalizeGdtDeviceCode(std::string_view(), receiverId);
}

std::string resolveExportDeviceCode(const ResolveExportDeviceCodeOptions& options) {
  auto view = [](const std::optional<std::string>& text) {
    return text ? std::optional<std::string_view>(*text) : std::nullopt;
  };
  return resolveExportDeviceCode(view(options.explicitSectionCode), view(options.explicitSessionCode),
                                 view(options.patientDeviceCode), view(options.receiverId),
                                 options.isExportSession.value_or(true));
}

}  // namespace vx::core::gdt
