#include "host/loopback/loopback_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace vx::host {

namespace {

constexpr size_t kReadBufferSize = 65536;
// After the answer, what the peer still sends is discarded for at most this long, so closing
// with unread input does not reset the connection before the peer has read the answer.
constexpr std::chrono::milliseconds kLingerLimit{500};
// How long the endpoint waits before it accepts again after running out of descriptors or memory.
constexpr std::chrono::milliseconds kAcceptBackoff{100};

// How long the start-up check waits for its own connection to arrive in the accept queue.
constexpr int kSelfCheckWaitMs = 1000;

// The addresses of an accepted (or connected) socket; nothing when the system cannot tell.
std::optional<AcceptedConnection> addresses_of(int fd) {
  sockaddr_in local{}, peer{};
  socklen_t local_length = sizeof local, peer_length = sizeof peer;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_length) != 0 ||
      getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_length) != 0 || local.sin_family != AF_INET ||
      peer.sin_family != AF_INET)
    return std::nullopt;
  return AcceptedConnection{{ntohl(local.sin_addr.s_addr), ntohs(local.sin_port)},
                            {ntohl(peer.sin_addr.s_addr), ntohs(peer.sin_port)}};
}

int milliseconds_left(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::max<long long>(0, left.count()));
}

class SocketLoopbackServer final : public LoopbackServer {
 public:
  SocketLoopbackServer(LastPostedText& last_posted_text, LoopbackPaste paste, LoopbackOptions options)
      : endpoint_(last_posted_text, std::move(paste), options.peers),
        owners_(std::move(options.owners)),
        read_limit_(options.read_limit) {
    if (!owners_) owners_ = system_socket_owners();
    status_.port = options.peers.port;
  }

  ~SocketLoopbackServer() override {
    if (thread_.joinable()) {
      const char stop = 1;
      [[maybe_unused]] auto written = write(stop_pipe_[1], &stop, 1);
      thread_.join();
    }
    for (int fd : {listener_, stop_pipe_[0], stop_pipe_[1]}) {
      if (fd >= 0) close(fd);
    }
  }

  bool listening() const override { return listener_ >= 0; }
  int port() const override { return status_.port; }
  LoopbackStatus status() const override { return status_; }

  // Binds 127.0.0.1:port; when the port is taken, looks up who holds it.
  void bind_listener() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      status_.bind_error = errno;
      return;
    }
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(status_.port));
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 128) != 0) {
      status_.bind_error = errno;
      close(fd);
      if (status_.bind_error == EADDRINUSE) status_.holder = owners_->port_holder(static_cast<uint16_t>(status_.port));
      return;
    }
    listener_ = fd;
    status_.listening = true;
    status_.peers_checked = owners_can_be_found();
  }

  void start() {
    if (pipe2(stop_pipe_, O_CLOEXEC) != 0) {
      status_.bind_error = errno;
      status_.listening = false;
      close(listener_);
      listener_ = -1;
      return;
    }
    thread_ = std::thread([this] { serve(); });
  }

 private:
  // Waits until `fd` is readable, the deadline passes or the server stops; true when readable.
  bool wait_readable(int fd, int timeout_ms) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    for (;;) {
      int ready = poll(fds, 2, timeout_ms);
      if (ready < 0 && errno == EINTR) continue;
      return ready > 0 && !fds[1].revents && fds[0].revents;
    }
  }

  bool stopping() {
    pollfd fd{stop_pipe_[0], POLLIN, 0};
    return poll(&fd, 1, 0) > 0;
  }

  void serve() {
    while (!stopping()) {
      if (!wait_readable(listener_, -1)) continue;
      int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) {
        // The waiting connection stays readable while descriptors or memory are short, so
        // trying again at once would spin; a stop still ends the pause.
        if (errno == EMFILE || errno == ENFILE || errno == ENOMEM || errno == ENOBUFS)
          wait_readable(stop_pipe_[0], static_cast<int>(kAcceptBackoff.count()));
        continue;
      }
      handle(connection);
      close(connection);
    }
  }

  // Reads the request: one read, or, when the header block announces a body with
  // Content-Length, on until that body has arrived, the buffer is full or the read limit ends.
  std::string read_request(int connection) {
    const auto deadline = std::chrono::steady_clock::now() + read_limit_;
    std::string request(kReadBufferSize, '\0');
    std::size_t received = 0;
    for (;;) {
      if (!wait_readable(connection, milliseconds_left(deadline))) break;
      ssize_t n = recv(connection, request.data() + received, request.size() - received, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      received += static_cast<std::size_t>(n);
      std::optional<std::size_t> wanted = announced_request_size(std::string_view(request.data(), received));
      if (!wanted || received >= *wanted || received == request.size()) break;
    }
    request.resize(received);
    return request;
  }

  // Connects to the listener and looks itself up: where the system does not tell whose a
  // connection is, every request would be refused, and the operator has to know why.
  bool owners_can_be_found() {
    int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (client < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(status_.port));
    bool found = false;
    if (connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      const std::optional<AcceptedConnection> mine = addresses_of(client);
      // Another program may connect in the same moment: its connection is closed unanswered.
      for (pollfd ready{listener_, POLLIN, 0}; mine && poll(&ready, 1, kSelfCheckWaitMs) > 0;) {
        int accepted = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (accepted < 0) break;
        const std::optional<AcceptedConnection> connection = addresses_of(accepted);
        const bool own = connection && connection->peer == mine->local;
        if (own) found = peer_user(*owners_, *connection) == PeerUser::same;
        close(accepted);
        if (own) break;
      }
    }
    close(client);
    return found;
  }

  // Whose process called: looked up as soon as the connection is accepted, while the caller
  // most likely still holds its socket (one that it closed has no owner any more).
  PeerUser caller(int connection) {
    const std::optional<AcceptedConnection> addresses = addresses_of(connection);
    return addresses ? peer_user(*owners_, *addresses) : PeerUser::unknown;
  }

  void handle(int connection) {
    const PeerUser peer = caller(connection);
    const std::string request = read_request(connection);
    if (request.empty()) return;

    const std::string answer = endpoint_.answer(request, peer);
    std::string_view unsent = answer;
    while (!unsent.empty()) {
      ssize_t sent = send(connection, unsent.data(), unsent.size(), MSG_NOSIGNAL);
      if (sent < 0 && errno == EINTR) continue;
      if (sent <= 0) return;
      unsent.remove_prefix(static_cast<size_t>(sent));
    }
    linger(connection);
  }

  void linger(int connection) {
    shutdown(connection, SHUT_WR);
    const auto deadline = std::chrono::steady_clock::now() + kLingerLimit;
    char discard[4096];
    while (wait_readable(connection, milliseconds_left(deadline))) {
      ssize_t n = recv(connection, discard, sizeof discard, 0);
      if (n == 0 || (n < 0 && errno != EINTR)) return;
    }
  }

  LoopbackEndpoint endpoint_;
  std::shared_ptr<SocketOwners> owners_;
  LoopbackStatus status_;
  std::chrono::milliseconds read_limit_;
  int listener_ = -1;
  int stop_pipe_[2] = {-1, -1};
  std::thread thread_;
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
  options.peers.allowed_origins.insert(options.peers.allowed_origins.end(), extra_origins.begin(),
                                       extra_origins.end());
  return options;
}

std::unique_ptr<LoopbackServer> start_loopback_server(LastPostedText& last_posted_text, LoopbackPaste paste,
                                                      LoopbackOptions options) {
  auto server = std::make_unique<SocketLoopbackServer>(last_posted_text, std::move(paste), std::move(options));
  server->bind_listener();
  if (!server->listening()) return server;
  try {
    server->start();
  } catch (const std::system_error&) {
    std::fputs("failed to spawn thread\n", stderr);
    std::abort();
  }
  return server;
}

}  // namespace vx::host
