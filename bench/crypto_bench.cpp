// Sealing and opening envelopes at 1 KB, 64 KB, 1 MB and 64 MB, next to OpenSSL's own AES-256-GCM
// figure for the same block size (`openssl speed -elapsed -evp aes-256-gcm -bytes N`, run in
// this program's run so both see the same machine load). Both sides are wall-clock figures.
//
//   crypto_bench [--seconds S] [--rounds R]
//
// Every figure is the best of R rounds (default 3), ours and OpenSSL's taken in turn, so a busy
// machine disturbs both sides alike.
//
// File envelopes are the cipher plus a copy; text envelopes add Base64 and the UTF-8 reading of
// the opened text, which OpenSSL's figure does not contain.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "core/crypto/pvs_envelope.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace vx::core;

constexpr std::string_view kKey = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// Bytes per second of `op` on `bytes` bytes, run for at least `seconds`.
double throughput(std::size_t bytes, double seconds, const std::function<void()>& op) {
  op();  // warm-up
  std::size_t runs = 0;
  auto start = Clock::now();
  double elapsed = 0;
  do {
    op();
    ++runs;
    elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  } while (elapsed < seconds || runs < 3);
  return static_cast<double>(bytes) * static_cast<double>(runs) / elapsed;
}

// OpenSSL's bytes per second for AES-256-GCM blocks of `bytes`; 0 when it cannot be run.
// `-elapsed`: by default `openssl speed` divides by CPU user time, which on a shared machine
// reads higher than the wall-clock figures measured here.
double openssl_speed(std::size_t bytes, double seconds) {
  std::string command = "openssl speed -elapsed -mr -evp aes-256-gcm -seconds " +
                        std::to_string(std::max(1, static_cast<int>(seconds + 0.5))) + " -bytes " +
                        std::to_string(bytes) + " 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return 0;
  double result = 0;
  char line[512];
  while (std::fgets(line, sizeof line, pipe)) {
    // "+F:<n>:AES-256-GCM:<bytes per second>"
    if (std::strncmp(line, "+F:", 3) != 0) continue;
    if (const char* last = std::strrchr(line, ':')) result = std::strtod(last + 1, nullptr);
  }
  pclose(pipe);
  return result;
}

std::string mb_s(double bytes_per_second) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%9.1f", bytes_per_second / 1e6);
  return buf;
}

std::string percent(double part, double whole) {
  if (whole <= 0) return "      -";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%6.0f%%", 100.0 * part / whole);
  return buf;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 1.0;
  int rounds = 3;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--seconds") seconds = std::stod(argv[i + 1]);
    if (std::string(argv[i]) == "--rounds") rounds = std::max(1, std::stoi(argv[i + 1]));
  }

  std::mt19937 rng(1);
  std::cout << "MB/s (10^6 bytes per second); % = share of OpenSSL's AES-256-GCM at the same block size\n\n"
            << "size      openssl | file seal      %  file open      % | text seal      %  text open      %\n";
  for (std::size_t size : {std::size_t{1} << 10, std::size_t{64} << 10, std::size_t{1} << 20, std::size_t{64} << 20}) {
    std::vector<std::uint8_t> file(size);
    for (auto& b : file) b = static_cast<std::uint8_t>(rng());
    std::string text(size, ' ');
    for (auto& c : text) c = static_cast<char>(' ' + rng() % 95);  // payloads are JSON text

    auto file_envelope = encryptPvsFile(file, kKey);
    auto text_envelope = encryptPvsData(text, kKey);
    if (decryptPvsFile(file_envelope, kKey) != file || decryptPvsData(text_envelope, kKey) != text) {
      std::cerr << "round trip failed at " << size << " bytes\n";
      return 1;
    }

    double file_seal = 0, file_open = 0, text_seal = 0, text_open = 0, openssl = 0;
    for (int round = 0; round < rounds; ++round) {
      file_seal = std::max(file_seal, throughput(size, seconds, [&] { file_envelope = encryptPvsFile(file, kKey); }));
      file_open = std::max(file_open, throughput(size, seconds, [&] {
                             auto plain = decryptPvsFile(file_envelope, kKey);
                             if (!plain) std::abort();
                           }));
      text_seal = std::max(text_seal, throughput(size, seconds, [&] { text_envelope = encryptPvsData(text, kKey); }));
      text_open = std::max(text_open, throughput(size, seconds, [&] {
                             auto plain = decryptPvsData(text_envelope, kKey);
                             if (plain.size() != size) std::abort();
                           }));
      openssl = std::max(openssl, openssl_speed(size, seconds));
    }

    std::string label = size >= (1 << 20) ? std::to_string(size >> 20) + " MB" : std::to_string(size >> 10) + " KB";
    label.resize(6, ' ');
    std::cout << label << mb_s(openssl) << "  |" << mb_s(file_seal) << percent(file_seal, openssl) << mb_s(file_open)
              << percent(file_open, openssl) << "  |" << mb_s(text_seal) << percent(text_seal, openssl)
              << mb_s(text_open) << percent(text_open, openssl) << "\n"
              << std::flush;
  }
  return 0;
}
