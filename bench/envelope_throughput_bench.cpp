// Envelope throughput with nothing but the core: sealing and opening file and text envelopes of
// 1 MB and 64 MB, MB/s of clear text, best of several rounds. The same source builds for Linux
// (OpenSSL) and for Windows (BCrypt, target windows_envelope_bench), so the two systems'
// cryptography can be set side by side.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/crypto/pvs_envelope.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kKey = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

template <class Step>
double best_mb_per_s(std::size_t bytes, int rounds, Step step) {
  double best = 0;
  for (int r = 0; r < rounds; ++r) {
    const auto start = Clock::now();
    step();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    best = std::max(best, static_cast<double>(bytes) / (1 << 20) / seconds);
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vx::core;
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  std::printf("%-6s %-6s %12s %12s   (best of %d rounds, buffers kept by the caller)\n", "kind", "size", "seal MB/s",
              "open MB/s", rounds);
  for (std::size_t mb : {1, 64}) {
    const std::size_t n = mb << 20;
    std::vector<std::uint8_t> file(n);
    for (std::size_t i = 0; i < n; ++i) file[i] = static_cast<std::uint8_t>(i * 31 + 7);
    std::vector<std::uint8_t> envelope, opened;
    const double seal = best_mb_per_s(n, rounds, [&] { encryptPvsFile(file, kKey, envelope); });
    bool ok = true;
    const double open = best_mb_per_s(n, rounds, [&] { ok = ok && decryptPvsFile(envelope, kKey, opened); });
    if (!ok || opened != file) {
      std::fprintf(stderr, "file envelope of %zu MB did not open to its file\n", mb);
      return 1;
    }
    std::printf("%-6s %4zu MB %12.0f %12.0f\n", "file", mb, seal, open);

    std::string clear(n, 'a'), sealed, back;
    for (std::size_t i = 0; i < n; ++i) clear[i] = static_cast<char>('!' + i * 7 % 90);
    const double sealText = best_mb_per_s(n, rounds, [&] { encryptPvsData(clear, kKey, sealed); });
    const double openText = best_mb_per_s(n, rounds, [&] { decryptPvsData(sealed, kKey, back); });
    if (back != clear) {
      std::fprintf(stderr, "text envelope of %zu MB did not open to its text\n", mb);
      return 1;
    }
    std::printf("%-6s %4zu MB %12.0f %12.0f\n", "text", mb, sealText, openText);
  }
  return 0;
}
