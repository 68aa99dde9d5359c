// The parts of `velantrix-bridge --headless` and the order they stop in.

#include "host/app/headless_app.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "tests/support/process.h"
#include "tests/support/stub_tools.h"
#include "tests/support/temp_dir.h"

namespace vx::host {
namespace {

using namespace std::chrono_literals;

// Commands the core queued are still waiting when the bridge stops: they must neither run
// against a command table that is already gone nor run after the stop at all.
TEST(HeadlessApp, StopsWithCommandsStillQueued) {
  test::TempDir config;
  setenv("VELANTRIX_CONFIG_DIR", config.path().c_str(), 1);
  setenv("VELANTRIX_LOOPBACK_PORT", std::to_string(test::free_port()).c_str(), 1);
  unsetenv("DISPLAY");
  test::StubTools stubs;
  stubs.add_recording("xclip");
  stubs.add_recording("xdotool");

  auto app = std::make_unique<HeadlessApp>();
  constexpr int kPastes = 5;
  for (int i = 0; i < kPastes; ++i) {
    app->core().spawn([](core::Paste& paste) -> asio::awaitable<void> {
      co_await paste.simulate_paste("Befund " + std::string(1, 'a'));
    }(app->ports().paste));
  }
  for (auto deadline = std::chrono::steady_clock::now() + 20s;
       stubs.calls().empty() && std::chrono::steady_clock::now() < deadline;)
    std::this_thread::sleep_for(5ms);
  ASSERT_FALSE(stubs.calls().empty()) << "no paste started";

  app.reset();  // the first paste runs, the others wait in the queue
  const auto calls = stubs.calls();
  const auto pastes = std::count(calls.begin(), calls.end(), "xclip");
  EXPECT_GE(pastes, 1);
  EXPECT_LT(pastes, kPastes) << "commands queued before the stop ran after it";
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(stubs.calls(), calls) << "a command ran after the bridge had stopped";

  unsetenv("VELANTRIX_CONFIG_DIR");
  unsetenv("VELANTRIX_LOOPBACK_PORT");
}

}  // namespace
}  // namespace vx::host
