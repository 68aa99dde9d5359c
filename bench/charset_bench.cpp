// Throughput of the GDT character sets against glibc iconv (and Python's cp850 codec for code
// page 850), on a 16 MB German text with umlauts, ß and CR LF line ends.
//
//   charset_bench [MEGABYTES]
//
// Each figure is the best of several runs, in MB/s of input (1 MB = 10^6 bytes).

#include <iconv.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "host/charset/gdt_charset.h"

namespace {

using Clock = std::chrono::steady_clock;
// Each timing is repeated this many times and the fastest kept; the Python script below receives
// the same count, so both sides take the best of equally many runs.
constexpr int kRuns = 7;

// Builds CR LF lines until the text holds at least `target_bytes`, so it can overshoot by up to
// one line. The fixed seed gives the same text for the same size on every run.
std::string german_text(std::size_t target_bytes) {
  const char* words[] = {"Müller", "Größe", "Straße", "Überweisung", "Ärztin", "Öffnung", "grün", "süß",
                         "Befund", "Patient", "Untersuchung", "Blutdruck", "mäßig", "Rückenschmerzen",
                         "und", "der", "die", "das", "mit", "ohne", "Schädel", "Fußgelenk", "Lösung",
                         "Kontrolle", "in", "Wochen", "Dr.", "Weiß", "Köln", "Düsseldorf", "8000", "6310"};
  std::mt19937 random(850);
  std::string text;
  text.reserve(target_bytes + 128);
  while (text.size() < target_bytes) {
    // Between 4 and 13 words per line.
    int n = 4 + static_cast<int>(random() % 10);
    std::string line = "0143101";
    for (int i = 0; i < n; ++i) {
      if (i) line += ' ';
      line += words[random() % std::size(words)];
    }
    text += line + "\r\n";
  }
  return text;
}

// Takes the minimum wall-clock time of kRuns calls. The returned sizes are summed and compared
// below so the calls' results are used.
double best_seconds(const std::function<std::size_t()>& run) {
  double best = 1e9;
  std::size_t sink = 0;
  for (int i = 0; i < kRuns; ++i) {
    auto start = Clock::now();
    sink += run();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  if (sink == 42) std::puts("");  // keeps the work observable
  return best;
}

// One iconv conversion of the whole input into an output buffer of worst-case size (allocated
// but not touched in advance, which favours iconv).
std::string iconv_convert(iconv_t cd, const std::string& input, bool keep) {
  std::size_t capacity = input.size() * 4 + 16;
  std::unique_ptr<char[]> out(new char[capacity]);
  char* in = const_cast<char*>(input.data());
  std::size_t in_left = input.size();
  char* o = out.get();
  std::size_t out_left = capacity;
  // Resets `cd`'s shift state, because one descriptor is reused across the check and every timed
  // run.
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  // Any failure ends the program: invalid or incomplete input, or a full output buffer. A partial
  // conversion would make neither the check nor the timing comparable.
  if (iconv(cd, &in, &in_left, &o, &out_left) == static_cast<std::size_t>(-1)) {
    std::perror("iconv");
    std::exit(1);
  }
  std::size_t produced = capacity - out_left;
  // When not kept, only one byte derived from the produced count is returned. Copying the whole
  // output into a string would add a cost that is not iconv's.
  return keep ? std::string(out.get(), produced) : std::string(1, static_cast<char>(produced & 0x7F));
}

struct PythonFigures {
  double decode_seconds = 0;
  double encode_seconds = 0;
  bool ok = false;
};

// Writes the bytes to a temporary file and times Python's cp850 decode of it, and the encode of
// the text decoded once beforehand. Each is the best of kRuns. `ok` is false when the file cannot
// be made, python3 fails, or the two figures cannot be read.
PythonFigures python_cp850(const std::string& bytes) {
  char path[] = "/tmp/charset-bench-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return {};
  close(fd);
  std::ofstream(path, std::ios::binary) << bytes;
  std::string command = std::string("python3 -c '") +
                        "import sys, time\n"
                        "b = open(sys.argv[1], \"rb\").read()\n"
                        "def best(f):\n"
                        "    r = 1e9\n"
                        "    for _ in range(" + std::to_string(kRuns) + "):\n"
                        "        s = time.perf_counter(); f(); r = min(r, time.perf_counter() - s)\n"
                        "    return r\n"
                        "t = b.decode(\"cp850\")\n"
                        "print(best(lambda: b.decode(\"cp850\")), best(lambda: t.encode(\"cp850\")))\n"
                        "' " + path;
  PythonFigures figures;
  if (FILE* p = popen(command.c_str(), "r")) {
    figures.ok = std::fscanf(p, "%lf %lf", &figures.decode_seconds, &figures.encode_seconds) == 2;
    // pclose runs even when parsing failed, and a non-zero exit clears `ok`.
    figures.ok = pclose(p) == 0 && figures.ok;
  }
  unlink(path);
  return figures;
}

// MB here is 10^6 bytes, e.g. 16,000,000 bytes in 0.02 s gives 800 MB/s.
double mb_per_s(std::size_t bytes, double seconds) { return static_cast<double>(bytes) / 1e6 / seconds; }

}  // namespace

int main(int argc, char** argv) {
  // The default of 16 asks for at least 16,000,000 bytes of text.
  std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 16;
  const std::string text = german_text(megabytes * 1000 * 1000);
  std::printf("German text: %.1f MB of UTF-8, %zu lines, best of %d runs, MB/s of input\n\n",
              static_cast<double>(text.size()) / 1e6, static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')), kRuns);
  std::printf("%-12s %-7s %10s %10s %8s %10s %8s\n", "charset", "op", "ours", "iconv", "ratio", "python", "ratio");

  struct Set {
    const char* label;
    const char* iconv_name;
  };
  const Set sets[] = {{"IBM850", "IBM850"}, {"ISO-8859-15", "ISO-8859-15"}, {"CP1252", "CP1252"}, {"UTF-8", "UTF-8"}};
  bool all_agree = true;
  double worst_ratio = 1e9;
  for (const Set& set : sets) {
    const vx::host::GdtCharset charset = vx::host::select_gdt_charset(set.label);
    // This encoding of the text is the decode input for ours, iconv and Python alike.
    const std::string bytes = vx::host::encode_gdt_text(charset, text);
    iconv_t to_utf8 = iconv_open("UTF-8", set.iconv_name);
    iconv_t from_utf8 = iconv_open(set.iconv_name, "UTF-8");
    if (to_utf8 == reinterpret_cast<iconv_t>(-1) || from_utf8 == reinterpret_cast<iconv_t>(-1)) {
      std::perror("iconv_open");
      return 1;
    }
    // The peers must produce the same output, or the comparison means nothing.
    all_agree = all_agree && vx::host::decode_gdt_text(charset, bytes) == text && iconv_convert(to_utf8, bytes, true) == text &&
                iconv_convert(from_utf8, text, true) == bytes;

    // Each lambda returns the output size so the work feeds best_seconds' sum.
    double our_decode = best_seconds([&] { return vx::host::decode_gdt_text(charset, bytes).size(); });
    double iconv_decode = best_seconds([&] { return iconv_convert(to_utf8, bytes, false).size(); });
    double our_encode = best_seconds([&] { return vx::host::encode_gdt_text(charset, text).size(); });
    double iconv_encode = best_seconds([&] { return iconv_convert(from_utf8, text, false).size(); });
    iconv_close(to_utf8);
    iconv_close(from_utf8);

    PythonFigures python;
    // Python's codec is compared only for code page 850; for other sets `ok` stays false and the
    // Python column is left empty.
    if (std::string(set.label) == "IBM850") python = python_cp850(bytes);

    auto row = [&](const char* op, std::size_t in_bytes, double ours, double peer, double py) {
      // The ratio is the peer's seconds over ours, so above 1 means ours is faster. For example,
      // iconv at 0.04 s against ours at 0.02 s gives 2.00x. worst_ratio keeps the lowest iconv
      // ratio over every charset and both directions; Python ratios are not counted.
      double ratio = peer / ours;
      worst_ratio = std::min(worst_ratio, ratio);
      std::printf("%-12s %-7s %10.0f %10.0f %7.2fx", set.label, op, mb_per_s(in_bytes, ours), mb_per_s(in_bytes, peer), ratio);
      if (py > 0) std::printf(" %10.0f %7.2fx", mb_per_s(in_bytes, py), py / ours);
      std::printf("\n");
    };
    row("decode", bytes.size(), our_decode, iconv_decode, python.ok ? python.decode_seconds : 0);
    row("encode", text.size(), our_encode, iconv_encode, python.ok ? python.encode_seconds : 0);
  }
  std::printf("\noutputs identical to iconv: %s; slowest ratio to iconv: %.2fx (target 2x)\n", all_agree ? "yes" : "NO",
              worst_ratio);
  // A mismatch with the text or with iconv in any charset gives exit code 1, whatever the speeds.
  return all_agree ? 0 : 1;
}
