/*
 * Checks how a GDT charset label chooses a decoder and encoder, and how text is decoded and
 * encoded under each setting. select_gdt_charset sorts a label into a fixed kind or a WHATWG
 * lookup, and decode_gdt_text and encode_gdt_text apply that choice. Table tests fix the rules.
 * Later tests compare the label table and decoders with Node's TextDecoder, and the encoders with
 * Python's codecs, so node and python3 must be runnable.
 */
#include "host/charset/gdt_charset.h"

#include <gtest/gtest.h>
#include <unicode/ucnv.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace vx::host {
namespace {

using namespace std::string_literals;
using K = GdtCharsetKind;
using E = WhatwgEncoding;

// Lowercase hex, two digits per byte. Comparing hex makes failures print NUL, invisible or
// malformed bytes legibly.
std::string hex(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

TEST(SelectGdtCharset, LabelRules) {
  struct Case {
    std::string label;
    GdtCharset expected;
  };
  const GdtCharset cp850{K::ibm850, E::windows_1252};
  const GdtCharset w1252{K::windows_1252, E::windows_1252};
  const GdtCharset utf8{K::utf8, E::windows_1252};
  const GdtCharset latin9{K::iso_8859_15, E::iso_8859_15};
  auto looked_up = [](E e) { return GdtCharset{K::looked_up, e}; };
  // Exact case-insensitive names pick the fixed kinds. Names with surrounding ASCII white space,
  // and other WHATWG labels, go to the lookup. Unknown labels such as "latin-9" fall to
  // windows-1252. ISO-8859-1 and us-ascii both decode as windows-1252, yet land in different
  // kinds.
  const std::vector<Case> cases = {
      {"IBM850", cp850}, {"ibm850", cp850}, {"Cp850", cp850}, {"cP850", cp850},
      // Full case mapping: the dotless i upper-cases to I.
      {"\xC4\xB1" "bm850", cp850},
      // Near misses find no WHATWG label either.
      {"IBM-850", w1252}, {"CP 850", w1252}, {"850", w1252}, {" IBM850", w1252},
      {"NSWindowsCP1252", w1252}, {"windows-1252", w1252}, {"cp1252", w1252}, {"CP1252", w1252},
      // Containment decides before any lookup.
      {"windows-1250", w1252}, {"x1252y", w1252},
      {"ISO-8859-1", w1252}, {"latin1", w1252}, {"ANSI", w1252}, {"ansi", w1252}, {"", w1252},
      {"UTF-8", utf8}, {"utf8", utf8}, {"Utf-8", utf8},
      {" UTF-8", looked_up(E::utf_8)}, {"UTF-8\r\n", looked_up(E::utf_8)}, {"\t\f utf8 ", looked_up(E::utf_8)},
      {"unicode-1-1-utf-8", looked_up(E::utf_8)},
      // Vertical tab and no-break space are not ASCII white space.
      {"\vUTF-8", w1252}, {"\xC2\xA0UTF-8", w1252},
      {"ISO-8859-15", latin9}, {"iso8859-15", latin9}, {"Iso-8859-15", latin9},
      {"l9", looked_up(E::iso_8859_15)}, {"ISO_8859-15", looked_up(E::iso_8859_15)},
      {"latin-9", w1252},
      {"UTF-16", looked_up(E::utf_16le)}, {"utf-16BE", looked_up(E::utf_16be)}, {"ucs-2", looked_up(E::utf_16le)},
      {"Shift_JIS", looked_up(E::shift_jis)}, {"KOI8-R", looked_up(E::koi8_r)}, {"latin2", looked_up(E::iso_8859_2)},
      {"us-ascii", looked_up(E::windows_1252)}, {"iso-2022-kr", looked_up(E::replacement)},
      {"x-user-defined", looked_up(E::x_user_defined)},
      // The lookup compares ASCII only: the long s and the Kelvin sign are not "s" and "k".
      {"\xC5\xBFhift_jis", w1252}, {"\xE2\x84\xAAoi8-r", w1252},
      {"ß", w1252},
  };
  for (const auto& c : cases) {
    GdtCharset got = select_gdt_charset(c.label);
    EXPECT_EQ(got.kind, c.expected.kind) << "label '" << c.label << "'";
    // The kinds ibm850 and utf8 are checked by kind only; their encoding field is not compared.
    if (got.kind != K::ibm850 && got.kind != K::utf8) {
      EXPECT_EQ(got.encoding, c.expected.encoding) << "label '" << c.label << "'";
    }
  }
}

TEST(GdtCharset, DecodingRulesPerSetting) {
  struct Case {
    std::string label;
    std::string bytes;
    std::string text;
  };
  // Each row is a label, input bytes and the expected UTF-8 text. A leading byte order mark is
  // removed and overrides the label, except that the plain UTF-8 setting keeps a valid UTF-8 mark
  // and IBM850 reads it as three characters. Under windows-1252, 81, 8D, 8F, 90 and 9D stay C1
  // controls. ISO-8859-15 puts the euro sign at A4.
  const std::vector<Case> cases = {
      // UTF-8 setting: strict, a mark stays as U+FEFF; anything invalid is windows-1252.
      {"UTF-8", "\xEF\xBB\xBF" "A", "\xEF\xBB\xBF" "A"},
      {"UTF-8", "M\xE4rz", "März"},
      {"UTF-8", "Gr\xC3\xBC\xC3\x9F" "e", "Grüße"},
      {"UTF-8", "\x80", "€"},
      // Invalid UTF-8 behind a UTF-8 mark: the fallback's sniffing decodes it as UTF-8.
      {"UTF-8", "\xEF\xBB\xBF" "a\xE4" "b", "a\xEF\xBF\xBD" "b"},
      {"UTF-8", "\xFF\xFE" "A\x00"s, "A"},
      // The looked-up UTF-8 never falls back.
      {" UTF-8", "M\xE4rz", "M\xEF\xBF\xBDrz"},
      {" UTF-8", "\xEF\xBB\xBF" "A", "A"},
      {"ISO-8859-15", "\xEF\xBB\xBF" "x\xC3\xA4", "xä"},
      {"ISO-8859-15", "\xFF\xFE" "A\x00\xE4\x00"s, "Aä"},
      {"CP1252", "\xFE\xFF\x00" "A\x00\xE4"s, "Aä"},
      {"CP1252", "\xEF\xBB", "ï»"},
      {"IBM850", "\xEF\xBB\xBF", "´╗┐"},
      {"latin1", "\x80", "€"}, {"ISO-8859-1", "\x80", "€"}, {"", "\x80", "€"},
      {"ISO-8859-15", "\xA4\x80\xBD", "€\xC2\x80œ"},
      {"CP1252", "\x81\x8D\x8F\x90\x9D\x9F", "\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D" "Ÿ"},
      {"IBM-850", "\x84", "„"},
      {"CP1252", "a\r\nb\rc\nd", "a\r\nb\rc\nd"},
      {"CP1252", std::string("\0", 1), std::string("\0", 1)},
      {"CP1252", "", ""},
      // UTF-16: pairs join, lone surrogates and a dangling byte become U+FFFD.
      {"utf-16", "A\x00\x3D\xD8\x00\xDE"s, "A😀"},
      {"utf-16be", "\xD8\x3D\xDE\x00\x00" "A"s, "😀A"},
      {"utf-16le", "\x3D\xD8" "A\x00"s, "\xEF\xBF\xBD" "A"},
      {"utf-16le", "\x00\xDC" "A\x00"s, "\xEF\xBF\xBD" "A"},
      {"utf-16le", "A\x00" "B"s, "A\xEF\xBF\xBD"},
      {"utf-16le", "\x3D\xD8" "B", "\xEF\xBF\xBD"},
      {"utf-16le", "\x3D\xD8\x3D\xD8\x00\xDE"s, "\xEF\xBF\xBD😀"},
      {"replacement", "abc", "\xEF\xBF\xBD"},
      {"hz-gb-2312", "", ""},
      // A mark wins over every encoding, the replacement encoding included.
      {"iso-2022-kr", "\xEF\xBB\xBF" "ok", "ok"},
      {"x-user-defined", "a\x80\xFF", "a\xEF\x9E\x80\xEF\x9F\xBF"},
      // Encodings served by ICU.
      {"cp1250", "\xE8\x8A", "čŠ"},
      {"iso-8859-16", "\xAA\xA4", "Ș€"},
      {"koi8-r", "\xC1", "а"},
      {"shift_jis", "\x93\xFA", "日"},
      {"gbk", "\xC4\xE3", "你"},
      {"euc-kr", "\xB0\xA1", "가"},
      {"shift_jis", "\x93", "\xEF\xBF\xBD"},
  };
  // Hex on both sides makes a mismatch show exact bytes, including NUL and U+FFFD.
  for (const auto& c : cases) {
    EXPECT_EQ(hex(decode_gdt_text(c.label, c.bytes)), hex(c.text)) << "label '" << c.label << "' bytes " << hex(c.bytes);
  }
}

TEST(GdtCharset, EncodingRulesPerSetting) {
  struct Case {
    std::string label;
    std::string text;
    std::string bytes;
  };
  // A character the target lacks becomes a decimal reference such as &#269;, but "?" under IBM850.
  // Settings that decode as UTF-16, the replacement encoding or the looked-up UTF-8 write UTF-8.
  // Malformed UTF-8 input turns into U+FFFD before encoding.
  const std::vector<Case> cases = {
      {"IBM850", "€", "?"}, {"ISO-8859-15", "€", "\xA4"}, {"CP1252", "€", "\x80"}, {"UTF-8", "€", "\xE2\x82\xAC"},
      {"CP1252", "č", "&#269;"}, {"UTF-8", "č", "\xC4\x8D"}, {"ISO-8859-15", "č", "&#269;"},
      {"CP1252", "Müller", "M\xFCller"}, {"ISO-8859-15", "Müller", "M\xFCller"},
      {"CP1252", "😀", "&#128512;"}, {"CP1252", std::string("\0", 1), std::string("\0", 1)},
      {"CP1252", "\xC2\x81", "\x81"}, {"ISO-8859-15", "¤", "&#164;"},
      // Only text with malformed UTF-8 can hold U+FFFD's reference.
      {"CP1252", "a\xFF", "a&#65533;"},
      {"UTF-8", "\xEF\xBB\xBF" "x", "\xEF\xBB\xBF" "x"},
      {"UTF-8", "a\xC3", "a\xEF\xBF\xBD"},
      {"utf-16le", "ä", "\xC3\xA4"}, {"utf-16be", "ä", "\xC3\xA4"}, {"replacement", "ä", "\xC3\xA4"},
      {" UTF-8", "ä", "\xC3\xA4"},
      {"x-user-defined", "a\xEF\x9E\x80", "a\x80"}, {"x-user-defined", "ä", "&#228;"},
      {"cp1250", "čä€", "\xE8\xE4\x80"}, {"koi8-r", "а€", "\xC1&#8364;"}, {"shift_jis", "日", "\x93\xFA"},
      {"CP1252", "a\r\nb", "a\r\nb"}, {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hex(encode_gdt_text(c.label, c.text)), hex(c.bytes)) << "label '" << c.label << "' text " << c.text;
  }
}

TEST(GdtCharset, EveryIcuConverterOpens) {
  for (const WhatwgLabel& l : whatwg_encoding_labels()) {
    // Only encodings served by ICU have a converter name; the module decodes the others itself, so
    // they are skipped.
    const char* name = whatwg_icu_converter_name(l.encoding);
    if (name == nullptr) continue;
    UErrorCode status = U_ZERO_ERROR;
    UConverter* c = ucnv_open(name, &status);
    EXPECT_TRUE(U_SUCCESS(status)) << name << ": " << u_errorName(status);
    // Opening by name catches a converter name the ICU build does not know. The decode below then
    // expects plain ASCII unchanged under every label.
    ucnv_close(c);
    EXPECT_EQ(decode_gdt_text(l.label, "GDT 8000"), "GDT 8000") << l.label;
  }
}

// Node's TextDecoder implements the WHATWG labels and decoders; it serves as the independent
// reference for the label table and for the decoders this module writes itself.
const char* kNodeDecoder = R"JS(
const lines = require('fs').readFileSync(0, 'utf8').split('\n').filter(Boolean);
const out = [];
for (const line of lines) {
  const [cmd, arg, h] = line.split(' ');
  if (cmd === 'label') {
    try { out.push(new TextDecoder(Buffer.from(arg, 'hex').toString('latin1')).encoding); }
    catch (e) { out.push('-'); }
    continue;
  }
  let b = Buffer.from(h || '', 'hex');
  let enc = arg;
  if (b.length >= 3 && b[0] === 0xEF && b[1] === 0xBB && b[2] === 0xBF) { enc = 'utf-8'; b = b.subarray(3); }
  else if (b.length >= 2 && b[0] === 0xFE && b[1] === 0xFF) { enc = 'utf-16be'; b = b.subarray(2); }
  else if (b.length >= 2 && b[0] === 0xFF && b[1] === 0xFE) { enc = 'utf-16le'; b = b.subarray(2); }
  out.push(Buffer.from(new TextDecoder(enc, { ignoreBOM: true }).decode(b), 'utf8').toString('hex'));
}
process.stdout.write(out.join('\n') + '\n');
)JS";

// Feeds the input lines to the Node script on stdin and returns one line per answer. A non-zero
// exit is reported, but the lines are still returned, so callers check the count.
std::vector<std::string> run_node(const std::string& input) {
  test::ProcessOptions options;
  options.stdin_data = input;
  auto r = test::run_process({"node", "-e", kNodeDecoder}, options);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::vector<std::string> lines;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(GdtCharset, LabelTableAgreesWithNode) {
  std::string input;
  std::vector<std::string> labels;
  for (const WhatwgLabel& l : whatwg_encoding_labels()) {
    // Upper case and surrounding white space must not matter.
    std::string upper(l.label);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Each label is sent twice: as written, and upper-cased inside tab, space, CR, LF and form
    // feed. Both sides must strip and fold these.
    for (std::string variant : {std::string(l.label), " \t" + upper + "\r\n\f"}) {
      labels.push_back(variant);
      // Labels travel as hex so that white space and control characters survive the script's
      // space-split line format.
      input += "label " + hex(variant) + "\n";
    }
  }
  auto answers = run_node(input);
  ASSERT_EQ(answers.size(), labels.size());
  int compared = 0;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    auto ours = whatwg_encoding_for_label(labels[i]);
    // Every label in the table must resolve in our lookup, including those Node rejects.
    ASSERT_TRUE(ours.has_value()) << labels[i];
    // Node does not offer the replacement encoding, x-user-defined and a few single-byte ones.
    if (answers[i] == "-") continue;
    EXPECT_EQ(answers[i], whatwg_encoding_name(*ours)) << "label '" << labels[i] << "'";
    ++compared;
  }
  // Stops the test from passing with almost nothing compared, for example if Node rejected every
  // label.
  EXPECT_GT(compared, 400);
}

// Node's windows-1252 decoder maps 80-9F like ISO-8859-1 (a known Node fault), so Python's
// cp1252, completed by the five bytes that WHATWG maps to C1 controls, is the reference there.
const char* kPythonCp1252 = R"PY(
import codecs, sys
codecs.register_error('c1', lambda e: (chr(e.object[e.start]), e.start + 1))
for line in sys.stdin.read().split():
    print(bytes.fromhex(line).decode('cp1252', 'c1').encode('utf-8').hex())
)PY";

TEST(GdtCharset, DecodersAgreeWithNodeAndPythonOnRandomBytes) {
  // A fixed seed makes the 4000 samples identical on every run, so a failure reproduces.
  std::mt19937 random(20261216);
  const char* encodings[] = {"windows-1252", "iso-8859-15", "utf-8", "utf-16le", "utf-16be"};
  const std::string boms[] = {"", "", "", "\xEF\xBB\xBF", "\xFF\xFE", "\xFE\xFF"};
  // Fragments that make malformed and well-formed UTF-8 and UTF-16 likely.
  const std::string pieces[] = {"\xC3\xA4", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xED\xA0\x80", "\xE0\x80",
                                "\xF4\x90\x80\x80", "\xC0\xAF", "\x3D\xD8", "\x00\xDC"s, "\xD8\x3D", "\r\n", "a"};
  std::string node_input, python_input;
  std::vector<std::pair<std::string, std::string>> node_samples, python_samples;
  for (int i = 0; i < 4000; ++i) {
    std::string enc = encodings[i % 5];
    // windows-1252 samples get no mark because the Python reference decodes plain cp1252 without
    // sniffing. Half of the six choices for the others are empty, so about half start with a mark.
    std::string bytes = enc == "windows-1252" ? "" : boms[random() % 6];
    int n = static_cast<int>(random() % 40);
    for (int j = 0; j < n; ++j) {
      // About a third of the up to 39 pieces come from the fragment list; the rest are random
      // bytes.
      if (random() % 3 == 0) bytes += pieces[random() % std::size(pieces)];
      else bytes += static_cast<char>(random() % 256);
    }
    if (enc == "windows-1252") {
      python_samples.emplace_back(enc, bytes);
      python_input += (bytes.empty() ? "" : hex(bytes)) + "\n";
    } else {
      node_samples.emplace_back(enc, bytes);
      // An empty sample leaves the hex field empty, and the script reads that as no bytes. The
      // line itself is kept, so the answers stay aligned.
      node_input += "decode " + enc + " " + hex(bytes) + "\n";
    }
  }
  // Empty samples give no line to Python; keep them out of its list.
  std::erase_if(python_samples, [](const auto& s) { return s.second.empty(); });
  test::ProcessOptions options;
  options.stdin_data = python_input;
  auto python = test::run_process({"python3", "-c", kPythonCp1252}, options);
  ASSERT_EQ(python.exit_code, 0) << python.err;
  std::vector<std::string> python_answers;
  std::istringstream in(python.out);
  for (std::string line; std::getline(in, line);) python_answers.push_back(line);
  auto node_answers = run_node(node_input);
  // The counts must match before the index-by-index comparison, or answers would shift against
  // samples.
  ASSERT_EQ(node_answers.size(), node_samples.size());
  ASSERT_EQ(python_answers.size(), python_samples.size());

  int mismatches = 0;
  // Decodes through whatwg_decode directly, not through a GDT setting. Every mismatch is counted,
  // but only the first ten are printed.
  auto compare = [&](const auto& samples, const std::vector<std::string>& answers) {
    for (std::size_t i = 0; i < samples.size(); ++i) {
      const auto& [enc, bytes] = samples[i];
      std::string ours = whatwg_decode(*whatwg_encoding_for_label(enc), bytes);
      if (hex(ours) != answers[i] && ++mismatches <= 10)
        ADD_FAILURE() << enc << " " << hex(bytes) << "\n ours " << hex(ours) << "\n ref  " << answers[i];
    }
  };
  compare(node_samples, node_answers);
  compare(python_samples, python_answers);
  EXPECT_EQ(mismatches, 0);
}

// Every Unicode scalar value through the single-byte encoders, against Python's codecs with
// "&#N;" for what the code page lacks. WHATWG's windows-1252 also holds the five C1 controls
// U+0081, U+008D, U+008F, U+0090 and U+009D, which Python's cp1252 lacks.
TEST(GdtCharset, EncodersAgreeWithPythonOnEveryCodePoint) {
  test::TempDir dir;
  std::string text;
  // Builds every scalar value from U+0001 to U+10FFFF as UTF-8, skipping surrogates. For example,
  // U+20AC becomes E2 82 AC.
  for (char32_t cp = 1; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    char buf[4];
    // Length by range: below 0x80 one byte, below 0x800 two, below 0x10000 three, else four.
    int n = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
    if (n == 1) buf[0] = static_cast<char>(cp);
    if (n == 2) buf[0] = static_cast<char>(0xC0 | (cp >> 6));
    if (n == 3) buf[0] = static_cast<char>(0xE0 | (cp >> 12));
    if (n == 4) buf[0] = static_cast<char>(0xF0 | (cp >> 18));
    for (int i = 1; i < n; ++i) buf[i] = static_cast<char>(0x80 | ((cp >> (6 * (n - 1 - i))) & 0x3F));
    text.append(buf, static_cast<std::size_t>(n));
  }
  // The text is passed through a file, and Python opens it with newline='' so CR and LF reach the
  // encoders unchanged.
  test::write_file(dir / "text", text);
  const std::string script =
      "import sys\n"
      "t = open(sys.argv[1], encoding='utf-8', newline='').read()\n"
      "cp1252 = t.encode('cp1252', 'xmlcharrefreplace')\n"
      "for c in (0x81, 0x8D, 0x8F, 0x90, 0x9D):\n"
      "    cp1252 = cp1252.replace(b'&#%d;' % c, bytes([c]))\n"
      "open(sys.argv[2], 'wb').write(cp1252)\n"
      "open(sys.argv[3], 'wb').write(t.encode('iso8859_15', 'xmlcharrefreplace'))\n"
      "open(sys.argv[4], 'wb').write(t.encode('cp850', 'replace'))\n";
  auto r = test::run_process({"python3", "-c", script, (dir / "text").string(), (dir / "1252").string(),
                              (dir / "15").string(), (dir / "850").string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // EXPECT_TRUE on == keeps a failure from printing the full multi-megabyte texts.
  EXPECT_TRUE(encode_gdt_text("CP1252", text) == test::read_file(dir / "1252"));
  EXPECT_TRUE(encode_gdt_text("ISO-8859-15", text) == test::read_file(dir / "15"));
  EXPECT_TRUE(encode_gdt_text("IBM850", text) == test::read_file(dir / "850"));
}

}  // namespace
}  // namespace vx::host
