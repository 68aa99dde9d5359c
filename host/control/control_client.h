#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace vx::host {

// The command line's side of the control channel: one connection to the running bridge.
//
// Linux: a Unix-domain socket. Windows: the named pipe `path`; the server's process must run as
// this process's user (GetNamedPipeServerProcessId), so a pipe of that name that another user's
// program made first never hears a request or answers one.
class ControlClient {
 public:
  // Connects to the bridge listening on `path`; nothing when none listens there (Windows: nor
  // within a moment when all its pipe instances are busy, nor when another user's program holds
  // the pipe).
  static std::optional<ControlClient> connect(const std::filesystem::path& path);
  ~ControlClient();
  ControlClient(ControlClient&& other) noexcept;
  ControlClient& operator=(ControlClient&&) = delete;
  ControlClient(const ControlClient&) = delete;
  ControlClient& operator=(const ControlClient&) = delete;

  // From now on a read that waits longer than `limit` ends like a connection that ended (for a
  // caller that must not hang on a bridge that does not answer).
  void set_answer_time_limit(std::chrono::milliseconds limit);
  // Sends one request line. Throws std::runtime_error when the bridge is gone.
  void send(const nlohmann::json& request);
  // The next line the bridge sends, parsed; nothing when the connection ended.
  std::optional<nlohmann::json> next();
  // send() and the answer line. Throws std::runtime_error when no answer comes.
  nlohmann::json request(const nlohmann::json& request);

 private:
  // The system's end: the socket (host/platform/linux/control_client.cpp), the pipe handle and
  // the answer time limit (host/platform/windows/control_client.cpp).
  struct Channel;
  explicit ControlClient(std::unique_ptr<Channel> channel);
  // Writes all of `line`; false when the bridge is gone.
  bool write_all(const std::string& line);
  // Reads what is there (waiting for some, up to the answer time limit) into `buffer`; 0 when
  // the connection ended or the limit passed.
  std::size_t read_some(char* buffer, std::size_t size);

  std::unique_ptr<Channel> channel_;
  std::string buffer_;
};

}  // namespace vx::host
