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
#include <system_error>

#include "core/runtime/diagnostics.h"
#include "host/commands/system_error.h"
#include "host/control/control_request_reader.h"

namespace vx::host {

namespace {

[[noreturn]] void fail(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

nlohmann::ordered_json refusal(const std::string& error) {
  nlohmann::ordered_json answer = nlohmann::ordered_json::object();
  answer["ok"] = false;
  answer["error"] = error;
  return answer;
}

void signal_fd(int fd) {
  std::uint64_t one = 1;
  (void)!::write(fd, &one, sizeof one);
}

}  // namespace

// ---- connection

ControlConnection::~ControlConnection() {
  ::close(fd_);
  ::close(wake_fd_);
}

bool ControlConnection::send(const nlohmann::ordered_json& line) {
  std::string text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    if (outgoing_.size() >= kMaxQueuedLines) {
      closed_ = true;  // the serving thread notices at its next turn and ends the connection
    } else {
      outgoing_.push_back(std::move(text));
    }
  }
  wake();
  return true;
}

void ControlConnection::on_close(std::function<void()> callback) {
  {
    std::lock_guard lock(mutex_);
    if (!closed_) {
      on_close_.push_back(std::move(callback));
      return;
    }
  }
  callback();
}

bool ControlConnection::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

void ControlConnection::wake() const { signal_fd(wake_fd_); }

void ControlConnection::close_now() {
  std::vector<std::function<void()>> callbacks;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    outgoing_.clear();
    callbacks.swap(on_close_);
  }
  ::shutdown(fd_, SHUT_RDWR);
  for (auto& callback : callbacks) callback();
}

std::optional<uid_t> peer_uid(int fd) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return std::nullopt;
  return credentials.uid;
}

// ---- server

ControlServer::ControlServer(std::filesystem::path path, ControlHandler handler, uid_t allowed_uid)
    : path_(std::move(path)), handler_(std::move(handler)), allowed_uid_(allowed_uid) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path_.native().size() >= sizeof address.sun_path) {
    errno = ENAMETOOLONG;
    fail(path_.string());
  }
  std::memcpy(address.sun_path, path_.c_str(), path_.native().size() + 1);

  listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) fail("socket");
  // The socket file takes its mode from the socket at bind time: owner only, never a moment
  // with wider rights.
  ::fchmod(listen_fd_, 0600);
  ::unlink(path_.c_str());
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::chmod(path_.c_str(), 0600) != 0 || ::listen(listen_fd_, 16) != 0) {
    int error = errno;
    ::close(listen_fd_);
    errno = error;
    fail(path_.string());
  }
  stop_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stop_fd_ < 0) {
    int error = errno;
    ::close(listen_fd_);
    ::unlink(path_.c_str());
    errno = error;
    fail("eventfd");
  }
  accept_thread_ = std::thread([this] { accept_loop(); });
}

ControlServer::~ControlServer() {
  stopping_ = true;
  signal_fd(stop_fd_);
  accept_thread_.join();
  std::list<Client> clients;
  {
    std::lock_guard lock(clients_mutex_);
    clients.swap(clients_);
  }
  for (auto& client : clients) client.connection->wake();
  for (auto& client : clients) client.thread.join();
  ::close(listen_fd_);
  ::close(stop_fd_);
  ::unlink(path_.c_str());
}

void ControlServer::reap_finished() {
  std::lock_guard lock(clients_mutex_);
  for (auto it = clients_.begin(); it != clients_.end();) {
    if (it->finished->load()) {
      it->thread.join();
      it = clients_.erase(it);
    } else {
      ++it;
    }
  }
}

void ControlServer::accept_loop() {
  while (!stopping_) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      core::diagnostic("control channel: poll: " + system_error_text(errno));
      return;
    }
    if (stopping_) return;
    if (!(fds[0].revents & POLLIN)) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) continue;
    reap_finished();
    auto uid = peer_uid(fd);
    if (!uid || *uid != allowed_uid_) {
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
    auto connection = std::make_shared<ControlConnection>(fd, wake_fd);
    auto finished = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard lock(clients_mutex_);
    clients_.push_back(Client{connection, std::thread([this, connection, finished] {
                                serve(connection);
                                *finished = true;
                              }),
                              finished});
  }
}

void ControlServer::serve(const std::shared_ptr<ControlConnection>& connection) {
  ControlRequestReader reader;
  std::string pending_write;
  bool peer_done = false;
  char buffer[8192];
  while (!stopping_) {
    if (pending_write.empty()) {
      std::lock_guard lock(connection->mutex_);
      if (connection->closed_) break;
      while (!connection->outgoing_.empty()) {
        pending_write += connection->outgoing_.front();
        connection->outgoing_.pop_front();
      }
    }
    if (peer_done && pending_write.empty()) break;
    pollfd fds[2] = {{connection->fd_, static_cast<short>((peer_done ? 0 : POLLIN) | (pending_write.empty() ? 0 : POLLOUT)), 0},
                     {connection->wake_fd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents & POLLIN) {
      std::uint64_t count;
      (void)!::read(connection->wake_fd_, &count, sizeof count);
    }
    if (fds[0].revents & (POLLERR | POLLNVAL)) break;
    if (fds[0].revents & POLLOUT) {
      ssize_t n = ::send(connection->fd_, pending_write.data(), pending_write.size(), MSG_NOSIGNAL);
      if (n < 0 && errno != EAGAIN && errno != EINTR) break;
      if (n > 0) pending_write.erase(0, static_cast<std::size_t>(n));
    }
    if (fds[0].revents & (POLLIN | POLLHUP)) {
      ssize_t n = ::read(connection->fd_, buffer, sizeof buffer);
      if (n < 0 && errno != EAGAIN && errno != EINTR) break;
      if (n == 0) peer_done = true;  // the peer has said all; answers still go out
      if (n <= 0) continue;
      for (auto& item : reader.feed(std::string_view(buffer, static_cast<std::size_t>(n)))) {
        if (!item.request) {
          connection->send(refusal(item.refusal));
          continue;
        }
        try {
          handler_(*item.request, connection);
        } catch (const std::exception& e) {
          core::diagnostic(std::string("control channel: ") + e.what());
          connection->send(refusal("Die Anfrage konnte nicht bearbeitet werden."));
        }
      }
      if (reader.ended()) peer_done = true;
    }
  }
  connection->close_now();
}

}  // namespace vx::host
