// The running headless bridge steered through its control channel by the command line, against
// the reference practice backend and the session's real keyring.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <thread>
#include <algorithm>
#include <sstream>
#include <nlohmann/json.hpp>

#include "tests/support/fault_proxy.h"
#include "tests/support/practice_backend.h"
#include "tests/support/process.h"
#include "tests/support/running_process.h"
#include "tests/support/temp_dir.h"

namespace vx::test {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using Json = nlohmann::json;

class BridgeControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_ / "run");
    std::filesystem::permissions(dir_ / "run", std::filesystem::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", (dir_ / "run").c_str(), 1);
    setenv("VELANTRIX_CONFIG_DIR", (dir_ / "config").c_str(), 1);
    setenv("HOME", (dir_ / "home").c_str(), 1);
    setenv("VELANTRIX_LOOPBACK_PORT", std::to_string(free_port()).c_str(), 1);
    setenv("VELANTRIX_API_URL", backend_.base().c_str(), 1);
    unsetenv("DISPLAY");
    auto demo = backend_.demoPractice();
    ASSERT_TRUE(demo) << backend_.process().err();
    practice_ = demo->practiceId;
    pin_ = demo->pin;
  }

  std::unique_ptr<RunningProcess> start_bridge() {
    auto bridge = std::make_unique<RunningProcess>(bridge_command({"--headless"}));
    EXPECT_THAT(bridge->next_line(), ::testing::Optional(HasSubstr("läuft ohne Fenster"))) << bridge->err();
    return bridge;
  }
  // The next line of the bridge's output that contains `text`.
  std::string line_with(RunningProcess& process, const std::string& text) {
    while (auto line = process.next_line())
      if (line->find(text) != std::string::npos) return *line;
    return "(no line with " + text + ")";
  }
  // `status --json` of the running bridge; its exit status says whether it does its job.
  Json status() {
    ProcessResult result = run_bridge({"status", "--json"});
    Json status = Json::parse(result.out, nullptr, false);
    EXPECT_EQ(result.exit_code, status.value("isPaired", false) && status.value("isWatching", false) ? 0 : 3) << result.out;
    EXPECT_EQ(status.value("running", false), true) << result.out;
    return status;
  }
  std::string new_pin() {
    ProcessResult created = run_bridge({"api", "POST", "/admin/pins", Json{{"practiceId", practice_}}.dump()});
    return Json::parse(created.out)["data"]["pin"];
  }

  TempDir dir_;
  PracticeBackend backend_{dir_ / "backend.sqlite", {"--demo"}};
  std::string practice_, pin_;
};

TEST_F(BridgeControlTest, PairStatusLogConfigAndUnpairThroughTheRunningBridge) {
  auto bridge = start_bridge();
  EXPECT_THAT(bridge->next_line().value_or(""),
              MatchesRegex("\\[[0-9]{2}:[0-9]{2}:[0-9]{2}\\] info: Velantrix Bridge bereit .*"));
  ProcessResult before = run_bridge({"status"});
  EXPECT_THAT(before.out, HasSubstr("Kopplung:            nicht gekoppelt"));
  EXPECT_EQ(before.exit_code, 3) << "running, but not doing its job";

  ProcessResult paired = run_bridge({"pair", pin_});
  EXPECT_EQ(paired.exit_code, 0) << paired.err;
  EXPECT_EQ(paired.out, "Gekoppelt mit Praxis " + practice_ + ".\n");
  EXPECT_THAT(line_with(*bridge, "Kopplungsanfrage"),
              MatchesRegex("\\[..:..:..\\] info: Kopplungsanfrage mit PIN " + pin_.substr(0, 2) + "\\*\\*\\*\\* an Server gesendet\\.\\.\\."));
  EXPECT_THAT(line_with(*bridge, "Kopplung erfolgreich"), HasSubstr("success: Kopplung erfolgreich abgeschlossen! Praxis: " + practice_));
  Json state = status();
  EXPECT_EQ(state["isPaired"], true);
  EXPECT_EQ(state["practiceId"], practice_);
  EXPECT_EQ(state["imports"], 0);
  EXPECT_EQ(state["settings"]["gdtInDir"], (dir_ / "home" / "GDT" / "in").string());
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / "home" / "GDT" / "out")) << "directories made sure of at start";

  // A used PIN: the backend's text, exit 1, still paired with the practice.
  ProcessResult again = run_bridge({"pair", pin_});
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_EQ(again.err, "Ungültige oder abgelaufene PIN\n");

  // The log, and following it while a setting changes through the bridge.
  ProcessResult log = run_bridge({"log"});
  EXPECT_THAT(log.out, HasSubstr("success: Kopplung erfolgreich abgeschlossen! Praxis: " + practice_));
  RunningProcess follow(bridge_command({"log", "-f"}));
  EXPECT_THAT(follow.next_line().value_or(""), HasSubstr("Velantrix Bridge bereit"));
  ProcessResult set = run_bridge({"config", "set", "gdtEncoding", "UTF-8"});
  EXPECT_EQ(set.exit_code, 0) << set.err;
  EXPECT_THAT(line_with(follow, "Konfiguration"), MatchesRegex("\\[..:..:..\\] success: Konfiguration erfolgreich gespeichert\\."));
  EXPECT_EQ(status()["settings"]["gdtEncoding"], "UTF-8");
  EXPECT_EQ(run_bridge({"config", "get", "pvs_gdtEncoding"}).out, "UTF-8\n");
  // The running bridge answers config with the values it works with: its defaults lie under its
  // own home, whatever the caller's is.
  ProcessOptions other_home;
  other_home.env["HOME"] = (dir_ / "elsewhere").string();
  EXPECT_EQ(run_bridge({"config", "get", "gdtInDir"}, other_home).out, (dir_ / "home" / "GDT" / "in").string() + "\n");
  ProcessResult list = run_bridge({"config", "list"}, other_home);
  EXPECT_THAT(list.out, HasSubstr("pvs_gdtEncoding         UTF-8\n"));
  // The form save behind `config set` stored all five; what nobody set is still a default.
  EXPECT_THAT(list.out, HasSubstr("pvs_gdtOutDir           " + (dir_ / "home" / "GDT" / "out").string() + "\n"));
  EXPECT_THAT(list.out, HasSubstr("pvs_allowedWebOrigins   []  (Standard)\n"));
  EXPECT_THAT(list.out, HasSubstr("pvs_practiceId          " + practice_ + "\n"));

  // Sign-in needs the hosted services, which this installation has none of. The password comes
  // from stdin, never from the command line.
  ProcessOptions with_password;
  with_password.stdin_data = "geheim-123\n";
  ProcessResult signin = run_bridge({"signin", "praxis@example.org"}, with_password);
  EXPECT_EQ(signin.exit_code, 1);
  EXPECT_EQ(signin.err, "Cloud-Anmeldung ist auf diesem Rechner nicht eingerichtet.\n");
  ProcessResult signout = run_bridge({"signout"});
  EXPECT_EQ(signout.exit_code, 0);
  EXPECT_EQ(signout.out, "Es war niemand angemeldet.\n");

  ProcessResult unpaired = run_bridge({"unpair"});
  EXPECT_EQ(unpaired.out, "Kopplung aufgehoben.\n");
  EXPECT_THAT(line_with(*bridge, "Kopplung aufgehoben"), HasSubstr("warning: Kopplung aufgehoben."));
  EXPECT_EQ(status()["isPaired"], false);
  EXPECT_EQ(run_bridge({"unpair"}).out, "Die Bridge ist nicht gekoppelt.\n");

  // The bridge ends; the follower says so.
  bridge->send_signal(SIGTERM);
  EXPECT_EQ(bridge->wait(std::chrono::seconds(10)), 0) << bridge->err();
  EXPECT_EQ(follow.wait(std::chrono::seconds(10)), 0);
  EXPECT_THAT(follow.err(), HasSubstr("Die Bridge wurde beendet."));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "run" / "velantrix-bridge.sock"));
}

TEST_F(BridgeControlTest, WithoutARunningBridgePairingGoesToTheStores) {
  ProcessResult none = run_bridge({"status"});
  EXPECT_EQ(none.exit_code, 3);
  EXPECT_EQ(none.err, "Für diesen Benutzer läuft keine Velantrix PVS Bridge.\n");
  ProcessResult none_json = run_bridge({"status", "--json"});
  EXPECT_EQ(none_json.exit_code, 3);
  EXPECT_EQ(none_json.out, "{\"running\":false}\n");
  EXPECT_EQ(run_bridge({"log"}).exit_code, 1);

  EXPECT_EQ(run_bridge({"pair", "12345"}).err, "Der Kopplungs-PIN muss genau 6 Ziffern enthalten.\n");
  // Without a PIN on the command line it is read from stdin (or asked for at a terminal).
  ProcessResult no_pin = run_bridge({"pair"});
  EXPECT_EQ(no_pin.exit_code, 2);
  EXPECT_EQ(no_pin.err, "Kein Kopplungs-PIN angegeben.\n");
  ProcessOptions pin_on_stdin;
  pin_on_stdin.stdin_data = pin_ + "\n";
  ProcessResult paired = run_bridge({"pair"}, pin_on_stdin);
  EXPECT_EQ(paired.exit_code, 0) << paired.err;
  EXPECT_EQ(paired.out, "Gekoppelt mit Praxis " + practice_ + ".\n");
  EXPECT_EQ(run_bridge({"config", "set", "gdtEncoding", "CP1252"}).exit_code, 0);

  // The bridge started afterwards runs paired, with the stored setting.
  auto bridge = start_bridge();
  Json state = status();
  EXPECT_EQ(state["isPaired"], true);
  EXPECT_EQ(state["practiceId"], practice_);
  EXPECT_EQ(state["settings"]["gdtEncoding"], "CP1252");
  bridge->send_signal(SIGTERM);
  EXPECT_EQ(bridge->wait(std::chrono::seconds(10)), 0) << bridge->err();

  EXPECT_EQ(run_bridge({"unpair"}).out, "Kopplung aufgehoben.\n");
  ProcessResult unpaired = run_bridge({"config", "get", "pvs_practiceId"});
  EXPECT_EQ(unpaired.exit_code, 0);
  EXPECT_EQ(unpaired.out, "\n") << "not paired: no practice id in effect";
  // Pairing again with a new PIN of the same practice.
  EXPECT_EQ(run_bridge({"pair", new_pin()}).exit_code, 0);
}

// A second pairing asked for while one runs is told so, instead of taking the other's outcome
// (here still under way) for its own; the first one reports its own result.
TEST_F(BridgeControlTest, ASecondPairingWhileOneRunsIsToldSo) {
  const std::string second_pin = new_pin();
  FaultProxy proxy(backend_.base(), [](const ProxiedRequest& request) {
    if (request.path.find("/pvs/pair") != std::string::npos)
      return ProxyFault{ProxyFault::stall_then_forward, 0, std::chrono::milliseconds(2000)};
    return ProxyFault{};
  });
  setenv("VELANTRIX_API_URL", proxy.base().c_str(), 1);
  auto bridge = start_bridge();
  RunningProcess first(bridge_command({"pair", pin_}));
  EXPECT_THAT(line_with(*bridge, "Kopplungsanfrage"), HasSubstr("an Server gesendet"));

  ProcessResult second = run_bridge({"pair", second_pin});
  EXPECT_EQ(second.exit_code, 1);
  EXPECT_EQ(second.err, "Eine Kopplung läuft bereits.\n");
  EXPECT_EQ(second.out, "");

  EXPECT_EQ(first.next_line().value_or(""), "Gekoppelt mit Praxis " + practice_ + ".");
  EXPECT_EQ(first.wait(std::chrono::seconds(10)), 0) << first.err();
  EXPECT_EQ(status()["isPaired"], true);
  bridge->send_signal(SIGTERM);
  EXPECT_EQ(bridge->wait(std::chrono::seconds(10)), 0) << bridge->err();
}

// The directories the bridge creates for what it keeps (settings, lock files, and the control
// channel where there is no runtime directory) are 0700 whatever the umask; a directory that is
// there already keeps the mode it has.
TEST_F(BridgeControlTest, TheDirectoriesTheBridgeCreatesArePrivate) {
  const mode_t saved_umask = ::umask(022);
  auto mode_of = [](const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
  };
  // A setting stored with no bridge running.
  setenv("VELANTRIX_CONFIG_DIR", (dir_ / "cli" / "config").c_str(), 1);
  EXPECT_EQ(run_bridge({"config", "set", "gdtEncoding", "CP1252"}).exit_code, 0);
  EXPECT_EQ(mode_of(dir_ / "cli" / "config"), 0700u);
  EXPECT_EQ(mode_of(dir_ / "cli" / "config" / "settings.json"), 0600u);

  // A bridge without a runtime directory: its control channel lives in the settings directory.
  unsetenv("XDG_RUNTIME_DIR");
  setenv("VELANTRIX_CONFIG_DIR", (dir_ / "bridge" / "config").c_str(), 1);
  auto bridge = start_bridge();
  EXPECT_EQ(mode_of(dir_ / "bridge" / "config"), 0700u);
  EXPECT_TRUE(std::filesystem::exists(dir_ / "bridge" / "config" / "velantrix-bridge.sock"));
  EXPECT_EQ(status()["isPaired"], false) << "the channel answers there";
  bridge->send_signal(SIGTERM);
  EXPECT_EQ(bridge->wait(std::chrono::seconds(10)), 0) << bridge->err();

  std::filesystem::create_directories(dir_ / "shared");
  ::chmod((dir_ / "shared").c_str(), 0750);
  setenv("VELANTRIX_CONFIG_DIR", (dir_ / "shared").c_str(), 1);
  EXPECT_EQ(run_bridge({"config", "set", "gdtEncoding", "CP1252"}).exit_code, 0);
  EXPECT_EQ(mode_of(dir_ / "shared"), 0750u);
  ::umask(saved_umask);
}

TEST_F(BridgeControlTest, TheWholeJobARecordInAndItsReportOutThroughTheRunningBridge) {
  auto bridge = start_bridge();
  ASSERT_EQ(run_bridge({"pair", pin_}).exit_code, 0);
  EXPECT_THAT(line_with(*bridge, "Verzeichnisüberwachung aktiv"), HasSubstr("success:"));
  EXPECT_EQ(run_bridge({"status"}).exit_code, 0) << "paired and watching";
  const auto in = dir_ / "home" / "GDT" / "in", out = dir_ / "home" / "GDT" / "out";

  std::filesystem::copy_file(std::filesystem::path(VX_SOURCE_DIR) / "samples" / "patient_6301_ibm850.gdt", in / "p1.gdt");
  EXPECT_THAT(line_with(*bridge, "sicher verschlüsselt"), HasSubstr("success: Patientenakte (ID: ***711)"));
  EXPECT_THAT(line_with(*bridge, "Lokale GDT-Datei entfernt"), HasSubstr(in.string()));
  EXPECT_FALSE(std::filesystem::exists(in / "p1.gdt"));
  ProcessResult pending = run_bridge({"api", "GET", "/admin/sessions?status=pending"});
  ASSERT_EQ(Json::parse(pending.out)["data"]["sessions"].size(), 1u) << pending.out;

  ProcessResult completed = run_process({VX_TOOL_VELANTRIX_PRACTICE_BACKEND, "complete-newest", "--url", backend_.base()});
  ASSERT_EQ(completed.exit_code, 0) << completed.err;
  EXPECT_THAT(line_with(*bridge, "in Cloud erfolgreich synchronisiert"), HasSubstr("success: Session "));
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(out)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  ASSERT_EQ(names.size(), 3u);
  EXPECT_THAT(names[0], MatchesRegex("velantrix_export_[0-9]+_1_ANA\\.gdt"));
  EXPECT_THAT(names[2], MatchesRegex("velantrix_export_[0-9]+_3_BEU\\.gdt"));
  std::string anamnesis = read_file(out / names[0]);
  EXPECT_THAT(anamnesis, HasSubstr("Druckgef\x81hl"));  // IBM850, the configured character set
  EXPECT_THAT(anamnesis, HasSubstr("3101M\x81ller-L\x81" "denscheidt\r\n"));

  ProcessResult synced = run_bridge({"api", "GET", "/admin/sessions?status=synced"});
  Json session = Json::parse(synced.out)["data"]["sessions"][0];
  EXPECT_EQ(session["exportedCodes"], (Json{"ANA", "BEF", "BEU"})) << synced.out;
  Json state = status();
  EXPECT_EQ(state["imports"], 1);
  EXPECT_EQ(state["exports"], 1);
  EXPECT_EQ(state["lastExportedAbbreviations"], (Json{"ANA", "BEF", "BEU"}));

  // A restart exports nothing again: the session is synced and remembered.
  bridge->send_signal(SIGTERM);
  ASSERT_EQ(bridge->wait(std::chrono::seconds(10)), 0) << bridge->err();
  bridge = start_bridge();
  EXPECT_THAT(line_with(*bridge, "Verzeichnisüberwachung aktiv"), HasSubstr("success:"));
  std::this_thread::sleep_for(std::chrono::milliseconds(4500));  // beyond one poll
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out), std::filesystem::directory_iterator()), 3);

  // Unpairing stops the loops of the running bridge: a record dropped afterwards stays where it is.
  // (`isWatching` stays set for the life of the bridge by design; the pairing screen hides it.)
  ASSERT_EQ(run_bridge({"unpair"}).exit_code, 0);
  EXPECT_EQ(status()["isPaired"], false);
  EXPECT_EQ(run_bridge({"status"}).exit_code, 3);
  std::filesystem::copy_file(std::filesystem::path(VX_SOURCE_DIR) / "samples" / "patient_6301_ibm850.gdt", in / "p2.gdt");
  std::this_thread::sleep_for(std::chrono::milliseconds(4500));  // beyond the settled read and one poll
  EXPECT_TRUE(std::filesystem::exists(in / "p2.gdt"));
  ProcessResult after = run_bridge({"api", "GET", "/admin/sessions?status=pending"});
  EXPECT_EQ(Json::parse(after.out)["data"]["sessions"].size(), 0u) << after.out;
  EXPECT_EQ(status()["imports"], 0);
  bridge->send_signal(SIGTERM);
  EXPECT_EQ(bridge->wait(std::chrono::seconds(10)), 0) << bridge->err();
}

// The members of a support bundle, in order.
std::vector<std::string> members_of(const std::filesystem::path& bundle) {
  ProcessResult listed = run_process({"tar", "-tzf", bundle.string()});
  EXPECT_EQ(listed.exit_code, 0) << listed.err;
  std::vector<std::string> names;
  std::istringstream lines(listed.out);
  for (std::string line; std::getline(lines, line);) names.push_back(line);
  return names;
}

TEST_F(BridgeControlTest, DiagnoseWritesASupportBundleWithAndWithoutARunningBridge) {
  auto bridge = start_bridge();
  ASSERT_EQ(run_bridge({"pair", pin_}).exit_code, 0);
  EXPECT_THAT(line_with(*bridge, "Verzeichnisüberwachung aktiv"), HasSubstr("success:"));

  // Without FILE: velantrix-diagnose-<host>-<date>.tar.gz in the current directory, its path printed.
  std::filesystem::create_directories(dir_ / "cwd");
  ProcessOptions in_cwd;
  in_cwd.cwd = (dir_ / "cwd").string();
  ProcessResult made = run_bridge({"diagnose"}, in_cwd);
  ASSERT_EQ(made.exit_code, 0) << made.err;
  EXPECT_THAT(made.out, MatchesRegex((dir_ / "cwd").string() + "/velantrix-diagnose-[A-Za-z0-9._-]+-[0-9]{8}-[0-9]{6}\\.tar\\.gz\n"));
  const std::filesystem::path bundle = made.out.substr(0, made.out.size() - 1);
  EXPECT_EQ(std::filesystem::status(bundle).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  const std::string stem = bundle.filename().string().substr(0, bundle.filename().string().size() - 7);
  std::vector<std::string> expected;
  for (const char* name : {"README.txt", "status.json", "settings.json", "log.txt", "versions.txt", "port.txt",
                           "inotify.txt", "session.txt", "keyring.txt", "backend.txt"})
    expected.push_back(stem + "/" + name);
  // Besides these: the bridge's log file where one is kept, and the browser policies this machine has.
  const std::vector<std::string> members = members_of(bundle);
  for (const auto& name : expected) EXPECT_THAT(members, ::testing::Contains(name));
  EXPECT_EQ(members[0], stem + "/README.txt");
  for (const auto& name : members)
    EXPECT_TRUE(std::find(expected.begin(), expected.end(), name) != expected.end() || name == stem + "/log-file.txt" ||
                name.starts_with(stem + "/browser-policies/"))
        << name;

  ASSERT_EQ(run_process({"tar", "-xzf", bundle.string(), "-C", (dir_ / "cwd").string()}).exit_code, 0);
  const auto unpacked = dir_ / "cwd" / stem;
  Json state = Json::parse(read_file(unpacked / "status.json"));
  EXPECT_EQ(state["running"], true);
  EXPECT_EQ(state["practiceId"], practice_);
  Json settings = Json::parse(read_file(unpacked / "settings.json"));
  EXPECT_EQ(settings[0], (Json{{"key", "pvs_gdtInDir"}, {"value", (dir_ / "home" / "GDT" / "in").string()}, {"default", true}}));
  EXPECT_THAT(read_file(unpacked / "log.txt"), HasSubstr("success: Kopplung erfolgreich abgeschlossen! Praxis: " + practice_));
  EXPECT_THAT(read_file(unpacked / "port.txt"),
              HasSubstr("gehalten von PID " + std::to_string(bridge->pid()) + " (velantrix-bridg"));
  EXPECT_THAT(read_file(unpacked / "backend.txt"), HasSubstr("GET /api/pvs/session: antwortet mit HTTP "));
  EXPECT_THAT(read_file(unpacked / "keyring.txt"), HasSubstr("Schlüsselbund: antwortet; Standardsammlung"));
  EXPECT_THAT(read_file(unpacked / "versions.txt"), HasSubstr("OpenSSL: OpenSSL 3"));
  EXPECT_THAT(read_file(unpacked / "inotify.txt"), MatchesRegex("max_user_watches: [0-9]+\n(.|\n)*"));
  bridge->send_signal(SIGTERM);
  ASSERT_EQ(bridge->wait(std::chrono::seconds(10)), 0) << bridge->err();

  // No bridge: the status says so, and the log comes from the bridge's log file (its last 1,000
  // lines).
  const auto logs = dir_ / "home" / ".local" / "state" / "velantrix-bridge";
  std::filesystem::create_directories(logs);
  std::string lines;
  for (int i = 1; i <= 1500; ++i) lines += "[10:00:00] info: Zeile " + std::to_string(i) + "\n";
  write_file(logs / "bridge.log", lines);
  ProcessResult named = run_bridge({"diagnose", (dir_ / "support.tar.gz").string()});
  ASSERT_EQ(named.exit_code, 0) << named.err;
  EXPECT_EQ(named.out, (dir_ / "support.tar.gz").string() + "\n");
  const std::vector<std::string> names = members_of(dir_ / "support.tar.gz");
  ASSERT_FALSE(names.empty());
  const std::string prefix = names[0].substr(0, names[0].find('/') + 1);
  EXPECT_THAT(names, ::testing::Contains(prefix + "log-file.txt"));
  EXPECT_THAT(names, ::testing::Not(::testing::Contains(prefix + "log.txt")));
  ASSERT_EQ(run_process({"tar", "-xzf", (dir_ / "support.tar.gz").string(), "-C", dir_.path().string()}).exit_code, 0);
  EXPECT_EQ(read_file(dir_ / prefix / "status.json"), "{\n  \"running\": false\n}\n");
  const std::string tail = read_file(dir_ / prefix / "log-file.txt");
  EXPECT_EQ(std::count(tail.begin(), tail.end(), '\n'), 1000);
  EXPECT_TRUE(tail.starts_with("[10:00:00] info: Zeile 501\n")) << tail.substr(0, 80);
  EXPECT_TRUE(tail.ends_with("Zeile 1500\n"));
  EXPECT_THAT(read_file(dir_ / prefix / "port.txt"), HasSubstr(": frei (kein Programm lauscht dort)"));
}

}  // namespace
}  // namespace vx::test
