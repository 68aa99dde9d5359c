#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vx::test {

// An HTTP server on a free 127.0.0.1 port that answers every request with canned bytes, or
// never (nullopt): the misbehaving peers a practice backend can turn into. Records each raw
// request. With a `byte_interval` the head of the answer goes at once and its body trickles out
// one byte per interval (a peer that is slow but never quite silent).
class CannedServer {
 public:
  using Responder = std::function<std::optional<std::string>(const std::string& request)>;

  explicit CannedServer(Responder respond, std::chrono::milliseconds byte_interval = {});
  ~CannedServer();
  CannedServer(const CannedServer&) = delete;
  CannedServer& operator=(const CannedServer&) = delete;

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<std::string> requests() const;

 private:
  bool wait_readable(int fd);
  void serve();

  Responder respond_;
  std::chrono::milliseconds byte_interval_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::vector<int> held_;
  std::thread thread_;
};

// A whole HTTP/1.1 answer with the body, its length and "Connection: close".
std::string http_response(const std::string& status_line, const std::string& body,
                          const std::string& type = "application/json");

}  // namespace vx::test
