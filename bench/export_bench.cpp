// The outbound road, measured with the real host commands writing real files:
//  1. the cost of one export of a 10-section payload (decrypt, build ten 6310 records, write ten
//     files atomically, replay store, commit), without the mandated 150 ms pauses: the pipeline
//     alone (files discarded), then with the files written and the replay store in memory, then
//     with the replay store in the settings file (its add is an atomic, synced write);
//  2. the poller path: from a session completed at the reference backend (at a random moment)
//     to its file in the export directory, with the feed polling every 3500 ms. The figure that
//     counts is the time beyond the poll that picks the session up (target <= 20 ms).
// Plain main printing figures.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/practice_backend_process.h"
#include "core/app/memory_storage.h"
#include "core/cloud/pvs_api.h"
#include "core/crypto/pvs_envelope.h"
#include "core/runtime/core_runtime.h"
#include "core/runtime/result.h"
#include "core/sync/export_session.h"
#include "core/sync/session_feed.h"
#include "host/app/host_ports.h"
#include "host/stores/settings_store.h"

namespace {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;
using Json = nlohmann::json;
using Host = vx::host::HostPorts;
using namespace vx::core;

// Converts a steady-clock duration to fractional milliseconds for the printed figures.
double ms(SteadyClock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Takes the samples by value, so sorting leaves the caller's vector alone; a quantile is the
// element at floor(q * n), clamped to the last index: with 60 samples p50 is index 30 and p90 is
// index 54.
void report(const char* what, std::vector<SteadyClock::duration> samples) {
  std::sort(samples.begin(), samples.end());
  auto at = [&](double q) {
    return ms(samples[std::min(samples.size() - 1, static_cast<std::size_t>(q * samples.size()))]);
  };
  std::printf("%-52s n=%zu p50=%.2f ms p90=%.2f ms max=%.2f ms\n", what, samples.size(), at(0.5), at(0.9),
              ms(samples.back()));
}

// Ten sections, each with the same three findings, two billing codes and two diagnoses, under one
// patient block; the payload is sealed once and reused for every round.
Json tenSections() {
  Json sections = Json::array();
  const char* codes[] = {"EKG", "LUFU", "SONO", "ROE", "BEF", "ANA", "DIAG", "THER", "LZ-RR", "ERGO"};
  for (const char* code : codes) {
    sections.push_back(
        {{"code", code},
         {"title", std::string("Abschnitt ") + code},
         {"findings",
          {"Im Vergleich zur Voruntersuchung unveränderter Befund ohne Hinweis auf eine akute Erkrankung, "
           "die Beschwerden des Patienten sind unter der bestehenden Therapie rückläufig.",
           "Kontrolle in drei Monaten empfohlen.", "Patient über Befund aufgeklärt."}},
         {"billingCodes", {"03230", "33042"}},
         {"diagnoses", {"I10.90", "R10.4"}},
         {"date", "2024-05-02"}});
  }
  return {
      {"patient", {{"id", "URO-1234"}, {"lastName", "Müller"}, {"firstName", "Jürgen"}, {"dateOfBirth", "12.03.1965"}}},
      {"treatment", {{"includeDate", true}, {"sections", sections}}}};
}

// Times processExportSession end to end over kRounds exports; storage receives the replay state,
// and toDisk chooses whether the host's GDT writer runs at all.
void measureExportCost(CoreRuntime& runtime, Host& host, const fs::path& dir, StorageLike& storage, bool toDisk,
                       const char* what) {
  const std::string key = "bench-practice-key";
  const std::string sealed = encryptPvsData(tenSections().dump(), key);
  const std::string outDir = (dir / "out").string();
  fs::create_directories(outDir);
  // One state over `storage` lasts for all rounds of this call.
  SessionExportState state(&storage, system_clock());
  // Builds a fresh dependency set per call; its lambdas capture toDisk, host and state by
  // reference, so those must outlive the loop.
  auto deps = [&] {
    return SessionExportDependencies{
        .practiceKey = key,
        .senderId = std::nullopt,
        .receiverId = std::nullopt,
        .gdtOutDir = outDir,
        .gdtEncoding = "IBM850",
        .state = state,
        .clock = system_clock(),
        .writeGdtFile = [&](std::string path, std::string content,
                            std::string encoding) -> asio::awaitable<Result<void>> {
          // Pipeline-only mode: reports success without touching the disk.
          if (!toDisk) co_return Result<void>::success();
          co_return co_await host.ports().files.write_gdt_file(std::move(path), std::move(content),
                                                               std::move(encoding));
        },
        .addLog = [](std::string, LogLevel) {},
        .markSessionSynced = [](std::string, std::vector<std::string>) -> asio::awaitable<bool> { co_return true; },
        .markSessionFailed = [](std::string, std::string) -> asio::awaitable<bool> { co_return true; },
        .onStaleSessionDetected = nullptr,
        .onUpdateLatestTreatmentText = nullptr,
        .onExportedCodes = nullptr,
        .sleep = [](std::chrono::milliseconds) -> asio::awaitable<void> { co_return; },
    };
  };
  constexpr int kRounds = 60;
  std::vector<SteadyClock::duration> samples;
  auto loop = [&]() -> asio::awaitable<void> {
    // 63 exports; the first 3 are dropped, leaving 60 samples. The session id joins the label and
    // the round, so no two exports share one, even across the two calls that share `memory`.
    for (int i = 0; i < kRounds + 3; ++i) {
      Json record = {{"sessionId", std::string(what) + " " + std::to_string(i)},
                     {"status", "completed"},
                     {"updatedAt", format_iso_utc(system_clock().now())},
                     {"encryptedSessionData", sealed}};
      auto start = SteadyClock::now();
      auto result = co_await processExportSession(std::move(record), deps());
      auto took = SteadyClock::now() - start;
      // Any status other than exported ends the whole benchmark with exit code 1, since a failed
      // export would give a meaningless time.
      if (result.status != ExportStatus::exported) {
        std::fprintf(stderr, "export failed: %s %s\n", std::string(exportStatusName(result.status)).c_str(),
                     result.error.c_str());
        std::exit(1);
      }
      if (i >= 3) samples.push_back(took);  // the first rounds warm caches and the disk
    }
  };
  // Drives the coroutine on the runtime until every round is done.
  runtime.run_blocking(loop());
  report(what, samples);
  // Clears the written files so the next measurement starts with an empty directory.
  fs::remove_all(outDir);
}

// Starts a reference backend over a SQLite file in `dir`, pairs a device through its admin routes,
// runs a real SessionFeed and times each completed session until its .gdt file appears.
void measurePollerPath(CoreRuntime& runtime, Host& host, const fs::path& dir) {
  vx::bench::PracticeBackendProcess backend((dir / "backend.sqlite").string());
  HttpClient http;
  auto admin = [&](const std::string& method, const std::string& path, Json body) {
    return normalizePvsResult(http.perform(buildPvsRequest(backend.base, path, {method, std::move(body), {}})));
  };
  auto practice = admin("POST", "/admin/practices", Json::object());
  auto pin = admin("POST", "/admin/pins", {{"practiceId", practice.data["practiceId"]}});
  // Pairing with the fresh PIN yields the practice id, user id and practice key the feed needs.
  auto paired = admin("POST", "/api/pvs/pair", {{"pin", pin.data["pin"]}, {"deviceId", "desktop-bridge-app"}});
  const std::string practiceId = paired.data["practiceId"], userId = paired.data["userId"],
                    practiceKey = paired.data["practiceKey"];

  const fs::path outDir = dir / "poll-out";
  fs::create_directories(outDir);
  MemoryStorage storage;
  SessionExportState state(&storage, system_clock());
  PvsApiClient api(http, backend.base);
  SessionFeedServices services{
      .host = host.ports(),
      .api = api,
      .documents = nullptr,
      .practiceKey = [practiceKey](std::string) -> asio::awaitable<std::string> { co_return practiceKey; },
      .state = state,
      .clock = system_clock(),
  };
  std::unique_ptr<SessionFeed> feed;
  SessionFeedOptions options;
  options.isPaired = true;
  options.practiceId = practiceId;
  options.userId = userId;
  options.gdtOutDir = outDir.string();
  options.gdtEncoding = "IBM850";

  // Taken just before the feed starts; every poll moment below is reckoned from it in whole
  // intervals.
  const auto t0 = SteadyClock::now();
  runtime.run_blocking([&]() -> asio::awaitable<void> {
    // Created and started inside a coroutine on the runtime, so the feed lives on the runtime's
    // executor.
    feed = std::make_unique<SessionFeed>(runtime.executor(), services);
    feed->start(options);
    co_return;
  }());
  const auto interval = kSessionPollInterval;
  // Finished files only: a file is written under a temporary name first.
  auto files = [&] {
    // Counts only entries ending in .gdt, so a file still under its temporary name is not seen.
    return static_cast<std::size_t>(
        std::count_if(fs::directory_iterator(outDir), fs::directory_iterator(),
                      [](const fs::directory_entry& e) { return e.path().extension() == ".gdt"; }));
  };

  constexpr int kSamples = 12;
  std::mt19937 random(20240502);
  std::vector<SteadyClock::duration> total, beyond;
  Json payload = {{"patient", {{"id", "1"}, {"lastName", "Muster"}}}, {"treatment", {{"findings", {"o.B."}}}}};
  for (int i = 0; i < kSamples; ++i) {
    // A random wait of 0 to 3499 ms spreads completions over the whole polling interval.
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 3499)(random)));
    const std::size_t before = files();
    const auto completedAt = SteadyClock::now();
    admin("POST", "/admin/sessions/poll-" + std::to_string(i) + "/complete",
          {{"practiceId", practiceId}, {"payload", payload}});
    while (files() == before) std::this_thread::sleep_for(std::chrono::microseconds(200));
    const auto fileAt = SteadyClock::now();
    // The poll that picked it up: the first tick of the feed's schedule after the completion.
    auto ticks = (completedAt - t0) / interval + 1;
    auto tick = t0 + ticks * interval;
    total.push_back(fileAt - completedAt);
    // A file seen before the estimated tick adds no sample, so `beyond` can hold fewer than
    // kSamples figures.
    if (fileAt >= tick) beyond.push_back(fileAt - tick);
  }
  runtime.run_blocking([&]() -> asio::awaitable<void> {
    // Destroyed on the runtime, the same way it was created.
    feed.reset();
    co_return;
  }());
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  report("poller: completed at backend -> file on disk", total);
  report("poller: file on disk after the poll that found it", beyond);
}

}  // namespace

int main() {
  // The process id keeps concurrent runs from sharing a directory.
  const fs::path dir = fs::temp_directory_path() / ("export_bench_" + std::to_string(getpid()));
  fs::create_directories(dir);
  {
    CoreRuntime runtime;
    runtime.start();
    vx::host::HostPorts host(runtime.executor());
    MemoryStorage memory;
    // Both in-memory measurements share one MemoryStorage.
    measureExportCost(runtime, host, dir, memory, false, "10-section export, files not written (pipeline only)");
    measureExportCost(runtime, host, dir, memory, true, "10-section export, replay store in memory");
    // The replay store is now backed by settings.json inside the temporary directory.
    vx::host::SettingsStore settings(dir / "settings.json");
    measureExportCost(runtime, host, dir, settings, true, "10-section export, replay store in settings file");
    measurePollerPath(runtime, host, dir);
  }
  fs::remove_all(dir);
  return 0;
}
