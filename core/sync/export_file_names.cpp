#include "core/sync/export_file_names.h"

#include <cstdint>

namespace vx::core {

namespace {

constexpr std::size_t kCodeHashHexDigits = 12;

// 48 bits of the 64-bit FNV-1a hash of `code`, as hex digits. Nothing secret rides on it: it only
// keeps two long codes that shorten alike apart, and needs no crypto library on any platform.
std::string codeHash(std::string_view code) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (unsigned char c : code) {
    hash ^= c;
    hash *= 0x100000001b3ULL;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex(kCodeHashHexDigits, '0');
  for (std::size_t i = 0; i < kCodeHashHexDigits; ++i) hex[i] = kHex[(hash >> (60 - 4 * i)) & 0x0F];
  return hex;
}

// At most `limit` bytes of `text`, never ending inside a UTF-8 sequence.
std::string_view cutAtCharacter(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace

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
  const std::string head = "velantrix_export_" + std::to_string(ms) + "_" + std::to_string(n) + "_";
  const std::string tail = ".gdt";
  std::string safe = exportFileCode(code);
  if (head.size() + safe.size() + tail.size() <= kMaxExportFileNameBytes) return head + safe + tail;
  // A name the file system would refuse would stop the export of every later section.
  const std::string mark = "~" + codeHash(code);
  const std::size_t fixed = head.size() + mark.size() + tail.size();
  const std::size_t room = kMaxExportFileNameBytes > fixed ? kMaxExportFileNameBytes - fixed : 0;
  return head + std::string(cutAtCharacter(safe, room)) + mark + tail;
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
