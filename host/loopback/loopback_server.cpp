#include "host/loopback/loopback_server.h"

#include <asio.hpp>
#include <asio/redirect_error.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <cstdio>
#include <cstdlib>
#include <future>

#include "host/commands/system_error.h"
#include "host/exec/run_on_loop.h"

namespace vx::host {

namespace {

using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

// Every wait completes with its error code instead of an exception, so a failed read and a
// passed deadline are told apart by which of them completed first.
constexpr auto kAsTuple = asio::experimental::as_tuple(asio::use_awaitable);

constexpr size_t kReadBufferSize = 65536;
// After the answer, what the peer still sends is discarded for at most this long, so closing
// with unread input does not reset the connection before the peer has read the answer.
constexpr std::chrono::milliseconds kLingerLimit{500};
// How long the endpoint waits before it accepts again after accepting failed (out of
// descriptors or memory: the waiting connection stays there, so trying again at once would spin).
constexpr std::chrono::milliseconds kAcceptBackoff{100};
// How long the start-up check waits for its own connection to arrive in the accept queue.
constexpr std::chrono::milliseconds kSelfCheckWait{1000};

// The addresses of an accepted (or connected) socket; nothing when the system cannot tell.
std::optional<AcceptedConnection> addresses_of(const tcp::socket& socket) {
  asio::error_code local_error, peer_error;
  const tcp::endpoint local = socket.local_endpoint(local_error);
  const tcp::endpoint peer = socket.remote_endpoint(peer_error);
  if (local_error || peer_error || !local.address().is_v4() || !peer.address().is_v4()) return std::nullopt;
  return AcceptedConnection{{local.address().to_v4().to_uint(), local.port()},
                            {peer.address().to_v4().to_uint(), peer.port()}};
}

class AsioLoopbackServer final : public LoopbackServer {
 public:
  AsioLoopbackServer(asio::io_context& loop, LastPostedText& last_posted_text, LoopbackPaste paste,
                     LoopbackOptions options)
      : loop_(loop),
        endpoint_(
            last_posted_text, [this](const std::optional<std::string>& text) { requested_paste_.emplace(text); },
            options.peers),
        paste_(std::move(paste)),
        paste_executor_(options.paste_executor),
        owners_(std::move(options.owners)),
        read_limit_(options.read_limit) {
    if (!owners_) owners_ = system_socket_owners();
    status_.port = options.peers.port;
  }

  // A connection being served is finished first (its paste included); one waiting for its bytes
  // is dropped.
  ~AsioLoopbackServer() override {
    run_on_loop(loop_, [this] {
      stopping_ = true;
      asio::error_code ignored;
      acceptor_.close(ignored);
      if (current_ && !pasting_) current_->close(ignored);
    });
    if (served_.valid()) served_.wait();
  }

  bool listening() const override { return status_.listening; }
  int port() const override { return status_.port; }
  LoopbackStatus status() const override { return status_; }

  // Binds 127.0.0.1:port; when the port is taken, looks up who holds it.
  void bind_listener() {
    const tcp::endpoint where(asio::ip::address_v4::loopback(), static_cast<unsigned short>(status_.port));
    asio::error_code error;
    acceptor_.open(where.protocol(), error);
#ifndef _WIN32
    // A restarted bridge must not wait for its old connections' TIME_WAIT. Windows binds past
    // those anyway, and there the option would let a second program bind the very same port.
    if (!error) acceptor_.set_option(tcp::acceptor::reuse_address(true), error);
#endif
    if (!error) acceptor_.bind(where, error);
    if (!error) acceptor_.listen(128, error);
    if (error) {
      // Asio's own system category carries the system's codes (errno, or Winsock's on Windows).
      status_.bind_error = system_error_number(
          error.category() == asio::system_category() ? std::error_code(error.value(), std::system_category()) : error);
      asio::error_code ignored;
      acceptor_.close(ignored);
      if (error == asio::error::address_in_use)
        status_.holder = owners_->port_holder(static_cast<std::uint16_t>(status_.port));
      return;
    }
    status_.listening = true;
    status_.peers_checked = owners_can_be_found();
  }

  void start() {
    auto served = std::make_shared<std::promise<void>>();
    served_ = served->get_future();
    asio::co_spawn(loop_, serve(), [served](std::exception_ptr) { served->set_value(); });
  }

 private:
  asio::awaitable<void> serve() {
    asio::steady_timer pause(loop_);
    for (;;) {
      auto [error, connection] = co_await acceptor_.async_accept(kAsTuple);
      if (error == asio::error::operation_aborted || stopping_) co_return;
      if (error) {
        pause.expires_after(kAcceptBackoff);
        co_await pause.async_wait(kAsTuple);
        continue;
      }
      current_ = &connection;
      co_await handle(connection);
      current_ = nullptr;
      if (stopping_) co_return;
    }
  }

  // Reads the request: one read, or, when the header block announces a body with
  // Content-Length, on until that body has arrived, the buffer is full or the read limit ends.
  asio::awaitable<std::string> read_request(tcp::socket& connection) {
    asio::steady_timer deadline(loop_, read_limit_);
    std::string request(kReadBufferSize, '\0');
    std::size_t received = 0;
    for (;;) {
      auto buffer = asio::buffer(request.data() + received, request.size() - received);
      auto first = co_await (connection.async_read_some(buffer, kAsTuple) || deadline.async_wait(kAsTuple));
      if (first.index() != 0) break;
      auto [error, n] = std::get<0>(first);
      if (error || n == 0) break;
      received += n;
      std::optional<std::size_t> wanted = announced_request_size(std::string_view(request.data(), received));
      if (!wanted || received >= *wanted || received == request.size()) break;
    }
    request.resize(received);
    co_return request;
  }

  // Connects to the listener and looks itself up: where the system does not tell whose a
  // connection is, every request would be refused, and the operator has to know why. Runs
  // before the endpoint serves; the connection is accepted on the loop.
  bool owners_can_be_found() {
    tcp::socket client(loop_);
    asio::error_code error;
    client.connect(tcp::endpoint(asio::ip::address_v4::loopback(), static_cast<unsigned short>(status_.port)), error);
    const std::optional<AcceptedConnection> mine = error ? std::nullopt : addresses_of(client);
    if (!mine) return false;
    auto found = std::make_shared<std::promise<bool>>();
    std::future<bool> answer = found->get_future();
    asio::co_spawn(loop_, accept_own_connection(mine->local),
                   [found](std::exception_ptr failed, bool mine) { found->set_value(!failed && mine); });
    const bool result = answer.get();
    client.close(error);
    return result;
  }

  // Another program may connect in the same moment: its connection is closed unanswered.
  asio::awaitable<bool> accept_own_connection(Ipv4Endpoint mine) {
    asio::steady_timer limit(loop_, kSelfCheckWait);
    for (;;) {
      auto first = co_await (acceptor_.async_accept(kAsTuple) || limit.async_wait(kAsTuple));
      if (first.index() != 0) co_return false;
      auto& [error, accepted] = std::get<0>(first);
      if (error) co_return false;
      const std::optional<AcceptedConnection> connection = addresses_of(accepted);
      if (connection && connection->peer == mine) co_return peer_user(*owners_, *connection) == PeerUser::same;
    }
  }

  // Whose process called: looked up as soon as the connection is accepted, while the caller
  // most likely still holds its socket (one that it closed has no owner any more).
  PeerUser caller(const tcp::socket& connection) {
    const std::optional<AcceptedConnection> addresses = addresses_of(connection);
    return addresses ? peer_user(*owners_, *addresses) : PeerUser::unknown;
  }

  asio::awaitable<void> handle(tcp::socket& connection) {
    const PeerUser peer = caller(connection);
    const std::string request = co_await read_request(connection);
    if (request.empty() || stopping_) co_return;

    requested_paste_.reset();
    const std::string answer = endpoint_.answer(request, peer);
    if (requested_paste_) {
      pasting_ = true;
      co_await run_paste(std::move(*requested_paste_));
      pasting_ = false;
      if (stopping_) co_return;
    }
    auto [error, sent] = co_await asio::async_write(connection, asio::buffer(answer), kAsTuple);
    if (error) co_return;
    co_await linger(connection);
  }

  // The paste on the command executor; the loop goes on serving its other descriptors meanwhile.
  asio::awaitable<void> run_paste(std::optional<std::string> text) {
    if (!paste_executor_) {
      paste_(text);
      co_return;
    }
    // The paste's end is signalled by cancelling a timer that would never expire: no lambda with
    // captures is part of the co_await expression (GCC 12 destroys such temporaries twice).
    auto done = std::make_shared<asio::steady_timer>(loop_, asio::steady_timer::time_point::max());
    auto shared_text = std::make_shared<const std::optional<std::string>>(std::move(text));
    paste_executor_->post([this, done, shared_text] {
      try {
        paste_(*shared_text);
      } catch (...) {
        // The outcome of a paste is not reported; the answer still goes out.
      }
      asio::post(done->get_executor(), [done] { done->cancel(); });
    });
    asio::error_code ended;
    co_await done->async_wait(asio::redirect_error(asio::use_awaitable, ended));
  }

  asio::awaitable<void> linger(tcp::socket& connection) {
    asio::error_code ignored;
    connection.shutdown(tcp::socket::shutdown_send, ignored);
    asio::steady_timer deadline(loop_, kLingerLimit);
    char discard[4096];
    for (;;) {
      auto first =
          co_await (connection.async_read_some(asio::buffer(discard), kAsTuple) || deadline.async_wait(kAsTuple));
      if (first.index() != 0 || std::get<0>(std::get<0>(first))) co_return;
    }
  }

  asio::io_context& loop_;
  tcp::acceptor acceptor_{loop_};
  // What the endpoint asked to paste for the request being answered (on the loop).
  std::optional<std::optional<std::string>> requested_paste_;
  LoopbackEndpoint endpoint_;
  LoopbackPaste paste_;
  CommandExecutor* paste_executor_;
  std::shared_ptr<SocketOwners> owners_;
  LoopbackStatus status_;
  std::chrono::milliseconds read_limit_;
  // Loop state: the connection being served, and whether its paste runs.
  tcp::socket* current_ = nullptr;
  bool pasting_ = false;
  bool stopping_ = false;
  std::future<void> served_;  // ready once serve() has ended
};

}  // namespace

LoopbackOptions loopback_options(const std::vector<std::string>& extra_origins) {
  LoopbackOptions options;
  if (const char* port = std::getenv("VELANTRIX_LOOPBACK_PORT")) {
    char* end = nullptr;
    long value = std::strtol(port, &end, 10);
    if (end != port && *end == '\0' && value > 0 && value < 65536) options.peers.port = static_cast<int>(value);
  }
  options.peers.allowed_origins.push_back(VX_WEB_APP_ORIGIN);
  options.peers.allowed_origins.insert(options.peers.allowed_origins.end(), extra_origins.begin(), extra_origins.end());
  return options;
}

std::unique_ptr<LoopbackServer> start_loopback_server(asio::io_context& loop, LastPostedText& last_posted_text,
                                                      LoopbackPaste paste, LoopbackOptions options) {
  auto server = std::make_unique<AsioLoopbackServer>(loop, last_posted_text, std::move(paste), std::move(options));
  server->bind_listener();
  if (server->listening()) server->start();
  return server;
}

}  // namespace vx::host
