// Sealing and opening envelopes at 1 KB, 64 KB, 1 MB and 64 MB, next to OpenSSL's own AES-256-GCM
// figure for the same block size (`openssl speed -evp aes-256-gcm -bytes N`, run in this
// program's run so both see the same machine load). Both sides are divided by processor time,
// not wall-clock time, so time spent waiting for a core on this shared machine counts for
// neither: OpenSSL's by its user time (its loop makes no system calls), ours by the thread's
// user and system time (page faults of fresh buffers count against us).
//
//   crypto_bench [--seconds S] [--rounds R]
//
// Every figure is the best of R rounds (default 3), ours and OpenSSL's taken in turn, so a busy
// machine disturbs both sides alike. Both run on the same processor (this thread is pinned to
// the one it started on, `openssl speed` is started under `taskset` for it): on a shared virtual
// machine one core can run much slower than the other for minutes at a time, and a comparison
// across the two would measure that instead.
//
// File envelopes are the cipher; text envelopes add Base64 and the UTF-8 check of the opened
// text, which OpenSSL's figure does not contain.
//
// The first table writes into an output buffer the caller keeps (the overloads taking one), as
// `openssl speed` does with its own buffer; the second calls the functions that return a fresh
// buffer each time, whose first touch of new memory is then part of the figure.

#include <sched.h>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "core/crypto/pvs_envelope.h"

namespace {

// Processor time of this thread, in seconds.
double thread_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}
using namespace vx::core;

constexpr std::string_view kKey = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// Bytes per second of `op` on `bytes` bytes, run for at least `seconds`.
double throughput(std::size_t bytes, double seconds, const std::function<void()>& op) {
  op();  // warm-up
  std::size_t runs = 0;
  double start = thread_seconds(), elapsed = 0;
  do {
    op();
    ++runs;
    elapsed = thread_seconds() - start;
  } while (elapsed < seconds || runs < 3);
  return static_cast<double>(bytes) * static_cast<double>(runs) / elapsed;
}

// OpenSSL's bytes per second of user time for AES-256-GCM blocks of `bytes`; 0 when it cannot
// be run. `pin` prefixes the command (empty, or a `taskset` call).
double openssl_speed(std::size_t bytes, double seconds, const std::string& pin) {
  std::string command = pin + "openssl speed -mr -evp aes-256-gcm -seconds " +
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

  std::string pin;
  if (int cpu = sched_getcpu(); cpu >= 0) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    if (sched_setaffinity(0, sizeof set, &set) == 0) {
      pin = "taskset -c " + std::to_string(cpu) + " ";
      std::cerr << "both sides on processor " << cpu << "\n";
    }
  }
  if (pin.empty()) std::cerr << "not pinned to a processor\n";

  std::mt19937 rng(1);
  struct Row {
    std::string label;
    double openssl = 0, kept[4] = {0, 0, 0, 0}, fresh[4] = {0, 0, 0, 0};
  };
  std::vector<Row> rows;
  for (std::size_t size : {std::size_t{1} << 10, std::size_t{64} << 10, std::size_t{1} << 20, std::size_t{64} << 20}) {
    std::vector<std::uint8_t> file(size);
    for (auto& b : file) b = static_cast<std::uint8_t>(rng());
    std::string text(size, ' ');
    for (auto& c : text) c = static_cast<char>(' ' + rng() % 95);  // payloads are JSON text

    std::vector<std::uint8_t> file_envelope, file_opened;
    std::string text_envelope, text_opened;
    encryptPvsFile(file, kKey, file_envelope);
    encryptPvsData(text, kKey, text_envelope);
    if (!decryptPvsFile(file_envelope, kKey, file_opened) || file_opened != file ||
        decryptPvsData(text_envelope, kKey) != text) {
      std::cerr << "round trip failed at " << size << " bytes\n";
      return 1;
    }

    Row row;
    row.label = size >= (1 << 20) ? std::to_string(size >> 20) + " MB" : std::to_string(size >> 10) + " KB";
    const std::function<void()> kept[4] = {
        [&] { encryptPvsFile(file, kKey, file_envelope); },
        [&] {
          if (!decryptPvsFile(file_envelope, kKey, file_opened)) std::abort();
        },
        [&] { encryptPvsData(text, kKey, text_envelope); },
        [&] {
          decryptPvsData(text_envelope, kKey, text_opened);
          if (text_opened.size() != size) std::abort();
        },
    };
    const std::function<void()> fresh[4] = {
        [&] {
          if (encryptPvsFile(file, kKey).size() != file_envelope.size()) std::abort();
        },
        [&] {
          if (!decryptPvsFile(file_envelope, kKey)) std::abort();
        },
        [&] {
          if (encryptPvsData(text, kKey).size() != text_envelope.size()) std::abort();
        },
        [&] {
          if (decryptPvsData(text_envelope, kKey).size() != size) std::abort();
        },
    };
    for (int round = 0; round < rounds; ++round) {
      for (int k = 0; k < 4; ++k) row.kept[k] = std::max(row.kept[k], throughput(size, seconds, kept[k]));
      for (int k = 0; k < 4; ++k) row.fresh[k] = std::max(row.fresh[k], throughput(size, seconds, fresh[k]));
      row.openssl = std::max(row.openssl, openssl_speed(size, seconds, pin));
    }
    rows.push_back(row);
    std::cerr << "." << std::flush;
  }
  std::cerr << "\n";

  std::cout << "MB/s (10^6 bytes per second); % = share of OpenSSL's AES-256-GCM at the same block size\n";
  for (bool keep : {true, false}) {
    std::cout << (keep ? "\nOutput into a buffer the caller keeps (as openssl speed does)\n"
                       : "\nA fresh output buffer per call\n")
              << "size      openssl | file seal      %  file open      % | text seal      %  text open      %\n";
    for (const Row& row : rows) {
      const double* v = keep ? row.kept : row.fresh;
      std::string label = row.label;
      label.resize(6, ' ');
      std::cout << label << mb_s(row.openssl) << "  |" << mb_s(v[0]) << percent(v[0], row.openssl) << mb_s(v[1])
                << percent(v[1], row.openssl) << "  |" << mb_s(v[2]) << percent(v[2], row.openssl) << mb_s(v[3])
                << percent(v[3], row.openssl) << "\n";
    }
  }
  return 0;
}
