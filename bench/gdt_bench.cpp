// Parsing 100,000 patient-data records (6301) and writing 100,000 result records (6310),
// each against a plain memchr split of the same bytes into lines, in the same run.
// Target: each at most 3x the split.
#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/gdt/gdt_line.h"
#include "core/gdt/patient_record.h"
#include "core/gdt/result_record.h"
#include "core/runtime/clock.h"

namespace {

using namespace vx::core::gdt;
constexpr int kRecords = 100'000;
constexpr int kRuns = 7;

const char* const kLastNames[] = {"Müller", "Schmidt", "O'Neil", "«Weiß»", "Çelik", "Lefèvre", "Nguyễn", "Zimmermann"};
const char* const kFirstNames[] = {"Erika", "RenÚ", "Jürgen", "Anna-Lena", "Zoë", "Max"};
const char* const kDates[] = {"19470529", "29051947", "1.2.1980", "12.03.1965", "1980-02-01", "1051980"};

std::string line(const char* key, const std::string& value) { return serializeGdtLine(key, value); }

std::string patientRecord(int i) {
  std::string r;
  r += line("8000", "6301");
  r += line("8100", "00300");
  r += line("8315", "VELANT");
  r += line("8316", "TOMEDO");
  r += line("9218", "02.10");
  r += line("9206", "2");
  r += line("3000", std::to_string(100000 + i));
  r += line("3101", kLastNames[i % 8]);
  r += line("3102", kFirstNames[i % 6]);
  r += line("3103", kDates[i % 6]);
  r += line("3110", i % 2 ? "2" : "1");
  r += line("8402", "SONO");
  if (i % 3 == 0) r += line("6305", "/daten/befunde/" + std::to_string(i) + ".pdf");
  return r;
}

// CPU time of this thread: the machine is shared, and time spent waiting for a core would
// count against whichever side happened to be preempted.
double cpuMillis() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

template <typename F>
double millis(F&& f) {
  double start = cpuMillis();
  f();
  return cpuMillis() - start;
}

// Best of kRuns for both sides, their rounds taken in turn, so a change of load on the machine
// hits the measured code and its baseline alike.
struct Best {
  double measured = 1e300;
  double baseline = 1e300;
};

template <typename F, typename G>
Best bestOfBoth(F&& measured, G&& baseline) {
  Best best;
  for (int run = 0; run < kRuns; ++run) {
    best.measured = std::min(best.measured, millis(measured));
    best.baseline = std::min(best.baseline, millis(baseline));
  }
  return best;
}

// The baseline: find every LF with memchr and keep each line as a view.
std::size_t splitLines(std::string_view text, std::vector<std::string_view>& lines) {
  lines.clear();
  std::size_t pos = 0;
  while (pos < text.size()) {
    const void* lf = std::memchr(text.data() + pos, '\n', text.size() - pos);
    std::size_t end = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - text.data()) : text.size();
    lines.emplace_back(text.data() + pos, end - pos);
    pos = end + 1;
  }
  return lines.size();
}

volatile std::size_t gSink = 0;

void report(const char* what, double ms, double baseline, std::size_t bytes) {
  std::printf("%-34s %9.2f ms  %7.1f MB/s\n", what, ms, bytes / ms / 1000.0);
  std::printf("%-34s %9.2f ms  %7.1f MB/s\n", "  memchr split of the same bytes", baseline, bytes / baseline / 1000.0);
  std::printf("%-34s %9.2fx (target <= 3x)\n", "  ratio", ms / baseline);
}

}  // namespace

int main(int argc, char** argv) {
  // "parse" or "serialize" runs one half only (for profiling).
  const std::string only = argc > 1 ? argv[1] : "";
  const vx::core::Clock& clock = vx::core::system_clock();

  // --- 6301 ---
  std::vector<std::string> inbound;
  inbound.reserve(kRecords);
  std::size_t inboundBytes = 0;
  for (int i = 0; i < kRecords; ++i) {
    inbound.push_back(patientRecord(i));
    inboundBytes += inbound.back().size();
  }
  std::vector<std::string_view> lines;
  lines.reserve(64);
  if (only != "serialize") {
  Best parse = bestOfBoth(
      [&] {
        std::size_t n = 0;
        for (const std::string& r : inbound) {
          GdtPatientRecord record = parseGdt6301(r, clock);
          n += record.patient.id.size() + record.patient.lastName.size() + record.filePaths.size();
        }
        gSink = gSink + n;
      },
      [&] {
        std::size_t n = 0;
        for (const std::string& r : inbound) n += splitLines(r, lines) + lines.back().size();
        gSink = gSink + n;
      });
  std::printf("%d records 6301, %zu bytes\n", kRecords, inboundBytes);
  report("parseGdt6301", parse.measured, parse.baseline, inboundBytes);
  }
  if (only == "parse") return 0;

  // --- 6310 ---
  std::vector<PvsPatientContext> patients;
  std::vector<GdtTreatmentPayload> treatments;
  patients.reserve(kRecords);
  treatments.reserve(kRecords);
  for (int i = 0; i < kRecords; ++i) {
    PvsPatientContext p = parseGdt6301(inbound[i], clock).patient;
    p.senderId.reset();
    patients.push_back(p);
    GdtTreatmentPayload t;
    t.date = "05.03.2024";
    t.includeDate = true;
    t.findings = std::vector<std::string>{"Abdomen sonographisch unauffällig.",
                                          "Leber normal groß, homogen; Gallenblase ohne Konkremente, Nieren "
                                          "beidseits regelrecht, kein Aufstau, keine freie Flüssigkeit. Milz "
                                          "normal groß. Pankreas soweit einsehbar unauffällig. Aorta nicht erweitert."};
    t.billingCodes = std::vector<std::string>{"33042", "03230"};
    t.diagnoses = std::vector<std::string>{"R10.4"};
    treatments.push_back(std::move(t));
  }
  // The split needs the written records before its first round.
  std::vector<std::string> outbound(kRecords);
  std::size_t outboundBytes = 0;
  for (int i = 0; i < kRecords; ++i) {
    outbound[i] = serializeGdt6310(patients[i], "VELANT", "TOMEDO", treatments[i], "SONO", "IBM850", "02.10", clock);
    outboundBytes += outbound[i].size();
  }
  Best serialize = bestOfBoth(
      [&] {
        // Into the caller's strings, as an export that writes many records does.
        for (int i = 0; i < kRecords; ++i) {
          serializeGdt6310(outbound[i], patients[i], "VELANT", "TOMEDO", treatments[i], "SONO", "IBM850", "02.10",
                           clock);
        }
      },
      [&] {
        std::size_t n = 0;
        for (const std::string& r : outbound) n += splitLines(r, lines) + lines.back().size();
        gSink = gSink + n;
      });
  std::printf("%d records 6310, %zu bytes\n", kRecords, outboundBytes);
  report("serializeGdt6310", serialize.measured, serialize.baseline, outboundBytes);
  return 0;
}
