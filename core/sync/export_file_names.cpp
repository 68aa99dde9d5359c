#include "core/sync/export_file_names.h"

#include <openssl/evp.h>

#include <array>

namespace vx::core {

namespace {

constexpr std::size_t kCodeHashHexDigits = 12;

// The first hex digits of the SHA-256 of `code`.
std::string codeHash(std::string_view code) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_Digest(code.data(), code.size(), digest.data(), &length, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (std::size_t i = 0; hex.size() < kCodeHashHexDigits; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0x0F];
  }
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
