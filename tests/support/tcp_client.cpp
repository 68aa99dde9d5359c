#include "tests/support/tcp_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace vx::test {

TcpClient::TcpClient(int port) {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  // A socket that cannot be made or connected is closed and reported by throwing, so a constructed
  // client always holds a connected fd.
  if (fd_ < 0 || connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (fd_ >= 0) close(fd_);
    throw std::runtime_error("connect to 127.0.0.1:" + std::to_string(port) + " failed");
  }
}

TcpClient::~TcpClient() { close(fd_); }

void TcpClient::send(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a peer that has closed into a send error instead of SIGPIPE. The loop
    // covers partial sends.
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("send failed");
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

std::string TcpClient::read_to_end(std::chrono::milliseconds timeout) {
  std::string data;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd fd{fd_, POLLIN, 0};
    // The deadline covers the whole read, not each chunk, and the error carries what arrived so
    // far. A poll error falls through to recv.
    if (left.count() <= 0 || poll(&fd, 1, static_cast<int>(left.count())) == 0) {
      throw std::runtime_error("no end of the answer in time; got: " + data);
    }
    char buffer[4096];
    ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == ECONNRESET) throw std::runtime_error("connection reset; got: " + data);
    // recv returning 0 is the peer's orderly close and ends the answer; errors other than EINTR
    // and ECONNRESET also return what was read.
    if (n <= 0) return data;
    data.append(buffer, static_cast<size_t>(n));
  }
}

// The client is destroyed on return, which closes the connection.
std::string tcp_exchange(int port, std::string_view request) {
  TcpClient client(port);
  client.send(request);
  return client.read_to_end();
}

}  // namespace vx::test
