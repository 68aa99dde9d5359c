// Every decoder and encoder of the host's character sets, checked against what the codecs
// promise: decoding yields well-formed UTF-8 whatever the bytes; the single-byte character sets
// decode byte by byte through their table and encode every character they hold back to its
// byte and every other one as "?" (code page 850) or "&#N;" (the WHATWG encodings); the four GDT
// settings behave as their codecs; and the two UTF-8 readers (host and core) agree with ICU.
//
// Input: one byte choosing the codec, then the bytes (read as bytes for decoding and as UTF-8
// text, repaired where ill-formed, for encoding).
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/crypto/utf8_text.h"
#include "host/charset/gdt_charset.h"
#include "host/charset/ibm850.h"
#include "core/crypto/utf8_text.h"
#include "host/charset/whatwg_encoding.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/fuzz_input.h"
#include "tests/fuzz/unicode_oracle.h"

namespace {

using vx::host::WhatwgEncoding;
namespace fz = vx::fuzz;

constexpr int kWhatwgEncodings = static_cast<int>(WhatwgEncoding::x_user_defined) + 1;
constexpr char32_t kReplacement = 0xFFFD;

bool starts_with_bom(std::string_view bytes) {
  return bytes.starts_with("\xEF\xBB\xBF") || bytes.starts_with("\xFE\xFF") || bytes.starts_with("\xFF\xFE");
}

bool is_single_byte(WhatwgEncoding e) {
  return (e > WhatwgEncoding::utf_8 && e <= WhatwgEncoding::x_mac_cyrillic) || e == WhatwgEncoding::x_user_defined;
}

// A single-byte character set as its decoder shows it: the character of every byte.
struct ByteTable {
  std::array<char32_t, 256> character{};
  std::unordered_map<char32_t, unsigned char> byte;  // the characters the set can write
  bool distinct = true;                               // no two bytes share a character

  template <typename Decode>
  static ByteTable of(Decode decode) {
    ByteTable table;
    for (int b = 0; b < 256; ++b) {
      const std::vector<char32_t> cps = fz::code_points(decode(std::string(1, static_cast<char>(b))));
      FUZZ_CHECK(cps.size() == 1, "a single byte decodes to one character");
      table.character[b] = cps[0];
      // U+FFFD marks a byte without a character; it is not a character the set can write.
      if (cps[0] != kReplacement) table.distinct &= table.byte.emplace(cps[0], static_cast<unsigned char>(b)).second;
    }
    return table;
  }

  std::string decode(std::string_view bytes) const {
    std::string text;
    for (unsigned char b : bytes) text += fz::to_utf8(character[b]);
    return text;
  }

  // The encoding of well-formed text: "?" or "&#N;" for a character the set does not hold.
  std::string encode(std::string_view text, bool question_mark) const {
    std::string bytes;
    for (char32_t cp : fz::code_points(text)) {
      if (auto it = byte.find(cp); it != byte.end()) {
        bytes += static_cast<char>(it->second);
      } else {
        bytes += question_mark ? "?" : "&#" + std::to_string(static_cast<std::uint32_t>(cp)) + ";";
      }
    }
    return bytes;
  }
};

const ByteTable& whatwg_table(WhatwgEncoding e) {
  static std::array<std::optional<ByteTable>, kWhatwgEncodings> tables;
  auto& table = tables[static_cast<std::size_t>(e)];
  if (!table) table = ByteTable::of([e](std::string_view b) { return vx::host::whatwg_decode(e, b); });
  return *table;
}

const ByteTable& ibm850_table() {
  static const ByteTable table = [] {
    ByteTable t = ByteTable::of([](std::string_view b) { return vx::host::decode_ibm850(b); });
    FUZZ_CHECK(t.distinct && t.byte.size() == 256, "code page 850 gives every byte its own character");
    return t;
  }();
  return table;
}

void check_whatwg(WhatwgEncoding e, std::string_view bytes, const std::string& text) {
  using namespace vx::host;
  const std::string decoded = whatwg_decode(e, bytes);
  FUZZ_CHECK(fz::is_well_formed_utf8(decoded), "decoding yields UTF-8");
  const std::string encoded = whatwg_encode(e, text);

  if (is_single_byte(e)) {
    const ByteTable& table = whatwg_table(e);
    if (!starts_with_bom(bytes)) FUZZ_CHECK(decoded == table.decode(bytes), "single-byte decode by table");
    // ICU's converters stand in for the other single-byte tables and may map a character
    // differently in the two directions; only the bridge's own codecs are held to the table.
    if (!whatwg_icu_converter_name(e)) {
      FUZZ_CHECK(encoded == table.encode(text, /*question_mark=*/false), "single-byte encode by table");
      if (!starts_with_bom(bytes) && table.distinct && table.byte.size() == 256)
        FUZZ_CHECK(whatwg_encode(e, decoded) == bytes, "single-byte bytes survive decode and encode");
    }
    return;
  }
  switch (e) {
    case WhatwgEncoding::utf_8: {
      FUZZ_CHECK(encoded == text, "UTF-8 encode");
      std::string_view rest = bytes.starts_with("\xEF\xBB\xBF") ? bytes.substr(3) : bytes;
      if (!bytes.starts_with("\xFE\xFF") && !bytes.starts_with("\xFF\xFE"))
        FUZZ_CHECK(decoded == fz::lossy_utf8(rest), "UTF-8 decode");
      break;
    }
    case WhatwgEncoding::utf_16le:
    case WhatwgEncoding::utf_16be: {
      // UTF-16 is only ever read; what these labels write is UTF-8.
      FUZZ_CHECK(encoded == text, "UTF-16 labels write UTF-8");
      const bool be_bom = bytes.starts_with("\xFE\xFF"), le_bom = bytes.starts_with("\xFF\xFE");
      if (bytes.starts_with("\xEF\xBB\xBF")) break;
      const bool big_endian = be_bom || (!le_bom && e == WhatwgEncoding::utf_16be);
      std::string_view units_bytes = (be_bom || le_bom) ? bytes.substr(2) : bytes;
      std::u16string units;
      for (std::size_t i = 0; i + 1 < units_bytes.size(); i += 2) {
        const auto b0 = static_cast<unsigned char>(units_bytes[i]), b1 = static_cast<unsigned char>(units_bytes[i + 1]);
        units.push_back(static_cast<char16_t>(big_endian ? (b0 << 8 | b1) : (b1 << 8 | b0)));
      }
      std::string expected = fz::utf16_to_utf8(units);
      // A lone last byte is one more U+FFFD, unless it follows a lone leading surrogate: the end
      // of the stream then ends both with a single U+FFFD.
      const bool open_surrogate = !units.empty() && units.back() >= 0xD800 && units.back() <= 0xDBFF;
      if (units_bytes.size() % 2 && !open_surrogate) expected += "\xEF\xBF\xBD";
      FUZZ_CHECK(decoded == expected, "UTF-16 decode");
      break;
    }
    case WhatwgEncoding::replacement:
      FUZZ_CHECK(encoded == text, "replacement writes UTF-8");
      if (!starts_with_bom(bytes))
        FUZZ_CHECK(decoded == (bytes.empty() ? "" : "\xEF\xBF\xBD"), "replacement reads one U+FFFD");
      break;
    default: {
      // The multi-byte encodings: any text encodes to something that decodes to UTF-8 again.
      FUZZ_CHECK(fz::is_well_formed_utf8(whatwg_decode(e, encoded)), "multi-byte round trip yields UTF-8");
      break;
    }
  }
}

// The four settings of the configuration form, as the file commands use them.
void check_gdt_setting(int which, std::string_view bytes, const std::string& text) {
  using namespace vx::host;
  static constexpr const char* kLabels[] = {"IBM850", "ISO-8859-15", "CP1252", "UTF-8"};
  const char* label = kLabels[which];
  const std::string decoded = decode_gdt_text(label, bytes);
  const std::string encoded = encode_gdt_text(label, text);
  FUZZ_CHECK(fz::is_well_formed_utf8(decoded), "GDT decoding yields UTF-8");
  switch (which) {
    case 0: {
      const ByteTable& table = ibm850_table();
      FUZZ_CHECK(decoded == table.decode(bytes), "code page 850 decode by table");
      FUZZ_CHECK(encode_gdt_text(label, decoded) == bytes, "code page 850 bytes survive decode and encode");
      FUZZ_CHECK(encoded == table.encode(text, /*question_mark=*/true), "code page 850 encode by table");
      break;
    }
    case 1:
    case 2: {
      const WhatwgEncoding e = which == 1 ? WhatwgEncoding::iso_8859_15 : WhatwgEncoding::windows_1252;
      FUZZ_CHECK(decoded == whatwg_decode(e, bytes), "GDT setting decodes as its WHATWG encoding");
      FUZZ_CHECK(encoded == whatwg_encode(e, text), "GDT setting encodes as its WHATWG encoding");
      if (!starts_with_bom(bytes)) FUZZ_CHECK(encode_gdt_text(label, decoded) == bytes, "bytes survive decode and encode");
      break;
    }
    case 3:
      FUZZ_CHECK(encoded == text, "UTF-8 setting writes the text");
      if (fz::is_well_formed_utf8(bytes)) {
        FUZZ_CHECK(decoded == bytes, "a valid UTF-8 file is read as it is");
      } else {
        FUZZ_CHECK(decoded == whatwg_decode(WhatwgEncoding::windows_1252, bytes), "fallback to windows-1252");
      }
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fz::FuzzInput input(data, size);
  const int choice = input.byte() % (kWhatwgEncodings + 6);
  const std::string_view bytes = input.rest();
  // Encoders take text; ill-formed input is first repaired, as they promise to do themselves.
  const std::string text = fz::lossy_utf8(bytes);

  if (choice < kWhatwgEncodings) {
    check_whatwg(static_cast<WhatwgEncoding>(choice), bytes, text);
  } else if (choice < kWhatwgEncodings + 4) {
    check_gdt_setting(choice - kWhatwgEncodings, bytes, text);
  } else if (choice == kWhatwgEncodings + 4) {
    FUZZ_CHECK(vx::core::repairUtf8(bytes) == text, "the UTF-8 repair agrees with ICU");
    // The core reads opened envelopes like TextDecoder: a leading byte-order mark is dropped.
    const std::string expected = bytes.starts_with("\xEF\xBB\xBF") ? fz::lossy_utf8(bytes.substr(3)) : text;
    FUZZ_CHECK(vx::core::decodeUtf8Text(std::string(bytes)) == expected, "core UTF-8 reader agrees with ICU");
    FUZZ_CHECK(vx::host::encode_ibm850(std::string(bytes)) == vx::host::encode_ibm850(text),
               "encoders repair ill-formed text as one U+FFFD per part");
  } else {
    // Labels: any text selects a character set, and a looked-up encoding's own name finds it again.
    (void)vx::host::select_gdt_charset(bytes);
    if (auto e = vx::host::whatwg_encoding_for_label(bytes)) {
      FUZZ_CHECK(vx::host::whatwg_encoding_for_label(vx::host::whatwg_encoding_name(*e)) == e, "label lookup");
    }
  }
  return 0;
}
