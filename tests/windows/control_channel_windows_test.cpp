// The control channel on a real named pipe: the server with a test handler and the Windows
// client, the pipe's security, stopping; then velantrix-bridge.exe's bridge sub-commands against
// a server in this process that answers as a running bridge does.
#include <windows.h>
// after windows.h, which they need
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "host/control/control_client.h"
#include "host/control/control_paths.h"
#include "host/control/control_request_reader.h"
#include "host/control/control_server.h"

#include <asio/io_context.hpp>
#include "host/platform/windows/user_sid.h"
#include "tests/support/temp_dir.h"

namespace vx::host {
namespace {

// The Windows channel serves its pipes by threads of its own (control_server.h): the loop it is
// handed stays idle.
asio::io_context& idle_loop() {
  static asio::io_context loop;
  return loop;
}

using namespace std::chrono_literals;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// A pipe name of this run and test.
std::filesystem::path pipe_name() {
  static int count = 0;
  return std::filesystem::path(L"\\\\.\\pipe\\velantrix-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                               std::to_wstring(++count));
}

// Answers {"echo": request}; "stream" answers three lines and then one more whenever told;
// "silent" answers nothing.
struct EchoHandler {
  std::mutex mutex;
  std::condition_variable changed;
  std::shared_ptr<ControlConnection> streaming;
  int closed = 0;
  std::atomic<int> handled{0};

  ControlHandler handler() {
    return [this](const Json& request, const std::shared_ptr<ControlConnection>& connection) {
      ++handled;
      if (request.at("action") == "silent") return;
      if (request.at("action") == "flood") {
        // More lines than a peer that does not read may have waiting, all queued at once.
        for (std::size_t i = 0; i <= ControlConnection::kMaxQueuedLines; ++i)
          connection->send(nlohmann::ordered_json{{"line", i}});
        connection->on_close([this] {
          std::lock_guard lock(mutex);
          ++closed;
          changed.notify_all();
        });
        EXPECT_FALSE(connection->send(nlohmann::ordered_json{{"line", "danach"}}));
        return;
      }
      if (request.at("action") == "stream") {
        for (int i = 0; i < 3; ++i) connection->send(nlohmann::ordered_json{{"line", i}});
        connection->on_close([this] {
          std::lock_guard lock(mutex);
          ++closed;
          changed.notify_all();
        });
        std::lock_guard lock(mutex);
        streaming = connection;
        changed.notify_all();
        return;
      }
      connection->send(nlohmann::ordered_json{{"echo", request}});
    };
  }
};

// A client that writes raw bytes and reads what comes back: until `lines` lines have come, the
// server has ended the connection, or 10 s have passed.
std::string talk(const std::filesystem::path& name, const std::string& bytes, int lines) {
  HANDLE pipe =
      CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  if (pipe == INVALID_HANDLE_VALUE) return "(no connection)";
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  auto finish = [&](OVERLAPPED& ov, DWORD& count) {
    if (WaitForSingleObject(event, 10000) != WAIT_OBJECT_0) {
      CancelIoEx(pipe, &ov);
      GetOverlappedResult(pipe, &ov, &count, TRUE);
      return false;
    }
    return GetOverlappedResult(pipe, &ov, &count, FALSE) != 0;
  };
  std::string answer;
  // The write and the reads alternate in pieces: a server that stops reading after a long line
  // still gets the rest written into the pipe's buffer.
  for (std::size_t sent = 0; sent < bytes.size();) {
    OVERLAPPED ov{};
    ov.hEvent = event;
    DWORD count = 0;
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - sent, 60000));
    if (!WriteFile(pipe, bytes.data() + sent, piece, nullptr, &ov) && GetLastError() != ERROR_IO_PENDING) break;
    if (!finish(ov, count)) break;
    sent += count;
  }
  char buffer[4096];
  while (std::count(answer.begin(), answer.end(), '\n') < lines) {
    OVERLAPPED ov{};
    ov.hEvent = event;
    DWORD count = 0;
    if (!ReadFile(pipe, buffer, sizeof buffer, nullptr, &ov) && GetLastError() != ERROR_IO_PENDING) break;
    if (!finish(ov, count) || count == 0) break;
    answer.append(buffer, count);
  }
  CloseHandle(event);
  CloseHandle(pipe);
  return answer;
}

TEST(ControlChannelWindows, AnswersLineByLineOnTheUsersPipe) {
  EchoHandler echo;
  ControlServer server(idle_loop(), pipe_name(), echo.handler(), current_control_user());
  auto client = ControlClient::connect(server.path());
  ASSERT_TRUE(client);
  EXPECT_EQ(client->request({{"action", "getState"}}), (Json{{"echo", {{"action", "getState"}}}}));
  EXPECT_EQ(client->request({{"action", "pair"}, {"pin", "123456"}})["echo"]["pin"], "123456");
  // A second client at the same time is served too.
  auto second = ControlClient::connect(server.path());
  ASSERT_TRUE(second);
  EXPECT_EQ(second->request({{"action", "zwei"}})["echo"]["action"], "zwei");

  // A request the handler cannot take is answered with an error; the connection goes on.
  auto refused = client->request("kein Objekt");
  EXPECT_EQ(refused["ok"], false);
  EXPECT_EQ(refused["error"], "Die Anfrage konnte nicht bearbeitet werden.");
  EXPECT_EQ(client->request({{"action", "weiter"}})["echo"]["action"], "weiter");

  // Lines that are no JSON are answered with an error, and the connection goes on; "\r\n" ends a
  // line as well.
  EXPECT_EQ(talk(server.path(), "kein json\r\n{\"action\":\"x\"}\n", 2),
            "{\"ok\":false,\"error\":\"Ungültige Anfrage: keine JSON-Zeile.\"}\n{\"echo\":{\"action\":\"x\"}}\n");
  // A line longer than the limit is answered with its error and ends the connection: the answer
  // still reaches the peer, then the end.
  EXPECT_EQ(talk(server.path(), std::string(ControlRequestReader::kMaxLineBytes + 10, 'x'), 2),
            "{\"ok\":false,\"error\":\"Ungültige Anfrage: Zeile zu lang.\"}\n");
  EXPECT_EQ(client->request({{"action", "noch da"}})["echo"]["action"], "noch da");
}

TEST(ControlChannelWindows, StreamsUntilThePeerGoesAndThenLetsGo) {
  EchoHandler echo;
  ControlServer server(idle_loop(), pipe_name(), echo.handler(), current_control_user());
  {
    auto client = ControlClient::connect(server.path());
    ASSERT_TRUE(client);
    client->send({{"action", "stream"}});
    for (int i = 0; i < 3; ++i) EXPECT_EQ(client->next(), (Json{{"line", i}}));
    std::shared_ptr<ControlConnection> connection;
    {
      std::unique_lock lock(echo.mutex);
      ASSERT_TRUE(echo.changed.wait_for(lock, 5s, [&] { return echo.streaming != nullptr; }));
      connection = echo.streaming;
    }
    connection->send(nlohmann::ordered_json{{"line", "später"}});
    EXPECT_EQ(client->next(), (Json{{"line", "später"}}));
  }
  std::unique_lock lock(echo.mutex);
  ASSERT_TRUE(echo.changed.wait_for(lock, 5s, [&] { return echo.closed == 1; }));
  EXPECT_TRUE(echo.streaming->closed());
  EXPECT_FALSE(echo.streaming->send(nlohmann::ordered_json{{"line", "zu spät"}}));
}

TEST(ControlChannelWindows, APeerOfAnotherUserGetsNoAnswer) {
  EchoHandler echo;
  // The server serves another user (SYSTEM): this process is the foreign peer.
  ControlServer server(idle_loop(), pipe_name(), echo.handler(), ControlUser{"S-1-5-18"});
  auto client = ControlClient::connect(server.path());
  ASSERT_TRUE(client);  // the pipe connects; the server closes at once
  try {
    client->send({{"action", "getState"}});
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(client->next());
  EXPECT_EQ(echo.handled, 0);
}

TEST(ControlChannelWindows, AQueueBeyondItsLimitEndsTheConnection) {
  EchoHandler echo;
  ControlServer server(idle_loop(), pipe_name(), echo.handler(), current_control_user());
  auto client = ControlClient::connect(server.path());
  ASSERT_TRUE(client);
  client->send({{"action", "flood"}});
  EXPECT_FALSE(client->next()) << "the queued lines are dropped with the connection";
  std::unique_lock lock(echo.mutex);
  EXPECT_TRUE(echo.changed.wait_for(lock, 5s, [&] { return echo.closed == 1; }));
}

TEST(ControlChannelWindows, ASecondServerOfTheNameFailsToStart) {
  if (GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version"))
    GTEST_SKIP() << "Wine does not enforce FILE_FLAG_FIRST_PIPE_INSTANCE";
  EchoHandler echo;
  ControlServer server(idle_loop(), pipe_name(), echo.handler(), current_control_user());
  EXPECT_THROW(ControlServer(idle_loop(), server.path(), echo.handler(), current_control_user()), std::system_error);
}

TEST(ControlChannelWindows, ThePipeAdmitsTheUserAlone) {
  EchoHandler echo;
  ControlServer server(idle_loop(), pipe_name(), echo.handler(), current_control_user());
  HANDLE pipe = CreateFileW(server.path().c_str(), GENERIC_READ | GENERIC_WRITE | READ_CONTROL, 0, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(
      GetSecurityInfo(pipe, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr, &descriptor),
      ERROR_SUCCESS);
  ASSERT_NE(dacl, nullptr);
  ASSERT_EQ(dacl->AceCount, 1);
  ACE_HEADER* header = nullptr;
  ASSERT_TRUE(GetAce(dacl, 0, reinterpret_cast<void**>(&header)));
  ASSERT_EQ(header->AceType, ACCESS_ALLOWED_ACE_TYPE);
  auto* ace = reinterpret_cast<ACCESS_ALLOWED_ACE*>(header);
  wchar_t* sid = nullptr;
  ASSERT_TRUE(ConvertSidToStringSidW(reinterpret_cast<PSID>(&ace->SidStart), &sid));
  EXPECT_EQ(std::wstring(sid), current_user_sid());
  LocalFree(sid);
  // Read and write, in their generic or their mapped form; never the right to change the pipe's
  // security or owner.
  EXPECT_NE(ace->Mask & (GENERIC_READ | FILE_READ_DATA), 0u);
  EXPECT_NE(ace->Mask & (GENERIC_WRITE | FILE_WRITE_DATA), 0u);
  EXPECT_EQ(ace->Mask & (WRITE_DAC | WRITE_OWNER | GENERIC_ALL), 0u);
  LocalFree(descriptor);
  CloseHandle(pipe);
}

TEST(ControlChannelWindows, AnAnswerThatDoesNotComeEndsTheWaitAtTheLimit) {
  EchoHandler echo;
  ControlServer server(idle_loop(), pipe_name(), echo.handler(), current_control_user());
  auto client = ControlClient::connect(server.path());
  ASSERT_TRUE(client);
  client->set_answer_time_limit(300ms);
  const auto start = Clock::now();
  EXPECT_THROW(client->request({{"action", "silent"}}), std::runtime_error);
  EXPECT_LT(Clock::now() - start, 5s);
  EXPECT_FALSE(ControlClient::connect(pipe_name())) << "nobody listens under a fresh name";
}

TEST(ControlChannelWindows, StoppingEndsPromptlyWithAndWithoutClients) {
  {
    EchoHandler echo;
    auto server = std::make_unique<ControlServer>(idle_loop(), pipe_name(), echo.handler(), current_control_user());
    std::this_thread::sleep_for(100ms);  // the accepting thread waits in ConnectNamedPipe
    const auto start = Clock::now();
    server.reset();
    EXPECT_LT(Clock::now() - start, 3s);
  }
  EchoHandler echo;
  auto server = std::make_unique<ControlServer>(idle_loop(), pipe_name(), echo.handler(), current_control_user());
  auto idle = ControlClient::connect(server->path());
  auto streaming = ControlClient::connect(server->path());
  ASSERT_TRUE(idle && streaming);
  EXPECT_EQ(idle->request({{"action", "a"}})["echo"]["action"], "a");
  streaming->send({{"action", "stream"}});
  EXPECT_EQ(streaming->next(), (Json{{"line", 0}}));
  const auto start = Clock::now();
  server.reset();
  EXPECT_LT(Clock::now() - start, 3s);
  EXPECT_EQ(echo.closed, 1) << "the stream's on_close ran";
  // The lines already written may still arrive; then the end.
  int more = 0;
  while (streaming->next()) ++more;
  EXPECT_LE(more, 2);
  EXPECT_FALSE(idle->next());
}

}  // namespace
}  // namespace vx::host
