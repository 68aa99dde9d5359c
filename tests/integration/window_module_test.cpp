// GTK and WebKitGTK belong to the window module alone: the headless bridge and the CLI never map
// them, and a window module that cannot be opened ends the start with a clear message.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <sstream>

#include "tests/support/process.h"
#include "tests/support/running_process.h"
#include "tests/support/temp_dir.h"

namespace vx::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

std::string read_all(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class WindowModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("VELANTRIX_LOOPBACK_PORT", std::to_string(free_port()).c_str(), 1);
    setenv("VELANTRIX_CONFIG_DIR", config_.path().c_str(), 1);
  }
  void TearDown() override {
    unsetenv("VELANTRIX_LOOPBACK_PORT");
    unsetenv("VELANTRIX_CONFIG_DIR");
  }
  TempDir config_;
};

TEST_F(WindowModuleTest, TheExecutableNeedsNeitherGtkNorWebKit) {
  auto needed = run_process({"readelf", "-d", VX_BRIDGE_EXE});
  ASSERT_EQ(needed.exit_code, 0) << needed.err;
  EXPECT_THAT(needed.out, HasSubstr("(NEEDED)"));
  EXPECT_THAT(needed.out, Not(HasSubstr("libgtk")));
  EXPECT_THAT(needed.out, Not(HasSubstr("libwebkit")));
}

TEST_F(WindowModuleTest, TheRunningHeadlessBridgeMapsNoWebEngineAndWithoutAProjectNoGrpc) {
  RunningProcess bridge(bridge_command({"--headless"}));
  ASSERT_THAT(bridge.next_line(), ::testing::Optional(HasSubstr("läuft ohne Fenster"))) << bridge.err();
  std::string maps = read_all("/proc/" + std::to_string(bridge.pid()) + "/maps");
  EXPECT_THAT(maps, HasSubstr("libcurl"));  // the maps are those of the bridge
  EXPECT_THAT(maps, Not(HasSubstr("libgtk-3")));
  EXPECT_THAT(maps, Not(HasSubstr("libwebkit2gtk")));
  EXPECT_THAT(maps, Not(HasSubstr("libvelantrix-window")));
  // Nor, without a hosted project, the document client.
  EXPECT_THAT(maps, Not(HasSubstr("libgrpc")));
  EXPECT_THAT(maps, Not(HasSubstr("libvelantrix-hosted")));
  bridge.send_signal(SIGTERM);
  EXPECT_EQ(bridge.wait(std::chrono::seconds(5)), 0) << bridge.err();
}

TEST_F(WindowModuleTest, AWindowModuleThatCannotBeOpenedEndsTheStartWithAGermanMessage) {
  TempDir dir;
  write_file(dir / "libvelantrix-window.so", "not a shared object");
  for (const auto& module : {dir / "missing.so", dir / "libvelantrix-window.so"}) {
    ProcessOptions options;
    options.env["VELANTRIX_WINDOW_MODULE"] = module.string();
    auto result = run_bridge({}, options);
    EXPECT_EQ(result.exit_code, 1) << module;
    EXPECT_THAT(result.err, HasSubstr("Das Fenstermodul libvelantrix-window.so kann nicht geladen werden"));
    EXPECT_THAT(result.err, HasSubstr("--headless"));
  }
}

}  // namespace
}  // namespace vx::test
