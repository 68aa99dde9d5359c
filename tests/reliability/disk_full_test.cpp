// A full disk under the export directory and under the settings: the operator reads the system's
// text for a write that failed and the settings store's German message; nothing half-written is
// left, the previous settings file stays as it was, and once there is room again everything goes
// through.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "tests/support/bridge_environment.h"
#include "tests/support/export_watcher.h"
#include "tests/support/private_mounts.h"
#include "tests/support/process.h"
#include "tests/support/reliability_load.h"

namespace vx::test {
namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

const bool g_private_mounts = !enter_private_mounts();

// Names in `dir` other than `except`.
std::vector<std::string> names_in(const fs::path& dir, const std::string& except) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.path().filename() != except) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(DiskFull, ExportsAndSettingsFailWithTheirTextsAndLeaveNothingHalfWritten) {
  if (!g_private_mounts) GTEST_SKIP() << "no private mounts here: " << private_mounts_unavailable().value_or("");
  auto started = std::chrono::steady_clock::now();
  BridgeEnvironment env;
  mount_small_tmpfs(env.config_dir(), 64 << 10);
  mount_small_tmpfs(env.out(), 256 << 10);
  auto bridge = env.start_bridge();
  ASSERT_TRUE(env.pair());
  ASSERT_TRUE(bridge->wait_for("Verzeichnisüberwachung aktiv"));
  ASSERT_EQ(run_bridge({"config", "set", "senderId", "VORHER"}).exit_code, 0);
  const std::string settings_before = read_file(env.settings_file());

  // Settings on a full disk.
  fill_up(env.config_dir() / "filler");
  std::size_t from = bridge->lines().size();
  run_bridge({"config", "set", "senderId", "NACHHER"});
  auto refused = bridge->wait_for("Die Einstellungen konnten nicht in", from, 10s);
  ASSERT_TRUE(refused);
  EXPECT_THAT(bridge->lines()[*refused],
              HasSubstr("error: Die Einstellungen konnten nicht in „" + env.settings_file().string() +
                        "“ gespeichert werden: No space left on device (os error 28)"));
  EXPECT_EQ(read_file(env.settings_file()), settings_before) << "the previous settings file is intact";
  EXPECT_EQ(names_in(env.config_dir(), "filler"), (std::vector<std::string>{"settings.json", "settings.json.lock"}))
      << "no temporary file stays";

  // Exports on a full disk: the system's text, the retry count, nothing under a .gdt name.
  fs::remove(env.config_dir() / "filler");
  fill_up(env.out() / "filler");
  ExportWatcher watcher(env.out());
  from = bridge->lines().size();
  env.complete("disk-full-1", {{"patient", {{"id", "D0001"}, {"lastName", "Voll"}}},
                               {"treatment", {{"sections", {{{"code", "ANA"}, {"findings", {"Anamnese"}}}, {{"code", "BEF"}, {"findings", {"Befund"}}}}}}}});
  auto failed = bridge->wait_for("GDT-Datei-Schreibfehler", from, 20s);
  ASSERT_TRUE(failed);
  EXPECT_THAT(bridge->lines()[*failed],
              HasSubstr("error: GDT-Datei-Schreibfehler bei Sitzung (Versuch 1/5): No space left on device (os error 28)"));
  EXPECT_EQ(names_in(env.out(), "filler"), std::vector<std::string>{}) << "no partial or temporary file stays";

  // Room again: the next delivery writes both sections, whole, and the setting goes through.
  fs::remove(env.out() / "filler");
  ASSERT_TRUE(bridge->wait_for("in Cloud erfolgreich synchronisiert", from, 20s));
  EXPECT_EQ(names_in(env.out(), "").size(), 2u);
  EXPECT_EQ(watcher.violations(), std::vector<std::string>{});
  ASSERT_EQ(run_bridge({"config", "set", "senderId", "NACHHER"}).exit_code, 0);
  EXPECT_EQ(Json::parse(read_file(env.settings_file()))["pvs_senderId"], "NACHHER");
  EXPECT_EQ(bridge->stop(), 0);
  report_line("disk full", "1 session × 2 sections, 2 settings writes", "tmpfs of 64 KB (settings) and 256 KB (exports) filled up",
              0, 0, static_cast<int>(watcher.violations().size()), std::chrono::steady_clock::now() - started);
}

}  // namespace
}  // namespace vx::test
