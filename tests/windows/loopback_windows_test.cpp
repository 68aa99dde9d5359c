// The loopback endpoint on Windows: the same server as on Linux (Asio, here on IOCP) answers the
// same bytes, and the connection table's owners (GetExtendedTcpTable, the process tokens) let
// only this user's own connections through.
#include <iphlpapi.h>
#include <windows.h>
#include <winsock2.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <asio.hpp>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>

#include "host/exec/host_loop.h"
#include "host/loopback/loopback_server.h"
#include "host/platform/windows/wide_text.h"
#include "tests/support/free_port.h"

namespace vx::host {
namespace {

using asio::ip::tcp;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

const std::string kStatusBody =
    R"({"status":"connected","version":"2.6.0","paired":true,"runtime":"native","platform":"desktop"})";
const std::string kPasteBody = R"({"success":true,"message":"Tastatursimulation ausgeführt"})";

std::string ok_answer(const std::string& body, const std::string& cors = "Access-Control-Allow-Origin: *\r\n") {
  return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n" + cors +
         "Access-Control-Allow-Private-Network: true\r\nConnection: close\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}
const std::string kPreflight =
    "HTTP/1.1 204 No Content\r\nAccess-Control-Allow-Origin: *\r\n"
    "Access-Control-Allow-Methods: GET, POST, OPTIONS\r\n"
    "Access-Control-Allow-Headers: Content-Type, Authorization, X-Requested-With, *\r\n"
    "Access-Control-Allow-Private-Network: true\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
const std::string kNotFound =
    "HTTP/1.1 404 Not Found\r\nAccess-Control-Allow-Origin: *\r\nAccess-Control-Allow-Private-Network: true\r\n"
    "Connection: close\r\nContent-Length: 0\r\n\r\n";
const std::string kForbidden = "HTTP/1.1 403 Forbidden\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";

tcp::endpoint loopback(int port) { return {asio::ip::address_v4::loopback(), static_cast<unsigned short>(port)}; }

// Sends the parts of a request on one connection (pausing between them) and reads the answer to
// its end.
std::string talk(int port, const std::vector<std::string>& parts) {
  asio::io_context io;
  tcp::socket socket(io);
  socket.connect(loopback(port));
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    asio::write(socket, asio::buffer(parts[i]));
  }
  std::string answer;
  char buffer[4096];
  for (asio::error_code error; !error;) answer.append(buffer, socket.read_some(asio::buffer(buffer), error));
  return answer;
}
std::string talk(int port, const std::string& request) { return talk(port, std::vector<std::string>{request}); }

// A connection table that names one account for every caller.
class FixedOwners final : public SocketOwners {
 public:
  explicit FixedOwners(std::optional<std::string> caller) : caller_(std::move(caller)) {}
  std::string own_account() const override { return kOwn; }
  static constexpr const char* kOwn = "S-1-5-21-1-2-3-1000";
  std::optional<std::string> peer_account(const AcceptedConnection&) override { return caller_; }
  std::optional<PortHolder> port_holder(std::uint16_t) override { return std::nullopt; }

 private:
  std::optional<std::string> caller_;
};

class LoopbackWindowsTest : public ::testing::Test {
 protected:
  void start(std::shared_ptr<SocketOwners> owners = std::make_shared<FixedOwners>(FixedOwners::kOwn)) {
    server_.reset();
    port_ = vx::test::free_port();
    LoopbackOptions options;
    options.peers.port = port_;
    options.peers.allowed_origins = {"https://app.velantrix.de"};
    options.owners = std::move(owners);
    server_ = start_loopback_server(
        loop_.context(), last_posted_text_,
        [this](const std::optional<std::string>& text) {
          std::lock_guard lock(mutex_);
          pasted_.push_back(text.value_or("<keystroke only>"));
        },
        options);
    ASSERT_TRUE(server_->listening());
  }

  std::vector<std::string> pasted() {
    std::lock_guard lock(mutex_);
    return pasted_;
  }

  LastPostedText last_posted_text_;
  std::mutex mutex_;
  std::vector<std::string> pasted_;
  int port_ = 0;
  HostLoop loop_;
  std::unique_ptr<LoopbackServer> server_;
};

// Callers of this bridge's own account are served with the same bytes as on Linux.
TEST_F(LoopbackWindowsTest, OwnConnectionsAreServedByteForByteAsOnLinux) {
  start();
  EXPECT_TRUE(server_->status().peers_checked);
  EXPECT_EQ(loopback_notice(server_->status()), std::nullopt);

  const std::string host = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
  struct Case {
    std::string request;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"GET / HTTP/1.1\r\n" + host + "\r\n", ok_answer(kStatusBody)},
      {"GET /status?x=1 HTTP/1.1\r\n\r\n", ok_answer(kStatusBody)},
      {"GET\u00A0/status\u2003HTTP/1.1\r\n\r\n", ok_answer(kStatusBody)},
      {"GET", ok_answer(kStatusBody)},
      {"GET /STATUS HTTP/1.1\r\n\r\n", kNotFound},
      {"GET /status\xff HTTP/1.1\r\n\r\n", kNotFound},
      {"OPTIONS /whatever HTTP/1.1\r\n" + host + "\r\n", kPreflight},
      {"GET /status HTTP/1.1\r\nOrigin: https://evil.example\r\n\r\n", kForbidden},
      {"POST /paste HTTP/1.1\r\nHost: 127.0.0.1:12481\r\n\r\n{\"text\":\"x\"}", kForbidden},
      {"GET /status HTTP/1.1\r\nOrigin: https://app.velantrix.de\r\n\r\n",
       ok_answer(kStatusBody, "Access-Control-Allow-Origin: https://app.velantrix.de\r\nVary: Origin\r\n")},
  };
  for (const Case& c : cases) EXPECT_EQ(talk(port_, c.request), c.answer) << c.request;
  EXPECT_THAT(pasted(), IsEmpty());

  // The paste route: the text is stored and pasted before the answer; a body announced with
  // Content-Length is waited for; a body without usable text only sends the keystroke.
  EXPECT_EQ(talk(port_, "POST /paste HTTP/1.1\r\n" + host + "\r\n{\"text\":\" Grüße € 42 \"}"), ok_answer(kPasteBody));
  EXPECT_EQ(
      talk(port_, std::vector<std::string>{"POST /paste HTTP/1.1\r\nContent-Length: 14\r\n\r\n", "{\"text\":\"abc\"}"}),
      ok_answer(kPasteBody));
  EXPECT_EQ(talk(port_, "POST /paste HTTP/1.1\r\n\r\nkein json"), ok_answer(kPasteBody));
  EXPECT_THAT(pasted(), ElementsAre(" Grüße € 42 ", "abc", "<keystroke only>"));
  EXPECT_EQ(last_posted_text_.get(), "abc");
}

TEST_F(LoopbackWindowsTest, CallersOfAnotherOrNoAccountAreRefusedAndChangeNothing) {
  for (const std::optional<std::string>& caller :
       {std::optional<std::string>("S-1-5-21-1-2-3-1001"), std::optional<std::string>()}) {
    start(std::make_shared<FixedOwners>(caller));
    last_posted_text_.set("vorher");
    EXPECT_EQ(talk(port_, "POST /paste HTTP/1.1\r\n\r\n{\"text\":\"FREMD\"}"), kForbidden);
    EXPECT_EQ(talk(port_, "GET /status HTTP/1.1\r\n\r\n"), kForbidden);
    EXPECT_EQ(last_posted_text_.get(), "vorher");
  }
  EXPECT_THAT(pasted(), IsEmpty());
  // No account behind the start-up check's own connection either: the status says why.
  EXPECT_FALSE(server_->status().peers_checked);
  EXPECT_THAT(loopback_notice(server_->status()),
              ::testing::Optional(::testing::HasSubstr(
                  "lehnt alle Anfragen ab: Das System gibt nicht preis, welchem Benutzer eine Verbindung gehört (die "
                  "Verbindungstabelle des Systems nennt keine Prozess-IDs oder der Prozess ist nicht lesbar).")));
}

// The system's table behind the endpoint: a connection of this process is served exactly when
// the table names its process (and so this account); where it names none (Wine leaves the
// owner's PID at 0 for most sockets), it is refused like any other unknown caller, and the
// status says from the start that every request is refused.
TEST_F(LoopbackWindowsTest, WithTheSystemTableOwnConnectionsAreServedOrAllAreRefused) {
  start(system_socket_owners());
  const LoopbackStatus status = server_->status();
  const std::string answer = talk(port_, "POST /paste HTTP/1.1\r\n\r\n{\"text\":\"eigen\"}");
  if (answer == kForbidden) {
    EXPECT_EQ(last_posted_text_.get(), "");
    EXPECT_THAT(pasted(), IsEmpty());
  } else {
    EXPECT_EQ(answer, ok_answer(kPasteBody));
    EXPECT_EQ(last_posted_text_.get(), "eigen");
  }
  if (!status.peers_checked) {
    EXPECT_THAT(loopback_notice(status), ::testing::Optional(::testing::HasSubstr("lehnt alle Anfragen ab")));
    EXPECT_THAT(loopback_notice(status), ::testing::Optional(::testing::HasSubstr("keine Prozess-IDs")));
  }
  std::printf("[ INFO     ] own connection %s, start-up check %s\n", answer == kForbidden ? "refused" : "served",
              status.peers_checked ? "found this account" : "found no owner");
}

// The PID the system's table shows for the socket at `local` talking to `remote`; 0 for none.
DWORD table_pid(Ipv4Endpoint local, Ipv4Endpoint remote, DWORD state) {
  DWORD size = 0;
  GetExtendedTcpTable(nullptr, &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_ALL, 0);
  std::vector<unsigned char> buffer(size + 4096);
  size = static_cast<DWORD>(buffer.size());
  if (GetExtendedTcpTable(buffer.data(), &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_ALL, 0) != NO_ERROR) return 0;
  const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buffer.data());
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    const MIB_TCPROW_OWNER_PID& row = table->table[i];
    if (row.dwState == state && ntohl(row.dwLocalAddr) == local.address &&
        ntohs(static_cast<u_short>(row.dwLocalPort)) == local.port &&
        (state == MIB_TCP_STATE_LISTEN ||
         (ntohl(row.dwRemoteAddr) == remote.address && ntohs(static_cast<u_short>(row.dwRemotePort)) == remote.port)))
      return row.dwOwningPid;
  }
  return 0;
}

// The table itself, for real sockets of this process.
// Every answer must be this account where the table names this process, and nothing where it
// names none (PID 0) or has no such row: an unknown owner never passes for this user.
TEST(WindowsSocketOwners, NamesThisAccountWhereTheTableNamesThisProcessAndNobodyElse) {
  auto owners = system_socket_owners();
  const std::string own = owners->own_account();
  EXPECT_THAT(own, StartsWith("S-1-"));

  asio::io_context io;
  tcp::acceptor listener(io);
  listener.open(tcp::v4());
  listener.bind(loopback(0));
  listener.listen();
  const std::uint16_t port = listener.local_endpoint().port();
  tcp::socket client(io);
  client.connect(loopback(port));
  tcp::socket accepted = listener.accept();
  asio::write(client, asio::buffer("x", 1));
  char byte;
  accepted.read_some(asio::buffer(&byte, 1));

  const Ipv4Endpoint server_end{0x7F000001, port};
  const Ipv4Endpoint client_end{0x7F000001, client.local_endpoint().port()};
  int named = 0;
  // The client's socket (what the endpoint asks about) and the accepted one, seen from the other end.
  for (const AcceptedConnection& connection :
       {AcceptedConnection{server_end, client_end}, AcceptedConnection{client_end, server_end}}) {
    const DWORD pid = table_pid(connection.peer, connection.local, MIB_TCP_STATE_ESTAB);
    SCOPED_TRACE("PID in the table: " + std::to_string(pid));
    if (pid != 0) ++named;
    EXPECT_EQ(pid == 0 || pid == GetCurrentProcessId(), true);
    EXPECT_EQ(owners->peer_account(connection), pid != 0 ? std::optional(own) : std::nullopt);
  }
  // A connection that does not exist has no owner.
  EXPECT_EQ(owners->peer_account({server_end, {0x7F000001, static_cast<std::uint16_t>(port + 1)}}), std::nullopt);

  // Who listens on the port: this process, by its program's name, where the table names it.
  const DWORD listener_pid = table_pid(server_end, {}, MIB_TCP_STATE_LISTEN);
  const std::optional<PortHolder> holder = owners->port_holder(port);
  if (listener_pid != 0) {
    ++named;
    ASSERT_TRUE(holder);
    EXPECT_EQ(holder->account, own);
    EXPECT_EQ(holder->pid, static_cast<long>(GetCurrentProcessId()));
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    EXPECT_EQ(holder->program, to_utf8(std::filesystem::path(self).filename().wstring()));
    EXPECT_TRUE(holder->user);
  } else {
    EXPECT_EQ(holder, std::nullopt);
  }
  EXPECT_EQ(owners->port_holder(static_cast<std::uint16_t>(vx::test::free_port())), std::nullopt);
  std::printf("[ INFO     ] the table named this process for %d of 3 sockets\n", named);
}

TEST(LoopbackWindows, APortInUseIsReportedWithItsHolder) {
  asio::io_context io;
  tcp::acceptor taken(io);
  taken.open(tcp::v4());  // no SO_REUSEADDR: on Windows it would let the endpoint bind as well
  taken.bind(loopback(0));
  taken.listen();

  LastPostedText text;
  LoopbackOptions options;
  options.peers.port = taken.local_endpoint().port();
  HostLoop loop;
  auto server = start_loopback_server(loop.context(), text, [](const std::optional<std::string>&) {}, options);
  EXPECT_FALSE(server->listening());
  const LoopbackStatus status = server->status();
  EXPECT_EQ(status.bind_error, EADDRINUSE);
  // Who holds it, where the table names the process (Wine mostly does not).
  if (status.holder) {
    EXPECT_EQ(status.holder->pid, static_cast<long>(GetCurrentProcessId()));
    EXPECT_THAT(loopback_notice(status), ::testing::Optional(::testing::HasSubstr("Der Port ist belegt von „")));
  } else {
    EXPECT_THAT(loopback_notice(status),
                ::testing::Optional(::testing::HasSubstr("Der Port ist von einem anderen Programm belegt.")));
  }
}

}  // namespace
}  // namespace vx::host
