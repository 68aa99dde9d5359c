// Thirty minutes of steady work (long form only): a record in every 3 s and a completed session
// of two sections every 5 s, while a PVS takes the exported files away. After a warm-up of five
// minutes the bridge's resident memory may grow by 1 MB at most and it may not hold more file
// descriptors at the end than after the warm-up. The bridge runs with the sanitizer's quarantine
// off, so freed memory is reused as in a release build.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/support/bridge_environment.h"
#include "tests/support/reliability_load.h"

namespace vx::test {
namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

long resident_kb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

long open_descriptors(pid_t pid) {
  long n = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) ++n;
  return n;
}

TEST(Soak, SteadyImportAndExportForThirtyMinutesWithoutGrowth) {
  if (!long_form()) GTEST_SKIP() << "the soak runs in the long form only (VX_RELIABILITY_LONG=1)";
  const auto duration = std::chrono::minutes(std::getenv("VX_SOAK_MINUTES") ? std::atoi(std::getenv("VX_SOAK_MINUTES")) : 30);
  const auto warm_up = duration / 6;
  auto started = std::chrono::steady_clock::now();
  BridgeEnvironment env;
  const char* asan = std::getenv("ASAN_OPTIONS");
  env.set_env("ASAN_OPTIONS", std::string(asan ? asan : "") +
                                  ":quarantine_size_mb=0:thread_local_quarantine_size_kb=0:allocator_release_to_os_interval_ms=500");
  auto bridge = env.start_bridge();
  ASSERT_TRUE(env.pair());
  ASSERT_TRUE(bridge->wait_for("Verzeichnisüberwachung aktiv"));
  const pid_t pid = bridge->process().pid();

  int records = 0, sessions = 0;
  long rss_after_warm_up = -1, fds_after_warm_up = -1, rss_peak = 0;
  auto next_record = started, next_session = started;
  for (auto now = started; now - started < duration; now = std::chrono::steady_clock::now()) {
    if (now >= next_record) {
      std::string id = std::to_string(500000 + records++);
      write_file(env.in() / (id + ".gdt"), patient_file(id));
      next_record += 3s;
    }
    if (now >= next_session) {
      std::string id = std::to_string(600000 + sessions++);
      env.complete("soak-" + id, {{"patient", {{"id", id}, {"lastName", "Dauer"}}},
                                  {"treatment", {{"sections", {{{"code", "ANA"}, {"findings", {"Anamnese"}}},
                                                               {{"code", "BEF"}, {"findings", {"Befund"}}}}}}}});
      next_session += 5s;
    }
    // The PVS takes its files.
    for (const auto& entry : fs::directory_iterator(env.out())) fs::remove(entry.path());
    if (rss_after_warm_up < 0 && now - started >= warm_up) {
      rss_after_warm_up = resident_kb(pid);
      fds_after_warm_up = open_descriptors(pid);
    }
    rss_peak = std::max(rss_peak, resident_kb(pid));
    bridge->drain();
    std::this_thread::sleep_for(200ms);
  }
  ASSERT_TRUE(wait_quiet(*bridge, 5s, 60s));
  long rss_end = resident_kb(pid), fds_end = open_descriptors(pid);
  EXPECT_LE(rss_end - rss_after_warm_up, 1024) << "kB after the warm-up";
  EXPECT_LE(fds_end, fds_after_warm_up);
  EXPECT_TRUE(fs::is_empty(env.in()));
  EXPECT_EQ(env.sessions("completed").size(), 0u);
  EXPECT_EQ(bridge->count("sicher verschlüsselt"), static_cast<std::size_t>(records));
  EXPECT_EQ(bridge->stop(), 0);
  report_line("soak", std::to_string(records) + " records, " + std::to_string(sessions) + " sessions in " +
                          std::to_string(std::chrono::duration_cast<std::chrono::minutes>(duration).count()) + " min",
              "none", 0, 0, 0, std::chrono::steady_clock::now() - started,
              "RSS after warm-up " + std::to_string(rss_after_warm_up) + " kB, at the end " + std::to_string(rss_end) +
                  " kB (peak " + std::to_string(rss_peak) + " kB); descriptors " + std::to_string(fds_after_warm_up) +
                  " → " + std::to_string(fds_end));
}

}  // namespace
}  // namespace vx::test
