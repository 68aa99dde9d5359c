#include "core/gdt/device_code.h"

#include <algorithm>

#include "core/gdt/gdt_text.h"

namespace vx::core::gdt {

namespace {

bool isGenericUpper(std::string_view upper) {
  return std::find(GENERIC_DEVICE_CODES.begin(), GENERIC_DEVICE_CODES.end(), upper) != GENERIC_DEVICE_CODES.end();
}

}  // namespace

bool isGenericDeviceCode(std::string_view code) { return isGenericUpper(toUpperUnicode(trimGdtWhiteSpace(code))); }

bool isTomedoTypeReceiver(std::optional<std::string_view> receiverId) {
  if (!receiverId || receiverId->empty()) return true;
  std::string upper = toUpperUnicode(*receiverId);
  return upper.find("TOMEDO") != std::string::npos || upper == "PVS";
}

std::string normalizeGdtDeviceCode(std::optional<std::string_view> code, std::optional<std::string_view> receiverId) {
  std::string_view trimmed = trimGdtWhiteSpace(code.value_or(std::string_view()));
  std::string upper = toUpperUnicode(trimmed);
  if (upper == "ROE" || upper == "SONO") return upper;
  if (isGenericUpper(upper)) return isTomedoTypeReceiver(receiverId) ? "m" : "BRIEF";
  return std::string(trimmed);
}

std::string resolveExportDeviceCode(const ResolveExportDeviceCodeOptions& options) {
  auto receiver = options.receiverId ? std::optional<std::string_view>(*options.receiverId) : std::nullopt;
  auto nonBlank = [](const std::optional<std::string>& code) {
    return code && !trimGdtWhiteSpace(*code).empty();
  };
  if (nonBlank(options.explicitSectionCode)) return normalizeGdtDeviceCode(*options.explicitSectionCode, receiver);
  if (nonBlank(options.explicitSessionCode)) return normalizeGdtDeviceCode(*options.explicitSessionCode, receiver);
  if (options.isExportSession.value_or(true) && nonBlank(options.patientDeviceCode) &&
      !isGenericDeviceCode(*options.patientDeviceCode)) {
    return normalizeGdtDeviceCode(trimGdtWhiteSpace(*options.patientDeviceCode), receiver);
  }
  return normalizeGdtDeviceCode(std::string_view(), receiver);
}

}  // namespace vx::core::gdt
