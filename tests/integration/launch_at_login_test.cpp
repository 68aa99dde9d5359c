// The switch "Beim Anmelden starten" of the running headless bridge, steered through its control
// channel as the page and the command line do, with the autostart places of a scratch session.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "host/autostart/xdg_autostart.h"
#include "host/control/control_client.h"
#include "host/control/control_paths.h"
#include "tests/support/process.h"
#include "tests/support/running_process.h"
#include "tests/support/temp_dir.h"

namespace vx::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using Json = nlohmann::json;

// Fixture whose SetUp points the bridge's runtime, config, home and autostart places at a scratch
// directory; bridges started from a test inherit these variables.
class LaunchAtLoginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "run");
    // The control socket's directory under XDG_RUNTIME_DIR is made owner-only, as a session
    // runtime directory is.
    fs::permissions(dir_ / "run", fs::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", (dir_ / "run").c_str(), 1);
    setenv("VELANTRIX_CONFIG_DIR", (dir_ / "config").c_str(), 1);
    setenv("HOME", (dir_ / "home").c_str(), 1);
    // XDG_CONFIG_HOME holds the user's autostart entry; XDG_CONFIG_DIRS below holds the package's,
    // so each test picks which of the two exist.
    setenv("XDG_CONFIG_HOME", (dir_ / "home/.config").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (dir_ / "etc/xdg").c_str(), 1);
    // A free port for the bridge's loopback listener.
    setenv("VELANTRIX_LOOPBACK_PORT", std::to_string(free_port()).c_str(), 1);
    setenv("VELANTRIX_API_URL", "http://127.0.0.1:9", 1);
    // With DISPLAY unset there is no display for the bridge to open.
    unsetenv("DISPLAY");
  }

  // Waits for the bridge's first line saying it runs without a window; a failed check is recorded
  // but the process is still returned.
  std::unique_ptr<RunningProcess> start_bridge() {
    auto bridge = std::make_unique<RunningProcess>(bridge_command({"--headless"}));
    EXPECT_THAT(bridge->next_line(), ::testing::Optional(HasSubstr("läuft ohne Fenster"))) << bridge->err();
    return bridge;
  }
  // A clean end on SIGTERM must give exit code 0 within 10 s.
  void stop(RunningProcess& bridge) {
    bridge.send_signal(SIGTERM);
    EXPECT_EQ(bridge.wait(std::chrono::seconds(10)), 0) << bridge.err();
  }
  // When no bridge answers on the socket, the JSON string "no bridge" comes back, so comparisons
  // against an object fail instead of throwing.
  Json act(const Json& action) {
    auto channel = host::ControlClient::connect(host::control_socket_path());
    if (!channel) return Json("no bridge");
    return channel->request(action);
  }
  // Consumes output lines until one holds `text`; if the output ends first, the returned
  // placeholder makes the HasSubstr check fail with a readable value.
  std::string line_with(RunningProcess& process, const std::string& text) {
    while (auto line = process.next_line())
      if (line->find(text) != std::string::npos) return *line;
    return "(no line with " + text + ")";
  }
  fs::path user_entry() const { return dir_ / "home/.config/autostart" / host::kAutostartEntryName; }

  TempDir dir_;
};

// With no package entry the switch starts off, switching on writes a user entry whose Exec is the
// bridge's canonical path, and switching off deletes that file.
TEST_F(LaunchAtLoginTest, WithoutThePackagesEntryTheSwitchWritesAndRemovesTheUsersEntry) {
  auto bridge = start_bridge();
  EXPECT_EQ(act({{"action", "getState"}})["launchAtLogin"], false);

  EXPECT_EQ(act({{"action", "setLaunchAtLogin"}, {"value", true}}), (Json{{"ok", true}}));
  EXPECT_THAT(line_with(*bridge, "Anmeldung"), HasSubstr("success: Die Bridge startet bei der Anmeldung."));
  ASSERT_TRUE(fs::exists(user_entry()));
  EXPECT_THAT(read_file(user_entry()), HasSubstr("\nExec=" + fs::canonical(VX_BRIDGE_EXE).string() + "\n"));
  EXPECT_EQ(act({{"action", "getState"}})["launchAtLogin"], true);
  EXPECT_THAT(run_bridge({"status"}).out, HasSubstr("Beim Anmelden starten: ein\n"));

  EXPECT_EQ(act({{"action", "setLaunchAtLogin"}, {"value", false}}), (Json{{"ok", true}}));
  EXPECT_FALSE(fs::exists(user_entry()));
  EXPECT_EQ(act({{"action", "status"}})["launchAtLogin"], false);
  stop(*bridge);
}

// The package's entry makes the switch start on; switching off writes a user entry with
// Hidden=true that outlasts a restart, and switching on deletes that entry instead of writing one.
TEST_F(LaunchAtLoginTest, ThePackagesEntryIsSwitchedOffForThisUserAndStaysOffAfterARestart) {
  fs::create_directories(dir_ / "etc/xdg/autostart");
  write_file(dir_ / "etc/xdg/autostart" / host::kAutostartEntryName,
             "[Desktop Entry]\nType=Application\nName=Velantrix PVS Bridge\nExec=velantrix-bridge\n");
  auto bridge = start_bridge();
  EXPECT_EQ(act({{"action", "getState"}})["launchAtLogin"], true);
  EXPECT_EQ(act({{"action", "setLaunchAtLogin"}, {"value", false}}), (Json{{"ok", true}}));
  EXPECT_THAT(read_file(user_entry()), HasSubstr("\nHidden=true\n"));
  stop(*bridge);

  bridge = start_bridge();
  EXPECT_EQ(act({{"action", "getState"}})["launchAtLogin"], false);
  EXPECT_THAT(run_bridge({"status"}).out, HasSubstr("Beim Anmelden starten: aus\n"));
  EXPECT_EQ(act({{"action", "setLaunchAtLogin"}, {"value", true}}), (Json{{"ok", true}}));
  EXPECT_FALSE(fs::exists(user_entry())) << "the package's entry applies again";
  stop(*bridge);
}

}  // namespace
}  // namespace vx::test
