// The control channel on Linux: a Unix-domain socket served from the host loop; the requests'
// handler runs on the channel's request threads (control_server.h says why).
#include "host/control/control_server.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <asio/local/stream_protocol.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/thread_pool.hpp>
#include <asio/write.hpp>
#include <cerrno>
#include <cstring>
#include <optional>
#include <set>
#include <system_error>

#include "core/runtime/diagnostics.h"
#include "host/commands/system_error.h"
#include "host/control/control_request_reader.h"
#include "host/exec/run_on_loop.h"
#include "host/platform/linux/socket_peer.h"

namespace vx::host {

namespace {

using asio::local::stream_protocol;

[[noreturn]] void fail(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

// How long the channel waits before it accepts again after accepting failed (out of descriptors:
// the waiting connection stays there, so trying again at once would spin).
constexpr std::chrono::milliseconds kAcceptBackoff{100};
// Requests handled at the same time: a pairing or a sign-in waiting for the network must not hold
// up another client's status.
constexpr std::size_t kRequestThreads = 4;

using RequestPool = asio::thread_pool;
using RequestOrder = asio::strand<RequestPool::executor_type>;

}  // namespace

// ---- connection

// Everything but `wake` is used on the host loop's thread only.
struct ControlConnection::Channel {
  explicit Channel(stream_protocol::socket peer) : socket(std::move(peer)) {}
  stream_protocol::socket socket;
  std::function<void()> wake;  // posts a turn of the writer onto the loop
  ControlRequestReader reader;
  std::string pending_write;  // being written
  bool writing = false;
  bool peer_done = false;  // the peer has said all (or the reader ended); answers still go out
  int in_flight = 0;       // batches of requests handed to the request threads and not yet done
  std::optional<RequestOrder> requests;  // the connection's requests, one at a time in arrival order
  bool ended = false;
  char buffer[8192];
};

ControlConnection::ControlConnection(std::unique_ptr<Channel> channel) : channel_(std::move(channel)) {}
ControlConnection::~ControlConnection() = default;

void ControlConnection::wake() const {
  if (channel_->wake) channel_->wake();
}

void ControlConnection::release_channel() {
  asio::error_code ignored;
  channel_->socket.shutdown(stream_protocol::socket::shutdown_both, ignored);
  channel_->socket.close(ignored);
}

// ---- server

// What the loop's pending operations share with the server. They hold it, not the server: an
// operation that completes after the server is gone finds `stopping` set and does nothing.
struct ControlServer::Listener {
  Listener(ControlServer& server, asio::io_context& loop, uid_t allowed_uid)
      : server(server), loop(loop), allowed_uid(allowed_uid), acceptor(loop), backoff(loop) {}

  ControlServer& server;
  asio::io_context& loop;
  const uid_t allowed_uid;
  std::atomic<bool> stopping{false};
  stream_protocol::acceptor acceptor;
  asio::steady_timer backoff;
  std::set<std::shared_ptr<ControlConnection>> connections;
  // The handler may wait for the core thread: it runs here, never on the loop; each connection's
  // requests in arrival order (a strand), different connections' side by side.
  RequestPool requests{kRequestThreads};

  static void accept_next(const std::shared_ptr<Listener>& self);
  static void admit(const std::shared_ptr<Listener>& self, stream_protocol::socket peer);
  static void read_next(const std::shared_ptr<Listener>& self, const std::shared_ptr<ControlConnection>& connection);
  static void write_next(const std::shared_ptr<Listener>& self, const std::shared_ptr<ControlConnection>& connection);
  static void end(const std::shared_ptr<Listener>& self, const std::shared_ptr<ControlConnection>& connection);
};

ControlServer::ControlServer(asio::io_context& loop, std::filesystem::path path, ControlHandler handler,
                             ControlUser allowed_user)
    : path_(std::move(path)), handler_(std::move(handler)), allowed_user_(std::move(allowed_user)) {
  uid_t allowed_uid = static_cast<uid_t>(-1);  // nobody, for an id that is no number
  try {
    std::size_t end = 0;
    unsigned long value = std::stoul(allowed_user_.id, &end);
    if (end == allowed_user_.id.size()) allowed_uid = static_cast<uid_t>(value);
  } catch (const std::exception&) {
  }

  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path_.native().size() >= sizeof address.sun_path) {
    errno = ENAMETOOLONG;
    fail(path_.string());
  }
  std::memcpy(address.sun_path, path_.c_str(), path_.native().size() + 1);

  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) fail("socket");
  // The socket file takes its mode from the socket at bind time: owner only, never a moment
  // with wider rights.
  ::fchmod(fd, 0600);
  ::unlink(path_.c_str());
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::chmod(path_.c_str(), 0600) != 0 ||
      ::listen(fd, 16) != 0) {
    int error = errno;
    ::close(fd);
    errno = error;
    fail(path_.string());
  }
  listener_ = std::make_shared<Listener>(*this, loop, allowed_uid);
  asio::error_code error;
  listener_->acceptor.assign(stream_protocol(), fd, error);
  if (error) {
    ::close(fd);
    ::unlink(path_.c_str());
    throw std::system_error(error.value(), std::generic_category(), "control channel");
  }
  asio::post(loop, [self = listener_] { Listener::accept_next(self); });
}

ControlServer::~ControlServer() {
  // On the loop, so that no operation of a connection runs meanwhile: from here on none of them
  // reaches this server.
  run_on_loop(listener_->loop, [self = listener_] {
    self->stopping = true;
    asio::error_code ignored;
    self->acceptor.close(ignored);
    self->backoff.cancel();
    auto connections = self->connections;
    for (const auto& connection : connections) Listener::end(self, connection);
  });
  // A handler that runs at the moment finishes (its answer goes nowhere); queued ones are dropped.
  listener_->requests.stop();
  listener_->requests.join();
  ::unlink(path_.c_str());
}

void ControlServer::Listener::accept_next(const std::shared_ptr<Listener>& self) {
  self->acceptor.async_accept([self](const asio::error_code& error, stream_protocol::socket peer) {
    if (self->stopping || error == asio::error::operation_aborted) return;
    if (!error) {
      admit(self, std::move(peer));
      accept_next(self);
      return;
    }
    self->backoff.expires_after(kAcceptBackoff);
    self->backoff.async_wait([self](const asio::error_code&) {
      if (!self->stopping) accept_next(self);
    });
  });
}

void ControlServer::Listener::admit(const std::shared_ptr<Listener>& self, stream_protocol::socket peer) {
  auto uid = peer_uid(peer.native_handle());
  if (!uid || *uid != self->allowed_uid) {
    // Another user's program (or root) has no business with this user's bridge.
    core::diagnostic("control channel: connection of another user refused");
    return;  // closed with `peer`
  }
  auto connection = std::make_shared<ControlConnection>(std::make_unique<ControlConnection::Channel>(std::move(peer)));
  connection->channel_->requests.emplace(asio::make_strand(self->requests.get_executor()));
  std::weak_ptr<ControlConnection> weak = connection;
  connection->channel_->wake = [self, weak] {
    asio::post(self->loop, [self, weak] {
      if (self->stopping) return;
      if (auto open = weak.lock()) write_next(self, open);
    });
  };
  self->connections.insert(connection);
  read_next(self, connection);
}

void ControlServer::Listener::read_next(const std::shared_ptr<Listener>& self,
                                        const std::shared_ptr<ControlConnection>& connection) {
  ControlConnection::Channel& channel = *connection->channel_;
  channel.socket.async_read_some(asio::buffer(channel.buffer),
                                 [self, connection](const asio::error_code& error, std::size_t n) {
                                   if (self->stopping) return;
                                   ControlConnection::Channel& channel = *connection->channel_;
                                   if (channel.ended) return;
                                   if (error == asio::error::eof || (!error && n == 0)) {
                                     channel.peer_done = true;
                                     write_next(self, connection);
                                     return;
                                   }
                                   if (error) {
                                     end(self, connection);
                                     return;
                                   }
                                   auto items = channel.reader.feed(std::string_view(channel.buffer, n));
                                   if (channel.reader.ended()) channel.peer_done = true;
                                   if (!items.empty()) {
                                     ++channel.in_flight;
                                     asio::post(*channel.requests, [self, connection, items = std::move(items)]() mutable {
                                       if (!self->stopping) self->server.serve_requests(connection, std::move(items));
                                       asio::post(self->loop, [self, connection] {
                                         if (self->stopping) return;
                                         --connection->channel_->in_flight;
                                         write_next(self, connection);
                                       });
                                     });
                                   }
                                   if (channel.peer_done) {
                                     write_next(self, connection);
                                     return;
                                   }
                                   read_next(self, connection);
                                 });
}

// One turn of the writer: writes what is queued, or ends the connection when it is closed, or
// when the peer has said all and every answer is out.
void ControlServer::Listener::write_next(const std::shared_ptr<Listener>& self,
                                         const std::shared_ptr<ControlConnection>& connection) {
  ControlConnection::Channel& channel = *connection->channel_;
  if (channel.ended || channel.writing) return;
  if (!connection->take_outgoing(channel.pending_write)) {
    end(self, connection);
    return;
  }
  if (channel.pending_write.empty()) {
    if (channel.peer_done && channel.in_flight == 0) end(self, connection);
    return;
  }
  channel.writing = true;
  asio::async_write(channel.socket, asio::buffer(channel.pending_write),
                    [self, connection](const asio::error_code& error, std::size_t) {
                      if (self->stopping) return;
                      ControlConnection::Channel& channel = *connection->channel_;
                      channel.writing = false;
                      channel.pending_write.clear();
                      if (error) {
                        end(self, connection);
                        return;
                      }
                      write_next(self, connection);
                    });
}

void ControlServer::Listener::end(const std::shared_ptr<Listener>& self,
                                  const std::shared_ptr<ControlConnection>& connection) {
  ControlConnection::Channel& channel = *connection->channel_;
  if (channel.ended) return;
  channel.ended = true;
  connection->close_now();
  self->connections.erase(connection);
}

}  // namespace vx::host
