// scripts/run.sh, the README's run command, end to end as a newcomer meets it on a machine
// without a desktop session: no display, no D-Bus session, no Secret Service, a fresh HOME. It
// must start the reference backend and the bridge, give the bridge a keyring of its own, pair it,
// tell how to drop the sample record and how to complete its session; Ctrl+C ends everything;
// a second run finds the pairing and the keyring again.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <thread>

#include "tests/support/process.h"
#include "tests/support/running_process.h"
#include "tests/support/temp_dir.h"

namespace vx::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

constexpr const char* kKeyringPassword = "vx-run-test-passwort";

// One run of run.sh in a session of its own, as a terminal would start it: Ctrl+C is SIGINT to
// its whole process group. The keyring password is its first line of stdin.
class ScriptRun {
 public:
  explicit ScriptRun(const std::string& password)
      : process_({"bash", "-c", "exec setsid bash '" VX_SOURCE_DIR "/scripts/run.sh' <<<'" + password + "'"}) {}

  // Output lines up to the first that contains `text` (which is returned); records the lines.
  std::string line_with(const std::string& text, std::chrono::seconds deadline = 60s) {
    auto until = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < until) {
      auto line = process_.next_line(std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()));
      if (!line) break;
      seen_ += *line + "\n";
      if (line->find(text) != std::string::npos) return *line;
    }
    return "(no line with \"" + text + "\"; seen:\n" + seen_ + "\nstderr:\n" + process_.err() + ")";
  }
  // Ctrl+C, and the exit code.
  std::optional<int> interrupt() {
    ::kill(-process_.pid(), SIGINT);
    return process_.wait(30s);
  }
  std::optional<int> wait() { return process_.wait(60s); }
  const std::string& err() { return process_.err(); }
  const std::string& seen() const { return seen_; }

 private:
  RunningProcess process_;
  std::string seen_;
};

// Runs one of the commands the script printed, as the reader would paste it into bash.
ProcessResult run_printed(const std::string& line) {
  return run_process({"bash", "-c", line.substr(line.find_first_not_of(' '))});
}

class RunScriptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home());
    fs::create_directories(dir_ / "run");
    fs::permissions(dir_ / "run", fs::perms::owner_all);
    setenv("HOME", home().c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (dir_ / "run").c_str(), 1);
    setenv("VX_RUN_BUILD_DIR", VX_BINARY_DIR, 1);
    setenv("VELANTRIX_LOOPBACK_PORT", std::to_string(free_port()).c_str(), 1);
    for (const char* name : {"DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
                             "VELANTRIX_API_URL", "VELANTRIX_CONFIG_DIR", "VX_RUN_PRIVATE_SESSION"})
      unsetenv(name);
  }
  fs::path home() const { return dir_ / "home"; }
  std::vector<fs::path> exports() const {
    std::vector<fs::path> files;
    std::error_code error;
    for (const auto& item : fs::directory_iterator(home() / "GDT/out", error))
      if (item.path().extension() == ".gdt") files.push_back(item.path());
    return files;
  }
  // Processes still running with this test's HOME: whatever run.sh started and left behind.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> found;
    const std::string mark = "HOME=" + home().string();
    for (const auto& entry : fs::directory_iterator("/proc")) {
      std::ifstream environ(entry.path() / "environ", std::ios::binary);
      std::string all((std::istreambuf_iterator<char>(environ)), {});
      for (std::size_t at = 0; (at = all.find(mark, at)) != std::string::npos; at += mark.size()) {
        bool starts = at == 0 || all[at - 1] == '\0';
        bool ends = at + mark.size() == all.size() || all[at + mark.size()] == '\0';
        if (!starts || !ends) continue;
        std::ifstream cmdline(entry.path() / "cmdline");
        std::string command((std::istreambuf_iterator<char>(cmdline)), {});
        for (char& c : command) c = c ? c : ' ';
        found.push_back(entry.path().filename().string() + " " + command);
        break;
      }
    }
    return found;
  }
  // No file under HOME holds the keyring password in the clear.
  void expect_password_in_no_file() {
    for (const auto& item : fs::recursive_directory_iterator(home())) {
      if (!item.is_regular_file()) continue;
      EXPECT_THAT(read_file(item.path()), ::testing::Not(HasSubstr(kKeyringPassword))) << item.path();
    }
  }

  TempDir dir_;
};

TEST_F(RunScriptTest, PairsImportsExportsStopsOnCtrlCAndReusesThePairingNextTime) {
  {
    ScriptRun run(kKeyringPassword);
    EXPECT_THAT(run.line_with("Lokales Praxis-Backend"), HasSubstr("http://127.0.0.1:"));
    EXPECT_THAT(run.line_with("Gekoppelt mit Praxis"), ::testing::MatchesRegex("Gekoppelt mit Praxis \\S+\\."));
    EXPECT_EQ(run.line_with("Empfangsverzeichnis:"), "  Empfangsverzeichnis: " + (home() / "GDT/in").string());
    EXPECT_EQ(run.line_with("Exportverzeichnis:"), "  Exportverzeichnis:   " + (home() / "GDT/out").string());
    run.line_with("ablegen:");
    std::string copy = run.line_with("cp ");
    run.line_with("abschließen");
    std::string complete = run.line_with("complete-newest");

    ProcessResult copied = run_printed(copy);
    ASSERT_EQ(copied.exit_code, 0) << copy << "\n" << copied.err;
    EXPECT_THAT(run.line_with("Lokale GDT-Datei entfernt"), HasSubstr("info: Lokale GDT-Datei entfernt: " + (home() / "GDT/in").string()));
    ProcessResult completed = run_printed(complete);
    ASSERT_EQ(completed.exit_code, 0) << complete << "\n" << completed.err;
    EXPECT_THAT(completed.out, HasSubstr("abgeschlossen (Beispielbefund mit drei Abschnitten)"));
    EXPECT_THAT(run.line_with("in Cloud erfolgreich synchronisiert"), HasSubstr("success: Session "));
    EXPECT_EQ(exports().size(), 3u);

    EXPECT_EQ(run.interrupt(), 0) << run.seen() << run.err();
  }
  EXPECT_THAT(leftovers(), ::testing::IsEmpty()) << "bridge, backend, bus and keyring end with the script";
  EXPECT_TRUE(fs::exists(home() / ".local/share/velantrix-bridge/keyring/keyrings/login.keyring"));
  expect_password_in_no_file();

  {
    ScriptRun again(kKeyringPassword);
    EXPECT_THAT(again.line_with("bereits gekoppelt"), HasSubstr("Die Bridge ist bereits gekoppelt (Praxis-ID "));
    std::string copy = again.line_with("cp ");
    ASSERT_EQ(run_printed(copy).exit_code, 0);
    // Sealing the record needs the practice key: the keyring of the first run, unlocked again.
    EXPECT_THAT(again.line_with("sicher verschlüsselt an Velantrix übergeben"), HasSubstr("success: "));
    EXPECT_THAT(again.line_with("Lokale GDT-Datei entfernt"), HasSubstr("info: "));
    EXPECT_THAT(again.seen(), ::testing::Not(HasSubstr("Kopplungsanfrage")));
    EXPECT_EQ(again.interrupt(), 0) << again.seen() << again.err();
  }
  EXPECT_THAT(leftovers(), ::testing::IsEmpty());

  ScriptRun wrong("ein-anderes-passwort");
  EXPECT_EQ(wrong.wait(), 1);
  EXPECT_THAT(wrong.err(), HasSubstr("Das Passwort passt nicht zum Schlüsselbund der Bridge"));
  EXPECT_THAT(leftovers(), ::testing::IsEmpty());
}

}  // namespace
}  // namespace vx::test
