// The control channel's socket, its peers and the one-bridge-per-user lock.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <thread>

#include "host/control/control_client.h"
#include "host/control/control_server.h"
#include "host/control/instance_lock.h"
#include "host/exec/host_loop.h"
#include "host/platform/linux/socket_peer.h"
#include "tests/support/temp_dir.h"

namespace vx::host {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// Answers {"echo": request}; "stream" answers three lines and then one more whenever told.
struct EchoHandler {
  // The handler runs on the loop's thread, so mutex guards streaming and closed, and changed wakes
  // the test thread whenever either one changes.
  std::mutex mutex;
  std::condition_variable changed;
  std::shared_ptr<ControlConnection> streaming;
  int closed = 0;

  ControlHandler handler() {
    // "stream" sends three lines and keeps the connection for later sends; any other request is
    // echoed once.
    return [this](const Json& request, const std::shared_ptr<ControlConnection>& connection) {
      if (request.at("action") == "stream") {
        for (int i = 0; i < 3; ++i) connection->send(nlohmann::ordered_json{{"line", i}});
        // Counts closings, so the test can see that the server noticed the peer leave exactly
        // once.
        connection->on_close([this] {
          std::lock_guard lock(mutex);
          ++closed;
          changed.notify_all();
        });
        std::lock_guard lock(mutex);
        streaming = connection;
        return;
      }
      connection->send(nlohmann::ordered_json{{"echo", request}});
    };
  }
};

TEST(ControlChannel, AnswersLineByLineOnAnOwnerOnlySocket) {
  test::TempDir dir;
  HostLoop loop;
  EchoHandler echo;
  // control_user_of(::geteuid()) makes this process's own user the one the server serves.
  ControlServer server(loop.context(), dir / "bridge.sock", echo.handler(), control_user_of(::geteuid()));
  struct stat info {};
  ASSERT_EQ(::stat(server.path().c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  // Only the owner may read or write the socket.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  auto client = ControlClient::connect(server.path());
  ASSERT_TRUE(client);
  EXPECT_EQ(client->request({{"action", "getState"}}), (Json{{"echo", {{"action", "getState"}}}}));
  EXPECT_EQ(client->request({{"action", "pair"}, {"pin", "123456"}})["echo"]["pin"], "123456");

  // A request the handler cannot take is answered with an error; the connection goes on.
  auto refused = client->request("kein Objekt");
  EXPECT_EQ(refused["ok"], false);
  EXPECT_EQ(refused["error"], "Die Anfrage konnte nicht bearbeitet werden.");

  // Lines that are no JSON are answered with an error, too, and the connection goes on.
  int raw = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, server.path().c_str());
  ASSERT_EQ(::connect(raw, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const std::string lines = "kein json\n{\"action\":\"x\"}\n";
  ASSERT_EQ(::write(raw, lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
  std::string answers;
  char buffer[512];
  // Answers may arrive split across reads, so reading continues until both newlines are in.
  while (std::count(answers.begin(), answers.end(), '\n') < 2) {
    ssize_t n = ::read(raw, buffer, sizeof buffer);
    ASSERT_GT(n, 0);
    answers.append(buffer, static_cast<size_t>(n));
  }
  ::close(raw);
  // The bad line gets its error, and the next line is still answered, in order.
  EXPECT_EQ(answers,
            "{\"ok\":false,\"error\":\"Ungültige Anfrage: keine JSON-Zeile.\"}\n{\"echo\":{\"action\":\"x\"}}\n");
}

TEST(ControlChannel, StreamsUntilThePeerGoesAndThenLetsGo) {
  test::TempDir dir;
  HostLoop loop;
  EchoHandler echo;
  ControlServer server(loop.context(), dir / "bridge.sock", echo.handler(), control_user_of(::geteuid()));
  {
    auto client = ControlClient::connect(server.path());
    ASSERT_TRUE(client);
    client->send({{"action", "stream"}});
    for (int i = 0; i < 3; ++i) EXPECT_EQ(client->next(), (Json{{"line", i}}));
    std::shared_ptr<ControlConnection> connection;
    {
      std::unique_lock lock(echo.mutex);
      // The handler stores the connection on the loop thread, possibly after the three lines have
      // already arrived, so the test waits for it.
      ASSERT_TRUE(echo.changed.wait_for(lock, 5s, [&] { return echo.streaming != nullptr; }));
      connection = echo.streaming;
    }
    // A send from the test thread, outside any request, reaches the still-open stream.
    connection->send(nlohmann::ordered_json{{"line", "später"}});
    EXPECT_EQ(client->next(), (Json{{"line", "später"}}));
  }
  // Once the client is destroyed at the block's end, the server runs on_close; afterwards closed()
  // is true and send returns false.
  std::unique_lock lock(echo.mutex);
  ASSERT_TRUE(echo.changed.wait_for(lock, 5s, [&] { return echo.closed == 1; }));
  EXPECT_TRUE(echo.streaming->closed());
  EXPECT_FALSE(echo.streaming->send(nlohmann::ordered_json{{"line", "zu spät"}}));
}

TEST(ControlChannel, APeerOfAnotherUserGetsNoAnswer) {
  test::TempDir dir;
  HostLoop loop;
  EchoHandler echo;
  // The server serves a user id that is not this process's: this process is the foreign peer.
  ControlServer server(loop.context(), dir / "bridge.sock", echo.handler(), control_user_of(::geteuid() + 1));
  auto client = ControlClient::connect(server.path());
  ASSERT_TRUE(client);  // the kernel accepts; the server closes at once
  // The server may already have closed, so send may throw; either way next() yields nothing.
  try {
    client->send({{"action", "getState"}});
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(client->next());

  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  // On a socketpair, peer_uid reports this process's own effective user id.
  EXPECT_EQ(peer_uid(pair[0]), ::geteuid());
  ::close(pair[0]);
  ::close(pair[1]);
}

TEST(ControlChannel, AnotherUserOnThisMachineCannotReachTheBridge) {
  // Only root can switch to another user in the forked child.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as a second user";
  test::TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  HostLoop loop;
  EchoHandler echo;
  ControlServer server(loop.context(), dir / "bridge.sock", echo.handler(), control_user_of(::geteuid()));
  // 0 connected and answered, 1 could not connect, 2 connected but got no answer.
  auto as_nobody = [&]() -> int {
    // The child switches group and user and reports through its exit code; 9 means the switch
    // failed.
    pid_t child = ::fork();
    if (child == 0) {
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(9);
      auto client = ControlClient::connect(server.path());
      if (!client) ::_exit(1);
      try {
        client->send({{"action", "getState"}});
        ::_exit(client->next() ? 0 : 2);
      } catch (...) {
        ::_exit(2);
      }
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // -1 when the child did not exit normally.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  EXPECT_EQ(as_nobody(), 1) << "the socket's mode keeps other users out";
  ::chmod(server.path().c_str(), 0666);
  EXPECT_EQ(as_nobody(), 2) << "and the peer check does, whatever the mode";
}

TEST(InstanceLockTest, OneHolderAtATime) {
  test::TempDir dir;
  // With 0 ms the lock is tried once, without waiting.
  auto first = InstanceLock::acquire(dir / "bridge.lock", 0ms);
  ASSERT_TRUE(first);
  auto started = std::chrono::steady_clock::now();
  // A second acquire fails while the first is held, but only after waiting out the full 200 ms.
  EXPECT_FALSE(InstanceLock::acquire(dir / "bridge.lock", 200ms));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 200ms) << "waits for a bridge that is just ending";
  // The first holder lets go after 100 ms, well inside the 5 s the next acquire waits.
  std::thread release([&] {
    std::this_thread::sleep_for(100ms);
    first.reset();
  });
  auto later = InstanceLock::acquire(dir / "bridge.lock", 5s);
  release.join();
  EXPECT_TRUE(later);
  struct stat info {};
  ASSERT_EQ(::stat((dir / "bridge.lock").c_str(), &info), 0);
  // The lock file is owner-only, like the socket.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace vx::host
