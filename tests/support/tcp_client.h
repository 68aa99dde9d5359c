#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace vx::test {

// A plain TCP connection to 127.0.0.1, for talking to servers byte by byte.
class TcpClient {
 public:
  explicit TcpClient(int port);
  ~TcpClient();
  TcpClient(const TcpClient&) = delete;
  TcpClient& operator=(const TcpClient&) = delete;

  void send(std::string_view bytes);
  // Everything until the peer closes; throws when nothing ends it within `timeout`.
  std::string read_to_end(std::chrono::milliseconds timeout = std::chrono::seconds(10));

 private:
  int fd_ = -1;
};

// Sends the request on a new connection and returns the whole answer.
std::string tcp_exchange(int port, std::string_view request);

}  // namespace vx::test
