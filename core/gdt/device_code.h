#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

// Which code reaches field 8402 (the entry type under which the PVS files a result).
namespace vx::core::gdt {

// Placeholders that carry no entry type of their own (compared trimmed and upper-cased).
inline constexpr std::array<std::string_view, 5> GENERIC_DEVICE_CODES = {"", "BRIEF", "TOMEDO", "PVS", "VELANT"};

bool isGenericDeviceCode(std::string_view code);

// Absent or empty, containing "TOMEDO", or exactly "PVS" (upper-cased, not trimmed).
bool isTomedoTypeReceiver(std::optional<std::string_view> receiverId);

std::string normalizeGdtDeviceCode(std::optional<std::string_view> code, std::optional<std::string_view> receiverId);

struct ResolveExportDeviceCodeOptions {
  std::optional<std::string> explicitSectionCode;
  std::optional<std::string> explicitSessionCode;
  std::optional<std::string> patientDeviceCode;
  std::optional<std::string> receiverId;
  std::optional<bool> isExportSession;  // absent counts as yes
};

// Never empty.
std::string resolveExportDeviceCode(const ResolveExportDeviceCodeOptions& options);

// The same from views, for a caller that writes many records and need not copy the codes.
std::string resolveExportDeviceCode(std::optional<std::string_view> sectionCode,
                                    std::optional<std::string_view> sessionCode,
                                    std::optional<std::string_view> patientCode,
                                    std::optional<std::string_view> receiverId, bool isExportSession);

}  // namespace vx::core::gdt
