// kill -9 at random moments while the bridge imports, exports, stores settings and pairs, then a
// restart, again and again. After every kill: the settings file and the replay store in it parse,
// no ".gdt" file in the export directory is partial, and no inbound record is gone without its
// session. At the end: no section reached the PVS twice — except a session whose kill fell between
// its last file and its replay-store entry, which may be written once more, whole (counted apart).
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <thread>

#include "tests/support/bridge_environment.h"
#include "tests/support/export_watcher.h"
#include "tests/support/process.h"
#include "tests/support/reliability_load.h"

namespace vx::test {
namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::vector<std::string> kCodes = {"ANA", "BEF", "BEU"};

// What is wrong with the settings file now (nothing when it is sound or absent).
std::optional<std::string> settings_fault(const BridgeEnvironment& env) {
  for (const auto& entry : fs::directory_iterator(env.config_dir()))
    if (entry.path().filename().string().find(".unreadable-") != std::string::npos)
      return "the settings were put aside as unreadable: " + entry.path().filename().string();
  if (!fs::exists(env.settings_file())) return std::nullopt;
  Json settings = Json::parse(read_file(env.settings_file()), nullptr, false);
  if (!settings.is_object()) return "settings.json does not parse";
  for (const auto& [key, value] : settings.items())
    if (!value.is_string()) return "settings.json: " + key + " is not a text";
  if (settings.contains("pvs_processed_export_keys_v2")) {
    Json keys = Json::parse(settings["pvs_processed_export_keys_v2"].get<std::string>(), nullptr, false);
    if (!keys.is_array()) return "the replay store does not parse";
  }
  return std::nullopt;
}

TEST(CrashRestart, KilledAtRandomMomentsTheStoresParseAndNothingIsLostHalfWrittenOrDoubled) {
  const int kills = load(20, 200);
  auto started = std::chrono::steady_clock::now();
  std::mt19937 random(4711);
  BridgeEnvironment env;
  std::vector<std::string> dropped;  // patient ids of the inbound records
  int exports = 0, corrupted = 0, lost = 0, settings_faults = 0, pairings = 0, settings_writes = 0;

  for (int round = 0; round < kills; ++round) {
    auto bridge = env.start_bridge();
    if (round == 0) {
      ASSERT_TRUE(env.pair());
    }
    // Work for this round: inbound records, a completed session, and the operator changing a
    // setting or pairing again, all while the kill may come.
    for (int i = 0; i < 3; ++i) {
      char id[16];
      std::snprintf(id, sizeof id, "K%03d%d", round, i);
      dropped.push_back(id);
      write_file(env.in() / (std::string(id) + ".gdt"), patient_file(id));
    }
    // Digits only: the receiver's PVS takes the digits of a patient id, and the file keeps the id whole.
    std::string exportId = std::to_string(800000 + exports++);
    Json sections = Json::array();
    for (const auto& code : kCodes) sections.push_back({{"code", code}, {"findings", {code + " " + exportId}}});
    env.complete("crash-" + exportId,
                 {{"patient", {{"id", exportId}, {"lastName", "Absturz"}, {"firstName", "Kai"}}},
                  {"treatment", {{"sections", sections}}}});
    // A changed sender id restarts the session feed after its settle time, and the feed polls
    // 3.5 s after each start: the operator changes it in every third round only, so that the
    // other rounds reach the exports (whose replay-store and journal entries are settings writes
    // of the bridge's own).
    std::thread operator_([&, round] {
      if (round % 5 == 4) pairings += env.pair();
      if (round % 3 != 0) return;
      for (int i = 0; i < 3; ++i)
        settings_writes += run_bridge({"config", "set", "senderId", "S" + std::to_string(round * 4 + i)}).exit_code == 0;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(300, 7000)(random)));
    bridge->kill_hard();
    operator_.join();

    if (auto fault = settings_fault(env)) {
      ++settings_faults;
      ADD_FAILURE() << "after kill " << round << ": " << *fault;
    }
    for (const auto& entry : fs::directory_iterator(env.out()))
      if (entry.path().extension() == ".gdt" && !whole_gdt_record(read_file(entry.path()))) {
        ++corrupted;
        ADD_FAILURE() << "after kill " << round << ": partial " << entry.path().filename();
      }
    std::set<std::string> filed;
    for (const Json& session : env.sessions()) filed.insert(env.patient_of(session));
    for (const auto& id : dropped)
      if (!fs::exists(env.in() / (id + ".gdt")) && !filed.count(id)) {
        ++lost;
        ADD_FAILURE() << "after kill " << round << ": record " << id << " deleted without its session";
      }
  }

  const std::size_t exported_while_killed = [&] {
    std::size_t n = 0;
    for (const auto& entry : fs::directory_iterator(env.out())) n += entry.path().extension() == ".gdt";
    return n;
  }();
  // The last start finishes everything left.
  auto bridge = env.start_bridge();
  ASSERT_TRUE(wait_until(*bridge, [&] { return fs::is_empty(env.in()) && env.sessions("completed").empty(); },
                         std::chrono::seconds(60 + 2 * exports)));
  ASSERT_TRUE(wait_quiet(*bridge, 4s, 60s));
  EXPECT_EQ(bridge->stop(), 0);

  // Export files per session: {ms} groups, and the sections of each.
  static const std::regex name("velantrix_export_([0-9]+)_([0-9])_([A-Z]+)\\.gdt");
  std::map<std::string, std::map<std::string, std::multiset<std::string>>> groups;  // patient → ms → codes
  for (const auto& entry : fs::directory_iterator(env.out())) {
    std::string file = entry.path().filename();
    std::smatch m, patient;
    if (!std::regex_match(file, m, name)) continue;
    std::string bytes = read_file(entry.path());
    if (!whole_gdt_record(bytes)) ++corrupted;
    std::regex_search(bytes, patient, std::regex("3000(8[0-9]{5})\r\n"));
    groups[patient[1]][m[1]].insert(m[3]);
  }
  int doubled = 0, whole_again = 0, exported = 0;
  for (const auto& [patient, by_ms] : groups) {
    std::map<std::string, int> per_code;
    bool every_group_whole = true;
    for (const auto& [ms, codes] : by_ms) {
      for (const auto& code : codes) per_code[code]++;
      every_group_whole = every_group_whole && codes.size() == kCodes.size();
    }
    ++exported;
    int extra = 0;
    for (const auto& [code, n] : per_code) extra += n - 1;
    if (extra == 0) continue;
    if (every_group_whole) {
      whole_again += static_cast<int>(by_ms.size()) - 1;
    } else {
      doubled += extra;
      ADD_FAILURE() << "session of " << patient << " has sections written twice: " << by_ms.size() << " groups";
    }
  }
  int reimported = 0;
  std::map<std::string, int> per_patient;
  for (const Json& session : env.sessions()) per_patient[env.patient_of(session)]++;
  for (const auto& id : dropped) {
    EXPECT_GE(per_patient[id], 1) << id;
    reimported += std::max(0, per_patient[id] - 1);
  }
  EXPECT_EQ(exported, exports) << "every completed session reached the export directory";
  EXPECT_EQ(lost, 0);
  EXPECT_EQ(doubled, 0);
  EXPECT_EQ(corrupted, 0);
  EXPECT_EQ(settings_faults, 0);
  report_line("kill -9 and restart", std::to_string(kills) + " kills; " + std::to_string(dropped.size()) + " records, " +
                  std::to_string(exports) + " sessions × 3 sections, " + std::to_string(settings_writes) +
                  " settings writes, " + std::to_string(pairings) + " pairings",
              "SIGKILL after 0.3–7 s of each run", lost, doubled, corrupted + settings_faults,
              std::chrono::steady_clock::now() - started,
              std::to_string(exported_while_killed) + " section files written in the killed runs; " +
                  "written whole once more (kill between last file and replay entry): " + std::to_string(whole_again) +
                  "; records filed twice (kill between the backend's answer and the deletion): " +
                  std::to_string(reimported));
}

// The kill aimed between two section files of one export: after the restart the PVS gets the
// missing sections, and none of those it already has (the sections written are journaled in the
// settings; before, the retry state lived only in memory and the restart wrote all of them again).
TEST(CrashRestart, AKillBetweenSectionFilesLeavesOnlyTheMissingSectionsForTheRestart) {
  BridgeEnvironment env;
  auto bridge = env.start_bridge();
  ASSERT_TRUE(env.pair());
  ASSERT_TRUE(bridge->wait_for("Verzeichnisüberwachung aktiv"));
  const std::vector<std::string> codes = {"AAA", "BBB", "CCC", "DDD", "EEE", "FFF", "GGG", "HHH"};
  Json sections = Json::array();
  for (const auto& code : codes) sections.push_back({{"code", code}, {"findings", {"Abschnitt " + code}}});
  env.complete("crash-sections", {{"patient", {{"id", "777"}, {"lastName", "Abschnitt"}}}, {"treatment", {{"sections", sections}}}});
  auto files = [&] {
    std::map<std::string, int> per_code;
    for (const auto& entry : fs::directory_iterator(env.out())) {
      std::smatch m;
      std::string name = entry.path().filename();
      if (std::regex_match(name, m, std::regex("velantrix_export_[0-9]+_[0-9]+_([A-Z]+)\\.gdt"))) per_code[m[1]]++;
    }
    return per_code;
  };
  // 150 ms between two files: the kill comes in the pause after the first. (In the few
  // milliseconds between a file's rename and its journal entry, that one section would be
  // written again after the restart: the residual window, like the one before a session's
  // replay-store entry.)
  auto until = std::chrono::steady_clock::now() + 30s;
  while (files().empty() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(2ms);
  std::this_thread::sleep_for(60ms);
  bridge->kill_hard();
  const std::size_t before = files().size();
  ASSERT_GE(before, 1u);
  ASSERT_LT(before, codes.size()) << "the kill came too late to fall between two files";

  bridge = env.start_bridge();
  ASSERT_TRUE(wait_until(*bridge, [&] { return env.sessions("synced").size() == 1; }, 30s));
  std::map<std::string, int> expected;
  for (const auto& code : codes) expected[code] = 1;
  EXPECT_EQ(files(), expected) << before << " sections were written before the kill";
  EXPECT_EQ(env.sessions("synced")[0]["exportedCodes"], Json(codes));
  EXPECT_EQ(bridge->stop(), 0);
}

}  // namespace
}  // namespace vx::test
