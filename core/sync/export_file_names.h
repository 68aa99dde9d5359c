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

// "velantrix_export_{ms}_{n}_{code}.gdt" (n counts from 1; the code made safe as above).
std::string sectionExportFileName(std::int64_t ms, std::size_t n, std::string_view code);
// "velantrix_export_{ms}.gdt".
std::string exportFileName(std::int64_t ms);

// The export directory, "/" and the file name, with every run of several "/" reduced to one
// ("\" is left alone).
std::string joinExportPath(std::string_view directory, std::string_view fileName);

}  // namespace vx::core
