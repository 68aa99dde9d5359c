// The control channel's client on Linux: a Unix-domain socket.
#include "host/control/control_client.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vx::host {

// Owns the socket descriptor and closes it when destroyed, so a client closes its socket together
// with its channel; a moved-from client holds no channel.
struct ControlClient::Channel {
  int fd;
  ~Channel() { ::close(fd); }
};

std::optional<ControlClient> ControlClient::connect(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path must also hold the terminating NUL, so a path of sizeof sun_path bytes or more cannot
  // be given and connecting is refused up front.
  if (path.native().size() >= sizeof address.sun_path) return std::nullopt;
  std::memcpy(address.sun_path, path.c_str(), path.native().size() + 1);
  // SOCK_CLOEXEC keeps the descriptor out of any program this process executes.
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  return ControlClient(std::unique_ptr<Channel>(new Channel{fd}));
}

ControlClient::ControlClient(std::unique_ptr<Channel> channel) : channel_(std::move(channel)) {}
ControlClient::ControlClient(ControlClient&& other) noexcept = default;
ControlClient::~ControlClient() = default;

void ControlClient::set_answer_time_limit(std::chrono::milliseconds limit) {
  timeval wait{};
  // Splits milliseconds into seconds and microseconds, e.g. 1500 ms gives 1 s and 500000 µs; a
  // zero limit lets reads wait without end.
  wait.tv_sec = static_cast<time_t>(limit.count() / 1000);
  wait.tv_usec = static_cast<suseconds_t>((limit.count() % 1000) * 1000);
  ::setsockopt(channel_->fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
}

bool ControlClient::write_all(const std::string& line) {
  for (std::size_t sent = 0; sent < line.size();) {
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE; an interrupted
    // send is retried, while any other failure or a zero-byte send returns false.
    ssize_t n = ::send(channel_->fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

std::size_t ControlClient::read_some(char* buffer, std::size_t size) {
  for (;;) {
    ssize_t n = ::read(channel_->fd, buffer, size);
    if (n < 0 && errno == EINTR) continue;
    // Zero stands for end of stream and for any error alike, the receive time limit running out
    // included; callers cannot tell them apart.
    return n > 0 ? static_cast<std::size_t>(n) : 0;
  }
}

}  // namespace vx::host
