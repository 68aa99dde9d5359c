// The headless bridge with an X display: its hotkey thread pastes again what a web page posted.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "tests/support/process.h"
#include "tests/support/running_process.h"
#include "tests/support/stub_tools.h"
#include "tests/support/tcp_client.h"
#include "tests/support/temp_dir.h"

namespace vx::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

template <class Done>
bool wait_until(Done done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

TEST(HeadlessHotkey, PressPastesTheLastPostedTextAgain) {
  const int port = free_port();
  setenv("VELANTRIX_LOOPBACK_PORT", std::to_string(port).c_str(), 1);
  // The bridge's clipboard and keystroke programs are stubs; the key press itself is real.
  StubTools stubs;
  stubs.add_recording("xclip");
  stubs.add_recording("xdotool");
  RunningProcess bridge(bridge_command({"--headless"}));
  ASSERT_THAT(bridge.next_line(), ::testing::Optional(HasSubstr("läuft ohne Fenster"))) << bridge.err();

  // The endpoint listens once the bridge says it runs.
  std::string answer = tcp_exchange(port, "POST /paste HTTP/1.1\r\n\r\n{\"text\":\"Grüße aus der Praxis\"}");
  EXPECT_THAT(answer, HasSubstr("200 OK"));
  EXPECT_THAT(stubs.calls(), ElementsAre("xclip", "xdotool"));

  ASSERT_EQ(run_process({"/usr/bin/xdotool", "key", "ctrl+alt+v"}).exit_code, 0);
  ASSERT_TRUE(wait_until([&] { return stubs.calls().size() == 4; })) << bridge.err();
  EXPECT_THAT(stubs.calls(), ElementsAre("xclip", "xdotool", "xclip", "xdotool"));
  EXPECT_EQ(stubs.recorded("xclip", "stdin"), "Grüße aus der Praxis");

  bridge.send_signal(SIGTERM);
  EXPECT_EQ(bridge.wait(std::chrono::seconds(5)), 0) << bridge.err();
  unsetenv("VELANTRIX_LOOPBACK_PORT");
}

TEST(HeadlessHotkey, TheBridgeOutlivesItsXServer) {
  // An X server of this test's own, ended while the bridge holds the hotkey on it.
  TempDir dir;
  int display_fd[2];
  ASSERT_EQ(pipe(display_fd), 0);
  pid_t xvfb = fork();
  if (xvfb == 0) {
    close(display_fd[0]);
    const std::string fd = std::to_string(display_fd[1]);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(display_fd[1]);
  std::string number;
  char c;
  while (read(display_fd[0], &c, 1) == 1 && c != '\n') number += c;
  close(display_fd[0]);
  ASSERT_FALSE(number.empty());
  const std::string saved_display = getenv("DISPLAY");
  setenv("DISPLAY", (":" + number).c_str(), 1);
  const int port = free_port();
  setenv("VELANTRIX_LOOPBACK_PORT", std::to_string(port).c_str(), 1);
  RunningProcess bridge(bridge_command({"--headless"}));
  setenv("DISPLAY", saved_display.c_str(), 1);
  unsetenv("VELANTRIX_LOOPBACK_PORT");
  ASSERT_THAT(bridge.next_line(), ::testing::Optional(HasSubstr("läuft ohne Fenster"))) << bridge.err();
  EXPECT_THAT(tcp_exchange(port, "GET /status HTTP/1.1\r\n\r\n"), HasSubstr("200 OK"));
  // The hotkey is registered by now or never; give it a moment, then take the server away.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  kill(xvfb, SIGTERM);
  waitpid(xvfb, nullptr, 0);

  EXPECT_FALSE(bridge.wait(std::chrono::milliseconds(700))) << "the bridge ended with its X server: " << bridge.err();
  EXPECT_THAT(tcp_exchange(port, "GET /status HTTP/1.1\r\n\r\n"), HasSubstr("200 OK"));
  bridge.send_signal(SIGTERM);
  EXPECT_EQ(bridge.wait(std::chrono::seconds(5)), 0) << bridge.err();
}

}  // namespace
}  // namespace vx::test
