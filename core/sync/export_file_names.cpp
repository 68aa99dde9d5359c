#include "core/sync/export_file_names.h"

namespace vx::core {

std::string exportFileCode(std::string_view code) {
  std::string out;
  out.reserve(code.size());
  for (std::size_t i = 0; i < code.size(); ++i) {
    auto c = static_cast<unsigned char>(code[i]);
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) {
      out += '_';
    } else if (c == 0xC2 && i + 1 < code.size() && static_cast<unsigned char>(code[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(code[i + 1]) <= 0x9F) {
      out += '_';  // U+0080..U+009F
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string sectionExportFileName(std::int64_t ms, std::size_t n, std::string_view code) {
  return "velantrix_export_" + std::to_string(ms) + "_" + std::to_string(n) + "_" + exportFileCode(code) + ".gdt";
}

std::string exportFileName(std::int64_t ms) { return "velantrix_export_" + std::to_string(ms) + ".gdt"; }

std::string joinExportPath(std::string_view directory, std::string_view fileName) {
  std::string joined;
  joined.reserve(directory.size() + 1 + fileName.size());
  auto append = [&joined](std::string_view part) {
    for (char c : part) {
      if (c == '/' && !joined.empty() && joined.back() == '/') continue;
      joined += c;
    }
  };
  append(directory);
  append("/");
  append(fileName);
  return joined;
}

}  // namespace vx::core
