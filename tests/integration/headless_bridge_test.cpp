// `velantrix-bridge --headless` as a whole: the loopback endpoint with the settings' origins and
// for the bridge's own user only, pastes through the tools on PATH, a port held by another
// program reported in the log and the status, and a clean end on SIGTERM/SIGINT.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include "tests/support/process.h"
#include "tests/support/running_process.h"
#include "tests/support/stub_tools.h"
#include "tests/support/tcp_client.h"
#include "tests/support/temp_dir.h"

namespace vx::test {
namespace {

using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

class HeadlessBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = free_port();
    setenv("VELANTRIX_LOOPBACK_PORT", std::to_string(port_).c_str(), 1);
    setenv("VELANTRIX_CONFIG_DIR", config_.path().c_str(), 1);
    write_file(config_ / "settings.json", R"({"pvs_allowedWebOrigins":"[\"https://praxis.example\"]"})");
    unsetenv("DISPLAY");
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR")) runtime_dir_ = runtime;
  }
  void TearDown() override {
    unsetenv("VELANTRIX_LOOPBACK_PORT");
    unsetenv("VELANTRIX_CONFIG_DIR");
  }
  TempDir config_;
  std::string runtime_dir_;
  int port_ = 0;
};

TEST_F(HeadlessBridgeTest, ServesTheEndpointAndEndsCleanlyOnSigterm) {
  // The tools are looked up when a paste runs; the stubs stand in for them.
  StubTools stubs;
  // The bridge skips GnuTLS's start-up work only for itself: its children see no trace of that.
  const auto gnutls_variable = stubs.dir() / "xclip.gnutls";
  stubs.add_recording("xclip", "echo \"${GNUTLS_NO_IMPLICIT_INIT-unset}\" >'" + gnutls_variable.string() + "'");
  stubs.add_recording("xdotool");
  RunningProcess bridge(bridge_command({"--headless"}));
  ASSERT_THAT(bridge.next_line(), ::testing::Optional(HasSubstr("läuft ohne Fenster"))) << bridge.err();

  std::string status = tcp_exchange(port_, "GET /status HTTP/1.1\r\nOrigin: https://praxis.example\r\n\r\n");
  EXPECT_THAT(status, HasSubstr("Access-Control-Allow-Origin: https://praxis.example\r\nVary: Origin\r\n"));
  EXPECT_THAT(status, HasSubstr(R"("runtime":"native")"));
  EXPECT_THAT(tcp_exchange(port_, "GET / HTTP/1.1\r\nOrigin: https://evil.example\r\n\r\n"),
              HasSubstr("403 Forbidden"));
  EXPECT_THAT(tcp_exchange(port_, "POST /paste HTTP/1.1\r\n\r\n{\"text\":\"Blutdruck 120/80\"}"),
              HasSubstr("Tastatursimulation ausgeführt"));
  EXPECT_THAT(stubs.calls(), ElementsAre("xclip", "xdotool"));
  EXPECT_EQ(stubs.recorded("xclip", "stdin"), "Blutdruck 120/80");
  EXPECT_EQ(read_file(gnutls_variable), "unset\n");

  bridge.send_signal(SIGTERM);
  EXPECT_EQ(bridge.wait(std::chrono::seconds(5)), 0) << bridge.err();
}

TEST_F(HeadlessBridgeTest, OnlyTheBridgesOwnUserCanPaste) {
  // A program of another user of this machine (a terminal server, say) must not type into this
  // user's focused window.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to send a request as another user (setpriv)";
  for (const char* tool : {"/usr/bin/setpriv", "/usr/bin/curl"})
    if (!std::filesystem::exists(tool)) GTEST_SKIP() << tool << " is not installed";
  StubTools stubs;
  stubs.add_recording("xclip");
  stubs.add_recording("xdotool");
  RunningProcess bridge(bridge_command({"--headless"}));
  ASSERT_THAT(bridge.next_line(), ::testing::Optional(HasSubstr("läuft ohne Fenster"))) << bridge.err();
  auto curl = [&](const std::string& text) {
    return std::vector<std::string>{"/usr/bin/curl",
                                    "-q",
                                    "-s",
                                    "-i",
                                    "--max-time",
                                    "10",
                                    "--data-binary",
                                    "{\"text\":\"" + text + "\"}",
                                    "http://127.0.0.1:" + std::to_string(port_) + "/paste"};
  };
  std::vector<std::string> as_nobody = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  for (const std::string& arg : curl("FREMD")) as_nobody.push_back(arg);

  ProcessResult foreign = run_process(as_nobody);
  EXPECT_EQ(foreign.out, "HTTP/1.1 403 Forbidden\r\nConnection: close\r\nContent-Length: 0\r\n\r\n") << foreign.err;
  EXPECT_THAT(stubs.calls(), ::testing::IsEmpty());
  // The same request of the bridge's own user is served.
  ProcessResult own = run_process(curl("EIGEN"));
  EXPECT_THAT(own.out, AllOf(::testing::StartsWith("HTTP/1.1 200 OK\r\n"), HasSubstr("Tastatursimulation ausgeführt")))
      << own.err;
  EXPECT_THAT(stubs.calls(), ElementsAre("xclip", "xdotool"));
  EXPECT_EQ(stubs.recorded("xclip", "stdin"), "EIGEN");

  bridge.send_signal(SIGTERM);
  EXPECT_EQ(bridge.wait(std::chrono::seconds(5)), 0) << bridge.err();
}

TEST_F(HeadlessBridgeTest, RunsWithoutTheEndpointWhenThePortIsTaken) {
  RunningProcess first(bridge_command({"--headless"}));
  ASSERT_THAT(first.next_line(), ::testing::Optional(HasSubstr("läuft ohne Fenster"))) << first.err();
  EXPECT_THAT(tcp_exchange(port_, "GET /ping HTTP/1.1\r\n\r\n"), HasSubstr("200 OK"));
  // The bridge of a second user of this machine (a session and settings of its own) finds the
  // port taken: it starts as usual (the line comes once everything runs) and stays.
  TempDir other_user;
  std::filesystem::create_directories(other_user / "run");
  setenv("XDG_RUNTIME_DIR", (other_user / "run").c_str(), 1);
  setenv("VELANTRIX_CONFIG_DIR", (other_user / "config").c_str(), 1);
  RunningProcess second(bridge_command({"--headless"}));
  EXPECT_THAT(second.next_line(), ::testing::Optional(HasSubstr("läuft ohne Fenster"))) << second.err();
  // It says so in its log and its status, naming the holder: the first bridge.
  const std::string address = "127.0.0.1:" + std::to_string(port_);
  const std::string holder = "(PID " + std::to_string(first.pid()) + ", Benutzer ";
  std::optional<std::string> line;
  while ((line = second.next_line(std::chrono::seconds(5))) && line->find("Loopback") == std::string::npos) {
  }
  EXPECT_THAT(line, ::testing::Optional(AllOf(HasSubstr("Loopback-Schnittstelle " + address +
                                                        " nicht aktiv: Der Port "
                                                        "ist belegt von „"),
                                              HasSubstr(holder))));
  ProcessResult status = run_bridge({"status", "--json"});
  ASSERT_EQ(status.exit_code, 3) << "an unpaired bridge answers with status 3: " << status.err;
  const nlohmann::json loopback = nlohmann::json::parse(status.out).value("loopback", nlohmann::json());
  EXPECT_EQ(loopback.value("address", ""), address);
  EXPECT_EQ(loopback.value("listening", true), false);
  EXPECT_EQ(loopback.value("holder", nlohmann::json()).value("pid", 0), first.pid()) << loopback;
  EXPECT_EQ(loopback.value("message", ""), line.value_or("").substr(line.value_or("").find("Loopback-")));
  status = run_bridge({"status"});
  EXPECT_THAT(status.out, AllOf(HasSubstr("Loopback:            Loopback-Schnittstelle " + address + " nicht aktiv"),
                                HasSubstr(holder)));
  setenv("XDG_RUNTIME_DIR", runtime_dir_.c_str(), 1);
  setenv("VELANTRIX_CONFIG_DIR", config_.path().c_str(), 1);
  EXPECT_FALSE(second.wait(std::chrono::milliseconds(500))) << "the second bridge ended: " << second.err();
  second.send_signal(SIGINT);
  EXPECT_EQ(second.wait(std::chrono::seconds(5)), 0) << second.err();
  EXPECT_EQ(second.err(), "");
  // The first one still serves, and says so.
  EXPECT_THAT(tcp_exchange(port_, "GET /health HTTP/1.1\r\n\r\n"), HasSubstr("200 OK"));
  EXPECT_THAT(run_bridge({"status"}).out, HasSubstr("Loopback:            aktiv auf " + address + "\n"));
  first.send_signal(SIGTERM);
  EXPECT_EQ(first.wait(std::chrono::seconds(5)), 0) << first.err();
}

TEST_F(HeadlessBridgeTest, ASecondBridgeOfTheSameUserSaysSoAndEnds) {
  RunningProcess first(bridge_command({"--headless"}));
  ASSERT_THAT(first.next_line(), ::testing::Optional(HasSubstr("läuft ohne Fenster"))) << first.err();
  ProcessResult second = run_bridge({"--headless"});
  EXPECT_EQ(second.exit_code, 4) << "the status the systemd unit does not restart on";
  EXPECT_THAT(second.err, HasSubstr("Für diesen Benutzer läuft bereits eine Velantrix PVS Bridge."));
  EXPECT_EQ(second.out, "");
  first.send_signal(SIGTERM);
  EXPECT_EQ(first.wait(std::chrono::seconds(5)), 0) << first.err();
  // Once it has ended, the next one starts.
  RunningProcess third(bridge_command({"--headless"}));
  EXPECT_THAT(third.next_line(), ::testing::Optional(HasSubstr("läuft ohne Fenster"))) << third.err();
  third.send_signal(SIGTERM);
  EXPECT_EQ(third.wait(std::chrono::seconds(5)), 0) << third.err();
}

// The bridge holds the practice key and the sign-in in memory, so it keeps itself out of core
// dumps and away from other processes of its user: the kernel then gives its /proc files to
// root:root instead of the process's own ids. Started with a group id of its own (the user stays
// root, so it runs as before), that owner shows whether the bridge made itself non-dumpable.
TEST_F(HeadlessBridgeTest, TheBridgeKeepsItsMemoryOutOfCoreDumps) {
  constexpr gid_t kGroup = 65534;
  std::vector<std::string> command = {"setpriv", "--regid=" + std::to_string(kGroup), "--clear-groups", "--"};
  for (auto& part : bridge_command({"--headless"})) command.push_back(part);
  RunningProcess bridge(command);
  ASSERT_THAT(bridge.next_line(), ::testing::Optional(HasSubstr("läuft ohne Fenster"))) << bridge.err();
  const std::string proc = "/proc/" + std::to_string(bridge.pid());
  EXPECT_THAT(read_file(proc + "/status"), HasSubstr("Gid:\t" + std::to_string(kGroup))) << "not the process started";
  struct stat st {};
  ASSERT_EQ(::stat((proc + "/environ").c_str(), &st), 0);
  EXPECT_EQ(st.st_gid, 0u) << "the bridge's /proc files belong to its own group: it can be dumped and traced";
  bridge.send_signal(SIGTERM);
  EXPECT_EQ(bridge.wait(std::chrono::seconds(5)), 0) << bridge.err();
}

// Under systemd: the journal's stream gets each line with its priority; a Wayland session is
// named once as a warning and in the status; the log stays on disk for `log` after the end.
TEST_F(HeadlessBridgeTest, JournalPrioritiesWaylandNoticeAndTheLogOnDisk) {
  TempDir state;
  setenv("XDG_STATE_HOME", state.path().c_str(), 1);
  setenv("WAYLAND_DISPLAY", "wayland-0", 1);
  // JOURNAL_STREAM names the bridge's stdout as systemd would: its device and inode.
  std::vector<std::string> argv = bridge_command({"--headless"});
  argv.insert(argv.begin(), {"sh", "-c", "export JOURNAL_STREAM=$(stat -L -c %d:%i /proc/$$/fd/1); exec \"$@\"", "sh"});
  RunningProcess bridge(argv);
  unsetenv("WAYLAND_DISPLAY");
  ASSERT_THAT(bridge.next_line(), ::testing::Optional(::testing::StartsWith("<6>Velantrix PVS Bridge")))
      << bridge.err();
  std::vector<std::string> lines;
  while (lines.size() < 2)
    if (auto line = bridge.next_line())
      lines.push_back(*line);
    else
      break;
  EXPECT_THAT(
      lines,
      ::testing::UnorderedElementsAre(
          ::testing::AllOf(::testing::StartsWith("<4>["), HasSubstr("] warning: Diese Sitzung läuft unter Wayland")),
          ::testing::AllOf(::testing::StartsWith("<6>["), HasSubstr("] info: Velantrix Bridge bereit"))));
  ProcessResult status = run_bridge({"status", "--json"});
  EXPECT_THAT(status.out, HasSubstr(R"("keyboardNotice":"Diese Sitzung läuft unter Wayland)")) << status.err;
  EXPECT_THAT(run_bridge({"status"}).out, HasSubstr("Tastatur:            Diese Sitzung läuft unter Wayland"));

  bridge.send_signal(SIGTERM);
  EXPECT_EQ(bridge.wait(std::chrono::seconds(5)), 0) << bridge.err();
  // No bridge runs: `log` reads the day's file.
  ProcessResult saved = run_bridge({"log"});
  EXPECT_EQ(saved.exit_code, 0) << saved.err;
  EXPECT_THAT(saved.err, HasSubstr("Gespeichertes Protokoll aus " + (state / "velantrix-bridge").string()));
  EXPECT_THAT(saved.out.substr(0, saved.out.find('\n')),
              ::testing::MatchesRegex(R"([0-9]{4}-[0-9]{2}-[0-9]{2} \[[0-9]{2}:[0-9]{2}:[0-9]{2}\] (warning|info): .*)"));
  EXPECT_THAT(saved.out, HasSubstr("] warning: Diese Sitzung läuft unter Wayland"));
  unsetenv("XDG_STATE_HOME");
}

// Without the journal (a terminal, a pipe) the lines carry no priority.
TEST_F(HeadlessBridgeTest, NoPriorityOutsideTheJournal) {
  setenv("JOURNAL_STREAM", "1:2", 1);
  RunningProcess bridge(bridge_command({"--headless"}));
  unsetenv("JOURNAL_STREAM");
  ASSERT_THAT(bridge.next_line(), ::testing::Optional(::testing::StartsWith("Velantrix PVS Bridge"))) << bridge.err();
  EXPECT_THAT(bridge.next_line(), ::testing::Optional(::testing::StartsWith("["))) << bridge.err();
  bridge.send_signal(SIGTERM);
  EXPECT_EQ(bridge.wait(std::chrono::seconds(5)), 0) << bridge.err();
}

}  // namespace
}  // namespace vx::test
