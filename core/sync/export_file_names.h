#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Names and paths of the result files the export writes for the PVS.
namespace vx::core {

// A device code as it may appear in a file name: every "/", "\" and control character (C0, DEL,
// C1) becomes "_", so the file always lands directly in the export directory and the name stays
// one printable line.
std::string exportFileCode(std::string_view code);

// The longest file name the export writes, in bytes (NAME_MAX of the usual file systems).
inline constexpr std::size_t kMaxExportFileNameBytes = 255;

// "velantrix_export_{ms}_{n}_{code}.gdt" (n counts from 1; the code made safe as above). A code
// too long for a name of at most kMaxExportFileNameBytes is cut at a character boundary and gets
// "~" and 12 hex digits of the SHA-256 of the whole code, so two long codes with the same
// beginning still give two names. Names of codes that fit are not changed.
std::string sectionExportFileName(std::int64_t ms, std::size_t n, std::string_view code);
// "velantrix_export_{ms}.gdt".
std::string exportFileName(std::int64_t ms);

// The export directory, "/" and the file name, with every run of several "/" reduced to one
// ("\" is left alone).
std::string joinExportPath(std::string_view directory, std::string_view fileName);

}  // namespace vx::core
