// The control channel on Linux: a Unix-domain socket, a thread per connection, poll() with an
// eventfd to wake a connection when lines are queued or the server stops.
#include "host/control/control_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <list>
#include <system_error>
#include <thread>

#include "core/runtime/diagnostics.h"
#include "host/commands/system_error.h"
#include "host/control/control_request_reader.h"
#include "host/platform/linux/socket_peer.h"

namespace vx::host {

namespace {

[[noreturn]] void fail(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

void signal_fd(int fd) {
  std::uint64_t one = 1;
  (void)!::write(fd, &one, sizeof one);
}

}  // namespace

// ---- connection

struct ControlConnection::Channel {
  int fd;
  int wake_fd;
  ~Channel() {
    ::close(fd);
    ::close(wake_fd);
  }
};

ControlConnection::ControlConnection(std::unique_ptr<Channel> channel) : channel_(std::move(channel)) {}
ControlConnection::~ControlConnection() = default;

void ControlConnection::wake() const { signal_fd(channel_->wake_fd); }

void ControlConnection::release_channel() { ::shutdown(channel_->fd, SHUT_RDWR); }

// ---- server

struct ControlServer::Listener {
  ControlServer& server;
  uid_t allowed_uid;
  int listen_fd = -1;
  int stop_fd = -1;
  std::thread accept_thread;

  void accept_loop();
};

ControlServer::ControlServer(std::filesystem::path path, ControlHandler handler, ControlUser allowed_user)
    : path_(std::move(path)), handler_(std::move(handler)), allowed_user_(std::move(allowed_user)) {
  uid_t allowed_uid = static_cast<uid_t>(-1);  // nobody, for an id that is no number
  try {
    std::size_t end = 0;
    unsigned long value = std::stoul(allowed_user_.id, &end);
    if (end == allowed_user_.id.size()) allowed_uid = static_cast<uid_t>(value);
  } catch (const std::exception&) {
  }
  listener_.reset(new Listener{*this, allowed_uid});
  Listener& listener = *listener_;

  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path_.native().size() >= sizeof address.sun_path) {
    errno = ENAMETOOLONG;
    fail(path_.string());
  }
  std::memcpy(address.sun_path, path_.c_str(), path_.native().size() + 1);

  listener.listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener.listen_fd < 0) fail("socket");
  // The socket file takes its mode from the socket at bind time: owner only, never a moment
  // with wider rights.
  ::fchmod(listener.listen_fd, 0600);
  ::unlink(path_.c_str());
  if (::bind(listener.listen_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::chmod(path_.c_str(), 0600) != 0 || ::listen(listener.listen_fd, 16) != 0) {
    int error = errno;
    ::close(listener.listen_fd);
    errno = error;
    fail(path_.string());
  }
  listener.stop_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (listener.stop_fd < 0) {
    int error = errno;
    ::close(listener.listen_fd);
    ::unlink(path_.c_str());
    errno = error;
    fail("eventfd");
  }
  listener.accept_thread = std::thread([&listener] { listener.accept_loop(); });
}

ControlServer::~ControlServer() {
  stopping_ = true;
  signal_fd(listener_->stop_fd);
  listener_->accept_thread.join();
  connections_.end_all();
  ::close(listener_->listen_fd);
  ::close(listener_->stop_fd);
  ::unlink(path_.c_str());
}

void ControlServer::Listener::accept_loop() {
  while (!server.stopping_) {
    pollfd fds[2] = {{listen_fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      core::diagnostic("control channel: poll: " + system_error_text(errno));
      return;
    }
    if (server.stopping_) return;
    if (!(fds[0].revents & POLLIN)) continue;
    int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) continue;
    server.connections_.reap_finished();
    auto uid = peer_uid(fd);
    if (!uid || *uid != allowed_uid) {
      // Another user's program (or root) has no business with this user's bridge.
      core::diagnostic("control channel: connection of another user refused");
      ::close(fd);
      continue;
    }
    int wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd < 0) {
      ::close(fd);
      continue;
    }
    auto connection = std::make_shared<ControlConnection>(
        std::unique_ptr<ControlConnection::Channel>(new ControlConnection::Channel{fd, wake_fd}));
    server.connections_.start(server, connection);
  }
}

void ControlServer::serve(const std::shared_ptr<ControlConnection>& connection) {
  const int fd = connection->channel_->fd;
  const int wake_fd = connection->channel_->wake_fd;
  ControlRequestReader reader;
  std::string pending_write;
  bool peer_done = false;
  char buffer[8192];
  while (!stopping_) {
    if (pending_write.empty() && !connection->take_outgoing(pending_write)) break;
    if (peer_done && pending_write.empty()) break;
    pollfd fds[2] = {{fd, static_cast<short>((peer_done ? 0 : POLLIN) | (pending_write.empty() ? 0 : POLLOUT)), 0},
                     {wake_fd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents & POLLIN) {
      std::uint64_t count;
      (void)!::read(wake_fd, &count, sizeof count);
    }
    if (fds[0].revents & (POLLERR | POLLNVAL)) break;
    if (fds[0].revents & POLLOUT) {
      ssize_t n = ::send(fd, pending_write.data(), pending_write.size(), MSG_NOSIGNAL);
      if (n < 0 && errno != EAGAIN && errno != EINTR) break;
      if (n > 0) pending_write.erase(0, static_cast<std::size_t>(n));
    }
    if (fds[0].revents & (POLLIN | POLLHUP)) {
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno != EAGAIN && errno != EINTR) break;
      if (n == 0) peer_done = true;  // the peer has said all; answers still go out
      if (n <= 0) continue;
      serve_requests(connection, reader, std::string_view(buffer, static_cast<std::size_t>(n)));
      if (reader.ended()) peer_done = true;
    }
  }
  connection->close_now();
}

}  // namespace vx::host
