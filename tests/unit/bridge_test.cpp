// The running bridge as both front ends compose it (host/app/bridge.h): what it serves once
// started, and the order it stops in.

#include "host/app/bridge.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "host/control/control_client.h"
#include "host/control/control_paths.h"
#include "tests/support/free_port.h"
#include "tests/support/process.h"
#include "tests/support/stub_tools.h"
#include "tests/support/temp_dir.h"

namespace vx::host {
namespace {

using namespace std::chrono_literals;

// A bridge's environment of its own: settings, control socket and loopback port, no display, no
// keyring session.
class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("VELANTRIX_CONFIG_DIR", config_.path().c_str(), 1);
    setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
    setenv("VELANTRIX_LOOPBACK_PORT", std::to_string(port_).c_str(), 1);
    unsetenv("DISPLAY");
    stubs_.add_recording("xclip");
    stubs_.add_recording("xdotool");
  }
  void TearDown() override {
    unsetenv("VELANTRIX_CONFIG_DIR");
    unsetenv("XDG_RUNTIME_DIR");
    unsetenv("VELANTRIX_LOOPBACK_PORT");
  }

  bool loopback_accepts() const {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port_));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
  }

  test::TempDir config_;
  test::TempDir runtime_;
  int port_ = test::free_port();
  test::StubTools stubs_;
};

// Once started, the bridge answers on the control channel with the controller's state and its
// own endpoint's; once stopped, neither the socket nor the port is there any more, and a second
// stop changes nothing.
TEST_F(BridgeTest, ServesControlAndLoopbackUntilStopped) {
  Bridge bridge;
  bridge.start();
  ASSERT_TRUE(loopback_accepts());
  {
    auto client = ControlClient::connect(control_socket_path());
    ASSERT_TRUE(client);
    const auto status = client->request({{"action", "status"}});
    EXPECT_EQ(status["isPaired"], false);
    EXPECT_EQ(status["loopback"]["listening"], true) << status.dump();
    // No window: nothing comes to the front, and the caller is told so.
    EXPECT_EQ(client->request({{"action", "raise"}})["ok"], false);
  }

  bridge.stop();
  EXPECT_FALSE(std::filesystem::exists(control_socket_path()));
  EXPECT_FALSE(ControlClient::connect(control_socket_path()));
  EXPECT_FALSE(loopback_accepts());
  bridge.stop();
}

// The window's "raise" reaches the front end's action and is answered.
TEST_F(BridgeTest, RaiseReachesTheFrontEnd) {
  std::atomic<int> raised = 0;
  Bridge bridge(BridgeOptions{.raise = [&raised] { ++raised; }});
  bridge.start();
  auto client = ControlClient::connect(control_socket_path());
  ASSERT_TRUE(client);
  EXPECT_EQ(client->request({{"action", "raise"}})["ok"], true);
  EXPECT_EQ(raised.load(), 1);
}

// Commands the core queued are still waiting when the bridge stops: they must neither run
// against a command table that is already gone nor run after the stop at all.
TEST_F(BridgeTest, StopsWithCommandsStillQueued) {
  auto bridge = std::make_unique<Bridge>();
  bridge->start();
  constexpr int kPastes = 5;
  for (int i = 0; i < kPastes; ++i) {
    bridge->core().spawn([](core::Paste& paste) -> asio::awaitable<void> {
      co_await paste.simulate_paste("Befund " + std::string(1, 'a'));
    }(bridge->ports().paste));
  }
  for (auto deadline = std::chrono::steady_clock::now() + 20s;
       stubs_.calls().empty() && std::chrono::steady_clock::now() < deadline;)
    std::this_thread::sleep_for(5ms);
  ASSERT_FALSE(stubs_.calls().empty()) << "no paste started";

  bridge.reset();  // the first paste runs, the others wait in the queue
  const auto calls = stubs_.calls();
  const auto pastes = std::count(calls.begin(), calls.end(), "xclip");
  EXPECT_GE(pastes, 1);
  EXPECT_LT(pastes, kPastes) << "commands queued before the stop ran after it";
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(stubs_.calls(), calls) << "a command ran after the bridge had stopped";
}

}  // namespace
}  // namespace vx::host
