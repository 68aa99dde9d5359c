// Completed sessions exported while the export directory turns read-only for a while and the
// practice backend loses the status updates (a fault proxy drops every PATCH for a time). Every
// session must end with each of its files written exactly once, or failed by the retry rule, and
// no file may ever be visible under a ".gdt" name before it is whole (a watcher reads each one as
// it appears).
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <regex>
#include <thread>

#include "tests/support/bridge_environment.h"
#include "tests/support/export_watcher.h"
#include "tests/support/fault_proxy.h"
#include "tests/support/private_mounts.h"
#include "tests/support/reliability_load.h"

namespace vx::test {
namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

const bool g_private_mounts = !enter_private_mounts();

TEST(ExportFaults, EverySectionWrittenOnceOrFailedAndNoFileVisibleHalfWritten) {
  if (!g_private_mounts) GTEST_SKIP() << "no private mounts here: " << private_mounts_unavailable().value_or("");
  const int sessions = load(30, 300);
  auto started = std::chrono::steady_clock::now();
  BridgeEnvironment env;
  std::atomic<bool> drop_patches{true};
  FaultProxy proxy(env.backend.base(), [&](const ProxiedRequest& request) {
    if (request.method == "PATCH" && drop_patches) return ProxyFault{ProxyFault::drop, 0, {}};
    return ProxyFault{};
  });
  env.use_api(proxy.base());
  mount_small_tmpfs(env.out(), 64 << 20);
  ExportWatcher watcher(env.out());
  auto bridge = env.start_bridge();
  ASSERT_TRUE(env.pair());
  ASSERT_TRUE(bridge->wait_for("Verzeichnisüberwachung aktiv"));

  set_read_only(env.out(), true);
  for (int i = 0; i < sessions; ++i) {
    // Digits only: the receiver's PVS takes the digits of a patient id, and the file keeps the id whole.
    std::string id = std::to_string(900000 + i);
    env.complete("export-" + id,
                 {{"patient", {{"id", id}, {"lastName", "Export"}, {"firstName", "Anna"}, {"dateOfBirth", "01.02.1970"}}},
                  {"treatment",
                   {{"sections",
                     {{{"code", "ANA"}, {"findings", {std::string("Anamnese ") + id}}},
                      {{"code", "BEF"}, {"findings", {std::string("Befund ") + id}}}}}}}});
  }
  // Two polls or more find the directory read-only: attempts 1 and 2 of each session fail.
  ASSERT_TRUE(bridge->wait_for("(Versuch 2/5)", 0, 60s));
  set_read_only(env.out(), false);
  ASSERT_TRUE(wait_until(*bridge, [&] { return env.sessions("completed").size() == 0 || bridge->count("erfolgreich synchronisiert") >= static_cast<std::size_t>(sessions); },
                         std::chrono::seconds(60 + sessions)));
  drop_patches = false;
  // Lost status updates are repeated (once a minute at most): every session ends synced or failed.
  ASSERT_TRUE(wait_until(*bridge, [&] { return env.sessions("completed").empty(); }, 150s))
      << env.sessions("completed").size() << " sessions still completed";
  ASSERT_TRUE(wait_quiet(*bridge, 4s, 60s));

  // Files per session and section.
  static const std::regex name("velantrix_export_([0-9]+)_([0-9])_([A-Z]+)\\.gdt");
  std::map<std::string, std::map<std::string, int>> written;  // patient → code → files
  int corrupted = 0, leftovers = 0;
  for (const auto& entry : fs::directory_iterator(env.out())) {
    std::string file = entry.path().filename();
    std::smatch m;
    if (!std::regex_match(file, m, name)) {
      ++leftovers;
      continue;
    }
    std::string bytes = read_file(entry.path());
    if (!whole_gdt_record(bytes)) ++corrupted;
    std::smatch patient;
    std::regex_search(bytes, patient, std::regex("3000([0-9]{6})\r\n"));
    written[patient[1]][m[3]]++;
  }
  int doubled = 0, lost = 0, failed = 0;
  for (const Json& session : env.sessions()) {
    std::string id = session["sessionId"].get<std::string>().substr(7);
    if (session["status"] == "failed") {
      ++failed;
      EXPECT_EQ(session.value("failureReason", ""), "file_write_error") << id;
    } else {
      EXPECT_EQ(session["status"], "synced") << id;
      EXPECT_EQ(session["exportedCodes"], (Json{"ANA", "BEF"})) << id;
    }
    for (const char* code : {"ANA", "BEF"}) {
      int files = written[id][code];
      if (files > 1) doubled += files - 1;
      if (files == 0 && session["status"] == "synced") ++lost;
    }
  }
  EXPECT_EQ(lost, 0);
  EXPECT_EQ(doubled, 0);
  EXPECT_EQ(corrupted, 0);
  EXPECT_EQ(leftovers, 0) << "temporary files left in the export directory";
  EXPECT_EQ(watcher.violations(), std::vector<std::string>{});
  EXPECT_GE(watcher.seen(), 2 * (sessions - failed));
  EXPECT_EQ(bridge->stop(), 0);
  report_line("export with faults", std::to_string(sessions) + " sessions × 2 sections",
              "export directory read-only through 2+ polls; " + std::to_string(proxy.counts()[ProxyFault::drop]) +
                  " PATCHes dropped",
              lost, doubled, corrupted + static_cast<int>(watcher.violations().size()),
              std::chrono::steady_clock::now() - started,
              std::to_string(failed) + " failed by the retry rule; " + std::to_string(watcher.seen()) +
                  " files checked as they appeared");
}

// A payload nested a hundred thousand levels deep (sealed with the practice's key, so it passes
// every check before the JSON is read) must not take the bridge down at every poll.
TEST(ExportFaults, APayloadNestedTooDeepFailsAsInvalidJsonAndTheBridgeLivesOn) {
  BridgeEnvironment env;
  auto bridge = env.start_bridge();
  ASSERT_TRUE(env.pair());
  ASSERT_TRUE(bridge->wait_for("Verzeichnisüberwachung aktiv"));
  std::string deep = "{\"patient\":{\"id\":\"1\",\"lastName\":\"Tief\"},\"treatment\":{\"findings\":" +
                     std::string(100000, '[') + std::string(100000, ']') + "}}";
  auto done = env.backend.request("POST", "/admin/sessions/deep-1/complete",
                                  Json{{"practiceId", env.practiceId}, {"payloadText", deep}});
  ASSERT_TRUE(done.ok) << done.data.dump();
  ASSERT_TRUE(bridge->wait_for("Ungültiges Session-JSON", 0, 20s)) << bridge->process().err().substr(0, 2000);
  ASSERT_TRUE(wait_until(*bridge, [&] { return env.sessions("failed").size() == 1; }, 20s));
  EXPECT_EQ(env.sessions("failed")[0]["failureReason"], "invalid_session_json");
  EXPECT_EQ(bridge->stop(), 0);
}

// A section code longer than a file name may be (300 characters) must neither stop the export nor
// the sections after it: the name carries a shortened code, the record the whole one.
TEST(ExportFaults, ASectionCodeTooLongForAFileNameIsExportedWithTheSectionsAfterIt) {
  BridgeEnvironment env;
  auto bridge = env.start_bridge();
  ASSERT_TRUE(env.pair());
  ASSERT_TRUE(bridge->wait_for("Verzeichnisüberwachung aktiv"));
  const std::string long_code(300, 'L');
  env.complete("long-code-1",
               {{"patient", {{"id", "4712"}, {"lastName", "Lang"}, {"firstName", "Lea"}}},
                {"treatment",
                 {{"sections",
                   {{{"code", long_code}, {"findings", {"Langer Abschnitt"}}},
                    {{"code", "EKG"}, {"findings", {"Sinusrhythmus"}}}}}}}});
  ASSERT_TRUE(wait_until(*bridge, [&] { return env.sessions("synced").size() == 1; }, 30s))
      << bridge->process().err().substr(0, 2000);
  EXPECT_EQ(env.sessions("synced")[0]["exportedCodes"], (Json{long_code, "EKG"}));
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(env.out())) names.push_back(entry.path().filename());
  ASSERT_EQ(names.size(), 2u) << ::testing::PrintToString(names);
  bool ekg = false, long_one = false;
  for (const std::string& file : names) {
    EXPECT_LE(file.size(), 255u) << file;
    EXPECT_TRUE(file.ends_with(".gdt")) << file;
    std::string bytes = read_file(env.out() / file);
    if (file.find("_EKG.gdt") != std::string::npos) ekg = true;
    if (bytes.find(long_code) != std::string::npos) long_one = true;
  }
  EXPECT_TRUE(ekg) << "the section after the long one was not written";
  EXPECT_TRUE(long_one) << "no record carries the whole code";
  EXPECT_EQ(bridge->count("File name too long"), 0u);
  EXPECT_EQ(bridge->stop(), 0);
}

// The bridge stopped while an export waits for its status update (the PATCH held by the proxy):
// the export that will never go on is dropped before anything it refers to is gone. (It used to
// be destroyed with the core thread's queue after the controller, and took its session out of
// the set of exports under way in freed memory.)
TEST(ExportFaults, StoppingWhileAnExportWaitsForItsStatusUpdateEndsCleanly) {
  BridgeEnvironment env;
  std::atomic<int> held{0};
  FaultProxy proxy(env.backend.base(), [&](const ProxiedRequest& request) {
    if (request.method != "PATCH") return ProxyFault{};
    ++held;
    return ProxyFault{ProxyFault::stall_then_forward, 0, 3000ms};
  });
  env.use_api(proxy.base());
  auto bridge = env.start_bridge();
  ASSERT_TRUE(env.pair());
  env.complete("export-stop", {{"patient", {{"id", "4711"}, {"lastName", "Halt"}, {"firstName", "Anna"}}},
                               {"treatment", {{"sections", {{{"code", "BEF"}, {"findings", {"Befund"}}}}}}}});
  ASSERT_TRUE(wait_until(
      *bridge, [&] { return held > 0; }, 60s))
      << "no status update was sent";
  EXPECT_EQ(bridge->stop(), 0) << bridge->process().err();
  EXPECT_EQ(bridge->process().err().find("AddressSanitizer"), std::string::npos) << bridge->process().err();
}

}  // namespace
}  // namespace vx::test
