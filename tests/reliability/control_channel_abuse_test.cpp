// The control channel under abuse: malformed requests to the running bridge are each answered
// with an error line and the bridge carries on; a peer of another user is refused without an
// answer — through the server's uid check with an allowed uid that is not the caller's (works
// for any user), and, when the test runs as root, from a real second uid with the socket opened
// to everyone, so that only the peer check stands in the way.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "host/control/control_paths.h"
#include "host/control/control_request_reader.h"
#include "host/control/control_server.h"
#include "host/exec/host_loop.h"
#include "host/platform/linux/socket_peer.h"
#include "tests/support/bridge_environment.h"
#include "tests/support/temp_dir.h"

namespace vx::test {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

int connect_unix(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.native().size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Sends `bytes`, says it is done, and reads everything until the server closes (or 20 s pass).
std::string talk(const std::filesystem::path& path, const std::string& bytes) {
  int fd = connect_unix(path);
  if (fd < 0) return "(no connection)";
  for (std::size_t done = 0; done < bytes.size();) {
    ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  std::string answer;
  char buffer[65536];
  for (auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return answer;
}

std::vector<Json> answer_lines(const std::string& answer) {
  std::vector<Json> lines;
  for (std::size_t at = 0, end; (end = answer.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(Json::parse(answer.substr(at, end - at), nullptr, false));
  return lines;
}

TEST(ControlChannelAbuse, MalformedRequestsAreAnsweredWithAnErrorAndTheBridgeCarriesOn) {
  BridgeEnvironment env;
  auto bridge = env.start_bridge();
  const auto socket = host::control_socket_path();
  const std::vector<std::string> requests = {
      "not json",
      "[1,2]",
      "{}",
      "{\"action\":5}",
      "{\"action\":\"selfDestruct\"}",
      "{\"action\":\"setSetting\",\"key\":\"gdtInDir\"}",
      "{\"action\":\"setSetting\",\"key\":\"nope\",\"value\":\"x\"}",
      "{\"action\":\"saveConfig\",\"settings\":[1]}",
      "{\"action\":\"showEmailLogin\",\"value\":\"ja\"}",
      "{\"action\":\"pair\"}",
      "{\"action\":\"pair\",\"pin\":123456}",
      "{\"action\":\"login\",\"email\":\"praxis@example.org\"}",
      "{\"action\":\"\xff\xfe\"}",
      std::string("\0\0\0", 3),
      "{\"action\":\"getState\"",
      std::string(100000, '[') + std::string(100000, ']'),
      std::string(100000, '['),
      "{\"action\":" + std::string(50000, '"'),
  };
  for (const auto& request : requests) {
    auto lines = answer_lines(talk(socket, request + "\n"));
    ASSERT_EQ(lines.size(), 1u) << request.substr(0, 60);
    EXPECT_EQ(lines[0]["ok"], false) << request.substr(0, 60);
    EXPECT_TRUE(lines[0]["error"].is_string()) << request.substr(0, 60);
  }
  // Many on one connection: one answer each, in order.
  std::string many;
  for (int i = 0; i < 1000; ++i) many += "{\"action\":\"nope" + std::to_string(i) + "\"}\n";
  auto lines = answer_lines(talk(socket, many));
  ASSERT_EQ(lines.size(), 1000u);
  EXPECT_EQ(lines[999]["error"], "Unbekannte Aktion: nope999");
  // A line longer than the limit ends the connection with its error.
  lines = answer_lines(talk(socket, std::string(host::ControlRequestReader::kMaxLineBytes + 10, 'x')));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["error"], "Ungültige Anfrage: Zeile zu lang.");

  EXPECT_EQ(env.control({{"action", "status"}})["isPaired"], false) << "the bridge still answers";
  EXPECT_EQ(bridge->stop(), 0);
}

class OtherUser : public ::testing::Test {
 protected:
  // A control server of its own whose handler counts the requests that reach it.
  std::unique_ptr<host::ControlServer> serve(uid_t allowed) {
    return std::make_unique<host::ControlServer>(
        loop_.context(), dir_ / "control.sock",
        [this](const Json&, const std::shared_ptr<host::ControlConnection>& connection) {
          ++handled_;
          connection->send({{"ok", true}});
        },
        host::control_user_of(allowed));
  }
  host::HostLoop loop_;
  TempDir dir_;
  std::atomic<int> handled_{0};
};

TEST_F(OtherUser, APeerOfAnotherUidIsClosedWithoutAnAnswer) {
  auto own = serve(::getuid());
  EXPECT_EQ(talk(dir_ / "control.sock", "{\"action\":\"status\"}\n"), "{\"ok\":true}\n");
  own.reset();
  auto someone_else = serve(::getuid() + 1);
  EXPECT_EQ(talk(dir_ / "control.sock", "{\"action\":\"status\"}\n"), "");
  EXPECT_EQ(handled_, 1);
}

TEST_F(OtherUser, ARealSecondUidIsRefusedEvenWithTheSocketOpenToAll) {
  if (::geteuid() != 0) GTEST_SKIP() << "a second uid needs root here; the check is covered by the test above";
  auto server = serve(::getuid());
  std::filesystem::permissions(dir_.path(), std::filesystem::perms::all);
  std::filesystem::permissions(dir_ / "control.sock", std::filesystem::perms::all);
  pid_t child = ::fork();
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    std::string answer = talk(dir_ / "control.sock", "{\"action\":\"getState\"}\n");
    ::_exit(answer == "(no connection)" ? 2 : answer.empty() ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: answered, 2: could not connect, 3: could not change uid";
  EXPECT_EQ(handled_, 0);
}

}  // namespace
}  // namespace vx::test
